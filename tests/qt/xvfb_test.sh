#!/usr/bin/env bash
# A real window under Xvfb: kiv opens a window titled "T" at 320x240 with a
# control of each kind (tests/qt/xvfb_window.kiv); its geometry is read
# back with xdotool, a screenshot is kept as an artefact and its pixels
# checked (the window's colour, a base face's colour and drawing), a label
# read by OCR, a click and typed text reach their actors, then the script's
# timer closes the window and kiv ends with 0.
# Skips (77) only where Xvfb cannot start.
#   xvfb_test.sh KIV SOURCE-DIR ARTEFACT-DIR
set -uo pipefail
kiv=$1 src=$2 out=$3
mkdir -p "$out"
source "$src/tests/qt/xvfb_start.sh"

fail() { echo "FAIL: $*"; exit 1; }

timeout 60 "$kiv" "$src/tests/qt/xvfb_window.kiv" "$work/done" >"$work/kiv.out" 2>"$work/kiv.err" &
kiv_pid=$!
window=$(timeout 20 xdotool search --sync --name '^T$' | head -n1) || fail "no window titled T"
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry"
grep -q "Geometry: 320x240" <<<"$geometry" || fail "the window is not 320x240"
grep -q "Position: 40,50" <<<"$geometry" || fail "the window is not at 40,50"
# The window's colour shows where no control is (painting may lag the map).
for _ in $(seq 50); do
  import -window root "$out/xvfb-window.png" 2>/dev/null
  pixel=$(convert "$out/xvfb-window.png" -format '%[pixel:p{350,280}]' info: 2>/dev/null)
  [ "$pixel" = "srgb(0,128,255)" ] && break
  sleep 0.1
done
[ "$pixel" = "srgb(0,128,255)" ] || fail "the window's colour is $pixel, not srgb(0,128,255)"
# The base face: its colour, and its drawing over it.
pixel=$(convert "$out/xvfb-window.png" -format '%[pixel:p{345,230}]' info:)
[ "$pixel" = "srgb(0,160,0)" ] || fail "the base face's colour is $pixel"
pixel=$(convert "$out/xvfb-window.png" -format '%[pixel:p{325,230}]' info:)
[ "$pixel" = "srgb(255,0,0)" ] || fail "the base face's drawing is $pixel, not red"
# A button's label by OCR of a copy at 200 % (one thread: OCR's own
# threads only wait for each other on a busy machine).
convert "$out/xvfb-window.png" -crop 60x18+150+63 +repage -resize 200% "$work/toggle-200.png"
OMP_THREAD_LIMIT=1 timeout 30 tesseract "$work/toggle-200.png" "$work/ocr" --psm 7 >/dev/null 2>&1 ||
  fail "tesseract failed"
grep -q "Toggle" "$work/ocr.txt" || { cat "$work/ocr.txt"; fail "the toggle's label reads otherwise"; }
# Input: a click on the button, then text typed into the first field.
xdotool windowfocus --sync "$window"
xdotool mousemove --sync 90 72 click 1
xdotool mousemove --sync 190 102 click 1
xdotool type --delay 20 "abc"
for _ in $(seq 50); do grep -q "field: fieldabc" "$work/kiv.out" && break; sleep 0.1; done
touch "$work/done"
wait_for_kiv
grep -qx "clicked" "$work/kiv.out" || { cat "$work/kiv.out"; fail "the button's click did not reach its actor"; }
grep -qx "field: fieldabc" "$work/kiv.out" || { cat "$work/kiv.out"; fail "the typed text did not reach the field's actor"; }
[ -s "$work/kiv.err" ] && { echo "standard error:"; cat "$work/kiv.err"; fail "kiv wrote to standard error"; }
echo "ok: screenshot in $out/xvfb-window.png"
