#!/usr/bin/env bash
# The keyboard focus under Xvfb (tests/qt/xvfb_focus.kiv): in window F the
# field that the layout focuses has the focus when the window opens; Tab
# (wrapping to the first field), Shift+Tab and a click move it, each move an unfocus then a focus; the
# focused button shows a focus frame. In window L a text-list that has the
# focus when the window opens selects nothing until a key moves it. The
# alert's message is read back whole by OCR. Skips (77) only where Xvfb
# cannot start.
#   xvfb_focus.sh KIV SOURCE-DIR [ARTEFACT-DIR]
set -uo pipefail
kiv=$1 src=$2 out=${3:-}
source "$src/tests/qt/xvfb_start.sh"
[ -n "$out" ] || out=$work
mkdir -p "$out"

fail() { echo "FAIL: $*"; echo "events:"; cat "$work/events" "$work/list-events" 2>/dev/null; echo "output:"; cat "$work/kiv.out" "$work/kiv.err"; exit 1; }
# Waits until the log holds the line.
log=$work/events
wait_line() { for _ in $(seq 50); do grep -qx "$1" "$log" && return 0; sleep 0.1; done; fail "no line \"$1\""; }
# Waits until the window is gone.
wait_gone() { for _ in $(seq 50); do xdotool search --name "$1" >/dev/null 2>&1 || return 0; sleep 0.1; done; fail "window $1 stays"; }
shot() { import -window root "$1" 2>/dev/null || fail "no screenshot"; }
# The number of pixels that differ in a region of two screenshots.
differ() {
  convert "$1" -crop "$3" +repage "$work/a.png" && convert "$2" -crop "$3" +repage "$work/b.png" &&
    compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1
}

timeout 60 "$kiv" "$src/tests/qt/xvfb_focus.kiv" "$work/events" "$work/done" "$work/list-events" >"$work/kiv.out" 2>"$work/kiv.err" &
kiv_pid=$!

# Window F: its client area at 40,50; f1 at 50..130 x 60..83, f2 at
# 140..220, the button at 230..290.
window=$(timeout 20 xdotool search --sync --name '^F$' | head -n1) || fail "no window titled F"
xdotool windowfocus --sync "$window"
wait_line "f2 focus"
xdotool key Tab
wait_line "done focus"
sleep 0.3
shot "$work/button-focused.png"
xdotool key shift+Tab
wait_line "done unfocus"
sleep 0.3
shot "$work/button-unfocused.png"
xdotool key Tab
xdotool key Tab
wait_line "f1 focus"
xdotool mousemove --sync 180 71 click 1
sleep 0.5
cp "$work/button-focused.png" "$out/xvfb-focus-button.png"
touch "$work/done"
expected="$work/expected"
cat >"$expected" <<'LIST'
f2 focus
f2 unfocus
done focus
done unfocus
f2 focus
f2 unfocus
done focus
done unfocus
f1 focus
f1 unfocus
f2 focus
LIST
diff -u "$expected" "$work/events" || fail "window F: the focus events differ from the expected list"
changed=$(differ "$work/button-focused.png" "$work/button-unfocused.png" 60x23+230+60)
[ "${changed:-0}" -gt 20 ] 2>/dev/null || fail "the focused button looks as an unfocused one ($changed pixels differ)"
wait_gone '^F$'

# Window L: the list has the focus and no selection; Down selects the first
# entry.
log=$work/list-events
window=$(timeout 20 xdotool search --sync --name '^L$' | head -n1) || fail "no window titled L"
xdotool windowfocus --sync "$window"
wait_line "list focus"
sleep 0.5
grep -q "select\|change" "$log" && fail "the list selected an entry by itself"
xdotool key Down
wait_line "list change 1"
touch "$work/done"
cat >"$expected" <<'LIST'
list focus
list select -1
list change 1
LIST
diff -u "$expected" "$log" || fail "window L: the events differ from the expected list"
wait_gone '^L$'

# The alert: its message wraps in its face, read back whole.
window=$(timeout 20 xdotool search --sync --name '^Message$' | head -n1) || fail "no alert window"
xdotool windowfocus --sync "$window"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"
shot "$work/root.png"
convert "$work/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/xvfb-focus-alert.png"
convert "$out/xvfb-focus-alert.png" -resize 200% "$work/alert.png"
OMP_THREAD_LIMIT=1 timeout 30 tesseract "$work/alert.png" "$work/ocr" --psm 6 >/dev/null 2>&1 || fail "tesseract failed"
text=$(tr '\n' ' ' <"$work/ocr.txt" | tr -s ' ')
for phrase in "Something happened." "This is a longer" "alert message" "to see wrapping."; do
  grep -qF "$phrase" <<<"$text" || fail "the alert does not show \"$phrase\" (read: $text)"
done
xdotool key Return
wait_for_kiv
[ -s "$work/kiv.err" ] && { cat "$work/kiv.err"; fail "kiv wrote to standard error"; }
echo "ok"
