#!/usr/bin/env bash
# Image codecs load Qt and its image plugins on the interpreter's thread; the
# process must end without a memory error in their teardown at exit. Qt is
# not built with the sanitizers, so each run goes under valgrind. Which
# teardown goes wrong depends on the plugins a run loaded, so each shape of
# use runs in a process of its own (in parallel).
#   teardown_test.sh VALGRIND KIV-RUN
set -u
valgrind="$1"
kiv_run="$2"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$kiv_run" --eval 'save %p.png make image! [2x1 #{FF000000FF00}]' || { echo "FAILED: cannot make the PNG file"; exit 1; }

programs=(
  'unless image? load %p.png [quit/return 1]'
  'unless binary? save/as #{} make image! 2x2 (quote jpeg) [quit/return 1]'
  'unless error? try [load/as #{0011223344556677} (quote png)] [quit/return 1]'
  'i: load %p.png foreach t [png jpeg tiff bmp gif] [unless image? load/as save/as #{} i t t [quit/return 1]]'
)
for i in "${!programs[@]}"; do
  "$valgrind" -q --error-exitcode=9 "$kiv_run" --eval "${programs[$i]}" >"$dir/out-$i" 2>&1 &
  pids[$i]=$!
done
failures=0
for i in "${!programs[@]}"; do
  wait "${pids[$i]}"
  status=$?
  if [[ $status != 0 ]]; then
    echo "FAILED (status $status): ${programs[$i]}"
    cat "$dir/out-$i"
    failures=$((failures + 1))
  fi
done
echo "$(( ${#programs[@]} - failures )) passed, $failures failed"
[[ $failures -eq 0 ]]
