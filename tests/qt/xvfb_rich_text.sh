#!/usr/bin/env bash
# Rich text in a real window under Xvfb: kiv shows a rich-text face whose
# text the rich-text dialect styled (tests/qt/xvfb_rich_text.kiv); the
# screenshot (kept as an artefact) shows the backdrop's and the red range's
# colours, and OCR of a copy at 200 % reads the words back.
# Skips (77) only where Xvfb cannot start.
#   xvfb_rich_text.sh KIV SOURCE-DIR ARTEFACT-DIR
set -uo pipefail
kiv=$1 src=$2 out=$3
mkdir -p "$out"
source "$src/tests/qt/xvfb_start.sh"

fail() { echo "FAIL: $*"; exit 1; }

timeout 60 "$kiv" "$src/tests/qt/xvfb_rich_text.kiv" "$work/done" >"$work/kiv.out" 2>"$work/kiv.err" &
kiv_pid=$!
window=$(timeout 20 xdotool search --sync --name '^RT$' | head -n1) || fail "no window titled RT"
# Painting may lag the map: wait for the backdrop's yellow.
yellow=0
for _ in $(seq 50); do
  import -window root "$out/xvfb-rich-text.png" 2>/dev/null
  yellow=$(convert "$out/xvfb-rich-text.png" -fill black +opaque "rgb(255,255,0)" -fill white -opaque "rgb(255,255,0)" \
           -format '%[fx:int(mean*w*h)]' info: 2>/dev/null)
  [ "${yellow:-0}" -gt 100 ] && break
  sleep 0.1
done
[ "${yellow:-0}" -gt 100 ] || fail "no backdrop colour on screen ($yellow yellow pixels)"
red=$(convert "$out/xvfb-rich-text.png" -fx 'r>0.7 && g<0.3 && b<0.3 ? 1 : 0' -format '%[fx:int(mean*w*h)]' info:)
[ "${red:-0}" -gt 20 ] || fail "the red range shows no red ($red pixels)"
# The words, by OCR of the window's area at 200 % in grey (one thread:
# OCR's own threads only wait for each other on a busy machine).
convert "$out/xvfb-rich-text.png" -crop 400x120+20+20 +repage -colorspace Gray -resize 200% "$work/rt-200.png"
OMP_THREAD_LIMIT=1 timeout 30 tesseract "$work/rt-200.png" "$work/ocr" --psm 6 >/dev/null 2>&1 || fail "tesseract failed"
for word in Styled text reads back; do
  grep -q "$word" "$work/ocr.txt" || { cat "$work/ocr.txt"; fail "OCR does not read \"$word\""; }
done
touch "$work/done"
wait_for_kiv
[ -s "$work/kiv.err" ] && { echo "standard error:"; cat "$work/kiv.err"; fail "kiv wrote to standard error"; }
echo "ok: screenshot in $out/xvfb-rich-text.png"
