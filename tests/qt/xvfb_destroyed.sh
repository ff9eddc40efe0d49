#!/usr/bin/env bash
# A window destroyed from outside under Xvfb: kiv views a window "D" with a
# timer (tests/qt/xvfb_destroyed.kiv); once its timer runs, another X
# client (xdotool windowclose) destroys D's native window. The window is
# closed: its actor hears the close, view returns, the face leaves the
# screen's pane, its timer stops, the other window stays, and nothing is
# printed on standard error. Skips (77) only where Xvfb cannot start.
#   xvfb_destroyed.sh KIV SOURCE-DIR
set -uo pipefail
kiv=$1 src=$2
source "$src/tests/qt/xvfb_start.sh"

fail() { echo "FAIL: $*"; echo "output:"; cat "$work/kiv.out" "$work/kiv.err"; exit 1; }

timeout 60 "$kiv" "$src/tests/qt/xvfb_destroyed.kiv" "$work/ticking" >"$work/kiv.out" 2>"$work/kiv.err" &
kiv_pid=$!
window=$(timeout 20 xdotool search --sync --name '^D$' | head -n1) || fail "no window titled D"
for _ in $(seq 100); do [ -s "$work/ticking" ] && break; sleep 0.1; done
[ -s "$work/ticking" ] || fail "the window's timer does not run"
xdotool windowclose "$window"
wait_for_kiv
for expected in "on-close" "left the pane: true" "keep stays: true" "ticks after: 0"; do
  grep -qxF "$expected" "$work/kiv.out" || fail "not: $expected"
done
[ -s "$work/kiv.err" ] && fail "kiv wrote to standard error"
echo "ok: the destroyed window is closed"
