#!/usr/bin/env bash
# The console's saved configuration file: the table of damaged files in
# cfg_file.kiv (every pair that reads is kept, the file is reported on
# standard error and moved aside), then two consoles saving at the same
# time while a third reads: every read finds a whole file, the last save
# wins whole, and no new file is left beside it.
# usage: cfg_file_test.sh KIV SOURCE-DIR
set -u
kiv=$(realpath "$1")
src=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"
unset DISPLAY WAYLAND_DISPLAY
cd "$work" || exit 1
fail() { echo "FAILED: $*"; exit 1; }

"$kiv" "$src/tests/console/cfg_file.kiv" >"$work/out" 2>"$work/err"
status=$?
cat "$work/out"
[[ $status == 0 ]] || fail "the table ended with status $status"
grep -q '^done$' "$work/out" || fail "the table did not end"
cfg="$work/.kiv/Kiv-Console/console-cfg.kiv"
grep -qF "*** The console configuration could not be read whole: $cfg; kept as $cfg.unreadable" "$work/err" ||
  { cat "$work/err"; fail "standard error does not name the unreadable file"; }

# Two savers racing, and a reader.
rm -f "$work/.kiv/Kiv-Console/"*
"$kiv" "$src/tests/console/cfg_file.kiv" save 60 a >/dev/null 2>"$work/err-a" &
a=$!
"$kiv" "$src/tests/console/cfg_file.kiv" save 60 b >/dev/null 2>"$work/err-b" &
b=$!
"$kiv" "$src/tests/console/cfg_file.kiv" read 600 >"$work/read-out" 2>&1
read_status=$?
wait "$a" || fail "the first saver ended with status $?: $(cat "$work/err-a")"
wait "$b" || fail "the second saver ended with status $?: $(cat "$work/err-b")"
[[ $read_status == 0 ]] || { cat "$work/read-out"; fail "a read during the saves found no whole file"; }
"$kiv" "$src/tests/console/cfg_file.kiv" read 1 >"$work/read-out" 2>&1 || { cat "$work/read-out"; fail "the file does not load after the saves"; }
left=$(ls "$work/.kiv/Kiv-Console/")
[[ $left == console-cfg.kiv ]] || fail "the folder holds: $left"
echo "ok two consoles saving at once leave a whole file"
