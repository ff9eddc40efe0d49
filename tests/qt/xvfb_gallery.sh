#!/usr/bin/env bash
# A gallery of the native widgets under Xvfb (tests/qt/xvfb_gallery.kiv):
# a labelled button, a toggle with pictures, a text-list, a drop-list, a
# tab-panel of two coloured pages, a calendar on 15-Jun-2026 and a camera.
# Checked from a screenshot (kept as an artefact): the button's label and
# the tab names by OCR, the calendar's month and year by OCR, the first
# page's colour on the page area; then a click on the second tab reaches
# the tab-panel's actor and shows the second page in the same place. The
# script itself checks the pages' geometry and the camera's answer.
# Skips (77) only where Xvfb cannot start.
#   xvfb_gallery.sh KIV SOURCE-DIR ARTEFACT-DIR
set -uo pipefail
kiv=$1 src=$2 out=$3
mkdir -p "$out"
source "$src/tests/qt/xvfb_start.sh"

fail() { echo "FAIL: $*"; exit 1; }

# Reads the text in a region of the screenshot, scaled to 200 % (one OCR
# thread: its own threads only wait for each other on a busy machine).
ocr() {
  convert "$out/xvfb-gallery.png" -crop "$1" +repage -resize 200% "$work/region.png"
  OMP_THREAD_LIMIT=1 timeout 30 tesseract "$work/region.png" "$work/ocr" --psm 7 >/dev/null 2>&1 || fail "tesseract failed"
  cat "$work/ocr.txt"
}

# The colour of a pixel of a new screenshot, retried while painting lags.
pixel_becomes() {
  local x=$1 y=$2 want=$3 got=
  for _ in $(seq 50); do
    import -window root "$out/xvfb-gallery.png" 2>/dev/null
    got=$(convert "$out/xvfb-gallery.png" -format "%[pixel:p{$x,$y}]" info: 2>/dev/null)
    [ "$got" = "$want" ] && return 0
    sleep 0.1
  done
  echo "$got"
  return 1
}

timeout 60 "$kiv" "$src/tests/qt/xvfb_gallery.kiv" "$work/done" >"$work/kiv.out" 2>"$work/kiv.err" &
kiv_pid=$!
window=$(timeout 20 xdotool search --sync --name '^Gallery$' | head -n1) || fail "no window titled Gallery"
# The first page (255.200.0) fills the page area under the tabs.
got=$(pixel_becomes 100 220 "srgb(255,200,0)") || fail "the first page's colour is $got"
text=$(ocr 90x28+10+10)
grep -q "Press" <<<"$text" || fail "the button's label reads '$text'"
text=$(ocr 120x24+10+140)
grep -q "Alpha" <<<"$text" && grep -q "Beta" <<<"$text" || fail "the tab names read '$text'"
text=$(ocr 280x22+220+10)
grep -q "June" <<<"$text" && grep -q "2026" <<<"$text" || fail "the calendar's header reads '$text'"
cp "$out/xvfb-gallery.png" "$out/xvfb-gallery-first-tab.png"
# A click on the second tab: its actor hears it, its page shows.
xdotool windowfocus --sync "$window"
xdotool mousemove --sync 95 153 click 1
got=$(pixel_becomes 100 220 "srgb(0,200,120)") || fail "after the click the page area is $got"
for _ in $(seq 50); do grep -qx "tab 2" "$work/kiv.out" && break; sleep 0.1; done
touch "$work/done"
wait_for_kiv
grep -qx "pages fit" "$work/kiv.out" || { cat "$work/kiv.out"; fail "the pages do not fit the page area"; }
grep -qx "camera ok" "$work/kiv.out" || { cat "$work/kiv.out"; fail "the camera's data is wrong"; }
grep -qx "tab 2" "$work/kiv.out" || { cat "$work/kiv.out"; fail "the tab click did not reach the tab-panel's actor"; }
[ -s "$work/kiv.err" ] && { echo "standard error:"; cat "$work/kiv.err"; fail "kiv wrote to standard error"; }
echo "ok: screenshots in $out/xvfb-gallery-first-tab.png and $out/xvfb-gallery.png"
