#!/usr/bin/env bash
# Real input under Xvfb: xdotool types into a field (letters, Left, Shift
# alone), turns the wheel over it and clicks a button; the actors write the
# events they hear to a file (tests/qt/xvfb_events.kiv), compared with the
# expected list. Skips (77) only where Xvfb cannot start.
#   xvfb_events.sh KIV SOURCE-DIR
set -uo pipefail
kiv=$1 src=$2
source "$src/tests/qt/xvfb_start.sh"

fail() { echo "FAIL: $*"; echo "events:"; cat "$work/events" 2>/dev/null; echo "output:"; cat "$work/kiv.out" "$work/kiv.err"; exit 1; }

timeout 60 "$kiv" "$src/tests/qt/xvfb_events.kiv" "$work/events" "$work/done" >"$work/kiv.out" 2>"$work/kiv.err" &
kiv_pid=$!
window=$(timeout 20 xdotool search --sync --name '^E$' | head -n1) || fail "no window titled E"
xdotool windowfocus --sync "$window"
# The window's client area starts at 40,50 (no window manager): the field
# at 50..170 x 100..124, the button at 50..130 x 60..84. A click gives the
# field the focus; only what follows it is compared.
xdotool mousemove --sync 100 112 click 1
sleep 0.3
: >"$work/events"
xdotool type --delay 30 "ab"
xdotool key Left
xdotool key shift
xdotool click 4 click 5
xdotool mousemove --sync 80 72 click 1
expected="$work/expected"
cat >"$expected" <<'LIST'
field key-down #"A"
field key #"a"
field change "a"
field key-up #"A"
field key-down #"B"
field key #"b"
field change "ab"
field key-up #"B"
field key-down left
field key left
field key-up left
field key-down left-shift
field key-up left-shift
field wheel 1.0
field wheel -1.0
button down
button up
button click
LIST
for _ in $(seq 50); do grep -q "button click" "$work/events" && break; sleep 0.1; done
touch "$work/done"
wait_for_kiv
diff -u "$expected" "$work/events" || fail "the events differ from the expected list"
[ -s "$work/kiv.err" ] && { cat "$work/kiv.err"; fail "kiv wrote to standard error"; }
echo "ok"
