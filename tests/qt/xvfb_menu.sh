#!/usr/bin/env bash
# Menus under Xvfb: a window with a menu bar keeps its client size below
# the bar; a right click on a base face opens its context menu after the
# alt-down event (checked on a screenshot: the menu's entries by OCR), and
# an item chosen by keyboard sends its word; an item of the bar chosen the
# same way sends its word to the window. The actors write what they hear
# to a file (tests/qt/xvfb_menu.kiv), compared with the expected list.
# Skips (77) only where Xvfb cannot start.
#   xvfb_menu.sh KIV SOURCE-DIR ARTEFACT-DIR
set -uo pipefail
kiv=$1 src=$2 out=$3
mkdir -p "$out"
source "$src/tests/qt/xvfb_start.sh"

fail() { echo "FAIL: $*"; echo "events:"; cat "$work/events" 2>/dev/null; echo "output:"; cat "$work/kiv.out" "$work/kiv.err"; exit 1; }

timeout 60 "$kiv" "$src/tests/qt/xvfb_menu.kiv" "$work/events" "$work/done" >"$work/kiv.out" 2>"$work/kiv.err" &
kiv_pid=$!
window=$(timeout 20 xdotool search --sync --name '^MENU$' | head -n1) || fail "no window titled MENU"
xdotool windowfocus --sync "$window"
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry"
size=$(sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p' <<<"$geometry")
read -r width height <<<"$size"
bar=$((height - 120))
[ "$width" -eq 240 ] || fail "the window is $width wide, not 240"
[ "$bar" -gt 5 ] && [ "$bar" -lt 60 ] || fail "no room for a menu bar: the window is $height high"
# The base face's colour shows below the bar (no window manager: the
# client starts at 40,50 + the bar).
base_y=$((50 + bar + 10))
for _ in $(seq 50); do
  import -window root "$out/xvfb-menu-window.png" 2>/dev/null
  pixel=$(convert "$out/xvfb-menu-window.png" -format "%[pixel:p{60,$((base_y + 5))}]" info: 2>/dev/null)
  [ "$pixel" = "srgb(0,160,0)" ] && break
  sleep 0.1
done
[ "$pixel" = "srgb(0,160,0)" ] || fail "the base face is not below the bar: $pixel"
# A right click on the base face: its context menu opens at the pointer.
click_x=70 click_y=$((base_y + 20))
xdotool mousemove --sync "$click_x" "$click_y" click 3
sleep 0.5
for _ in $(seq 30); do
  import -window root "$out/xvfb-menu-context.png" 2>/dev/null
  convert "$out/xvfb-menu-context.png" -crop 120x70+$((click_x + 2))+$((click_y + 2)) +repage -resize 200% "$work/menu-200.png"
  OMP_THREAD_LIMIT=1 timeout 30 tesseract "$work/menu-200.png" "$work/ocr" --psm 6 >/dev/null 2>&1 || fail "tesseract failed"
  grep -q "Paste" "$work/ocr.txt" && break
  sleep 0.2
done
grep -q "Copy" "$work/ocr.txt" && grep -q "Paste" "$work/ocr.txt" || { cat "$work/ocr.txt"; fail "the context menu's entries read otherwise"; }
# Down twice passes the separator: Return chooses Paste.
xdotool key Down
xdotool key Down
xdotool key Return
for _ in $(seq 50); do grep -q "base menu paste" "$work/events" && break; sleep 0.1; done
# The bar: File opens its menu; Down and Return choose Open.
xdotool mousemove --sync 55 $((50 + bar / 2)) click 1
sleep 0.5
xdotool key Down
xdotool key Return
for _ in $(seq 50); do grep -q "window menu open" "$work/events" && break; sleep 0.1; done
expected="$work/expected"
cat >"$expected" <<'LIST'
base alt-down none
base menu paste
window menu open
LIST
touch "$work/done"
wait_for_kiv
diff -u "$expected" "$work/events" || fail "the events differ from the expected list"
[ -s "$work/kiv.err" ] && { cat "$work/kiv.err"; fail "kiv wrote to standard error"; }
echo "ok: screenshots in $out"
