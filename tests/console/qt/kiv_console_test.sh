#!/usr/bin/env bash
# The console window on a private X server (Xvfb: under Qt's offscreen
# platform kiv keeps its console in the terminal), each run in an empty
# home directory:
#   - the window as launch leaves it, and lines typed into it
#     (kiv_console_launch.kiv); Quit in its menu ends it with 0 and writes
#     the history into the configuration file; a second start has it back;
#   - the configuration file's table (kiv_console_cfg.kiv);
#   - scripts given on the command line: the window shows only when the
#     script prints or asks, the console then stays, and the exit status is
#     the script's;
#   - quit ends the process even when the configuration cannot be written;
#   - a display that cannot be reached keeps the console in the terminal.
# Skips (77) where Xvfb cannot start.
#   kiv_console_test.sh KIV SOURCE-DIR
set -uo pipefail
kiv=$(realpath "$1") src=$(realpath "$2")
# A screen that holds the default window (640x480) with its frame and menu.
xvfb_screen=1024x768
source "$src/tests/qt/xvfb_start.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Prints ok and the name when no check failed since the last call.
seen=0
ok() { [ "$failures" -eq "$seen" ] && echo "ok $*"; seen=$failures; }

# Runs kiv in a fresh home directory named $1 with the rest as arguments;
# sets status, and leaves standard output in $work/out, error in $work/err.
run() {
  local home="$work/$1"
  shift
  mkdir -p "$home"
  # A minute: the sanitizer build on a busy machine starts slowly.
  (cd "$home" && HOME="$home" timeout 60 "$kiv" "$@" >"$work/out" 2>"$work/err")
  status=$?
}

# The window, typed lines, Quit.
run launch --catch "$src/tests/console/qt/kiv_console_launch.kiv"
grep -q "^FAIL" "$work/out" && fail "$(grep "^FAIL" "$work/out")"
[ "$status" -eq 0 ] || fail "the launch test ended with $status"
grep -qx "done" "$work/out" || { tail -n 20 "$work/out"; cat "$work/err"; fail "the launch test did not finish"; }
cfg="$work/launch/.kiv/Kiv-Console/console-cfg.kiv"
[ -f "$cfg" ] || fail "Quit wrote no configuration file"
grep -q '^history: \[.*"1 + 2"\]$' "$cfg" || { cat "$cfg"; fail "the history is not in the configuration file"; }
ok "launch, typed lines, Quit"

# A second start in the same home has the history back.
cat >"$work/second.kiv" <<'EOF'
Kiv []
h: system/console/history
quit/return either all [
    "1 + 2" = last h
    same? h gui-console-ctx/terminal/history
    "Kiv Console" = gui-console-ctx/win/text
][0][1]
EOF
(cd "$work/launch" && HOME="$work/launch" timeout 60 "$kiv" "$work/second.kiv" >"$work/out" 2>"$work/err")
[ $? -eq 0 ] || fail "a second start does not have the history"
ok "a second start has the history"

# The configuration file.
run cfg "$src/tests/console/qt/kiv_console_cfg.kiv"
grep "^FAIL" "$work/out" && fail "the configuration table"
[ "$status" -eq 0 ] && grep -qx "done" "$work/out" || { tail -n 3 "$work/out" "$work/err"; fail "the configuration table ended with $status"; }
ok "the configuration table"

# Scripts on the command line: name, script body, expected status.
# Keys queued before the script ends are read by the console that stays.
cat >"$work/prelude.kiv" <<'EOF'
type-in: func [text][
    foreach c text [send-event/no-wait make event! compose [type: 'key face: (gui-console-ctx/console) key: (c)]]
]
EOF
keys=$(cat "$work/prelude.kiv")
check_script() {
  local name=$1 body=$2 expected=$3
  printf 'Kiv []\n%s\n%s\n' "$keys" "$body" >"$work/script.kiv"
  run "script-$name" "$work/script.kiv"
  [ "$status" -eq "$expected" ] || { tail -n 20 "$work/out"; cat "$work/err"; fail "script that $name: status $status, not $expected"; return; }
  ok "a script that $name"
}
check_script "neither prints nor asks ends at once, hidden" 'x: 1 + 1' 0
check_script "neither prints nor asks keeps the window hidden" \
  'quit/return either gui-console-ctx/win/visible? [1][3]' 3
check_script "prints shows the window" \
  'print "hi" quit/return either gui-console-ctx/win/visible? [5][1]' 5
check_script "asks shows the window" \
  'type-in "abc^M" a: ask "? " quit/return either all [a = "abc"  gui-console-ctx/win/visible?][6][1]' 6
check_script "reads a line with input" \
  'type-in "xyz^M" i: input quit/return either i = "xyz" [10][1]' 10
check_script "reads hidden input, kept out of the history" \
  'type-in "pw^M" p: ask/hide "? " quit/return either all [p = "pw"  not find system/console/history "pw"][11][1]' 11
check_script "prints and ends leaves the console at its prompt" \
  'print "hi" type-in "quit/return 7^M"' 7
check_script "fails shows the error and stays" \
  'type-in "quit/return 8^M" 1 / 0' 8
grep -q "attempt to divide by zero" "$work/out" || fail "the script's error is not shown"
printf 'Kiv []\n%s\ntype-in "quit/return either gui-console-ctx/win/visible? [9][1]^M"\n' "$keys" >"$work/catch.kiv"
run catch --catch "$work/catch.kiv"
[ "$status" -eq 9 ] || fail "--catch: status $status, not 9 (the window shown, the console staying)"
ok "--catch shows the window and stays"

# quit when the configuration cannot be written: the status stands, the
# reason is on standard error.
printf 'Kiv []\ngui-console-ctx/cfg-dir: %%/proc/kiv-none/\ngui-console-ctx/cfg-path: %%/proc/kiv-none/console-cfg.kiv\nquit/return 4\n' >"$work/nosave.kiv"
run nosave "$work/nosave.kiv"
[ "$status" -eq 4 ] || fail "quit with an unwritable configuration: status $status, not 4"
grep -q "configuration was not saved" "$work/err" || { cat "$work/err"; fail "no message on standard error"; }
ok "quit with an unwritable configuration"

# A display that is named but cannot be reached: the console stays in the
# terminal, over standard input and output.
mkdir -p "$work/nodisplay"
out=$(cd "$work/nodisplay" && printf '1 + 2\n' | HOME="$work/nodisplay" env -u QT_QPA_PLATFORM DISPLAY=:1999 timeout 20 "$kiv" 2>"$work/err")
status=$?
[ "$status" -eq 0 ] || fail "an unreachable display: status $status"
grep -q "== 3" <<<"$out" || { echo "$out"; fail "an unreachable display: no == 3 on standard output"; }
ok "an unreachable display keeps the console in the terminal"

[ "$failures" -eq 0 ] || exit 1
echo "all ok"
