#!/usr/bin/env bash
# The console window under Xvfb, as a person uses it: kiv starts without
# arguments in an empty home directory (its configuration file placing the
# window at 0,0, 600x400), xdotool types into it, and the terminal's lines
# are read back through the console itself: a dump function typed at the
# prompt writes them to a file. Twelve steps: the prompt is seen (by OCR);
# 1 + 2 shows == 3; print shows its text; Up recalls the last line; a block
# typed over two lines runs; 200 printed lines scroll; an error shows its
# message; a resized window rewraps its text; a narrower one keeps the
# prompt in view; quit ends kiv with 0; the
# history is in the configuration file; a second start recalls it with Up.
# Screenshots are kept as artefacts. Skips (77) only where Xvfb cannot start.
#   kiv_console_xvfb.sh KIV SOURCE-DIR ARTEFACT-DIR
set -uo pipefail
kiv=$(realpath "$1") src=$2 out=$3
mkdir -p "$out"
source "$src/tests/qt/xvfb_start.sh"
export HOME="$work/home"
cfg_dir="$HOME/.kiv/Kiv-Console"
mkdir -p "$cfg_dir"
cat >"$cfg_dir/console-cfg.kiv" <<'EOF'
Kiv [
	Purpose: "Kiv Console Configuration File"
]

win-pos: (0.0, 0.0)
win-size: 600x400
EOF

fail() {
  echo "FAIL: $*"
  [ -f "$work/lines" ] && { echo "lines:"; tail -n 15 "$work/lines"; }
  echo "output:"; tail -n 20 "$work/kiv.out"; cat "$work/kiv.err"
  import -window root "$out/console-fail.png" 2>/dev/null
  exit 1
}
step() { echo "ok $*"; }

start_kiv() {
  (cd "$HOME" && exec timeout 60 "$kiv" >"$work/kiv.out" 2>"$work/kiv.err") &
  kiv_pid=$!
  window=$(timeout 20 xdotool search --sync --name '^Kiv Console$' | head -n1) || fail "no window titled Kiv Console"
  xdotool windowfocus --sync "$window"
}
# Types a line and Enter.
line() {
  xdotool type --delay 15 "$1"
  xdotool key Return
}
# Asks the console for its lines and waits for the dump that follows.
dump() {
  rm -f "$work/lines"
  line "d"
  for _ in $(seq 300); do [ -s "$work/lines" ] && break; sleep 0.1; done
  [ -s "$work/lines" ] || fail "no dump of the lines"
}
has() { grep -qxF -- "$1" "$work/lines"; }
count() { grep -cxF -- "$1" "$work/lines"; }
# The last line of the dump holding the state: rows, scroller position,
# console size in pixels and characters.
state() { grep '^state ' "$work/lines" | tail -n 1; }

# 1. The prompt is seen.
start_kiv
for _ in $(seq 50); do
  import -window root "$out/console-start.png" 2>/dev/null
  convert "$out/console-start.png" -crop 600x120+0+0 +repage -resize 200% "$work/top.png"
  OMP_THREAD_LIMIT=1 timeout 30 tesseract "$work/top.png" "$work/ocr" --psm 6 >/dev/null 2>&1
  grep -q ">>" "$work/ocr.txt" && grep -q "Kiv" "$work/ocr.txt" && break
  sleep 0.1
done
grep -q ">>" "$work/ocr.txt" || { cat "$work/ocr.txt"; fail "no prompt seen"; }
step "the banner and the prompt are seen"

# The dump: the terminal's lines, then a state line.
line "d: does [write %$work/lines rejoin [form-lines {state } t/line-cnt { } gc/scroller/position { } gc/console/size { } system/console/size newline]]"
line "gc: gui-console-ctx t: gc/terminal form-lines: does [rejoin collect [foreach l t/lines [keep l keep newline]]]"

# 2. 1 + 2 shows == 3.
line "1 + 2"
dump
has "== 3" || fail "1 + 2 does not show == 3"
step "1 + 2 shows == 3"

# 3. print shows its text.
line 'print "hello"'
dump
has "hello" || fail "print does not show hello"
step "print shows hello"

# 4. Up recalls the last line (d is the last one now: the one before it).
xdotool key Up Up Return
dump
[ "$(count '>> print "hello"')" -eq 2 ] || fail "Up Up does not recall print"
step "Up recalls the history"

# 5. A block typed over two lines runs.
line "f: func [x] ["
line "x * 2]"
line "f 21"
dump
has "== 42" || fail "a block over two lines does not run"
step "a block typed over two lines runs"

# 6. 200 printed lines scroll.
line 'loop 200 [print "row"]'
dump
[ "$(count row)" -eq 200 ] || fail "not 200 rows printed"
read -r _ rows position _ <<<"$(state)"
[ "$position" -gt 150 ] || fail "the view did not scroll (scroller at $position of $rows rows)"
import -window root "$out/console-rows.png" 2>/dev/null
step "200 printed lines scroll"

# 7. An error shows its message.
line "1 / 0"
dump
grep -q "^\*\*\* Math Error: attempt to divide by zero" "$work/lines" || fail "the error is not shown"
step "an error shows its message"

# 8. A resized window rewraps its text.
line 'print append/dup copy "" "word " 100'
dump
read -r _ rows_before _ size_before cols_before <<<"$(state)"
xdotool windowsize "$window" 300 300
sleep 0.5
dump
read -r _ rows_after _ size_after cols_after <<<"$(state)"
# (The menu bar takes its height from the window's.)
[[ "$size_after" == 300x* ]] || fail "the console is $size_after after the resize, not 300 wide"
[ "$rows_after" -gt "$rows_before" ] || fail "the text did not rewrap ($rows_before rows before, $rows_after after)"
import -window root "$out/console-resized.png" 2>/dev/null
step "the resized window rewraps ($size_before $cols_before: $rows_before rows; $size_after $cols_after: $rows_after rows)"

# 8b. A narrower window keeps the input line in view: 30 lines of 70
# characters, then 600x400 to 420x300; the prompt is read at the bottom of
# the window before any key is pressed (a key would bring it back). The
# dump shows the rows printed (the command ended) before the resize.
xdotool windowsize "$window" 600 400
sleep 0.3
line 'repeat i 30 [print rejoin ["row " i " " append/dup copy "" "wrap " 12]]'
dump
grep -q "^row 30 wrap" "$work/lines" || fail "the 30 rows were not printed"
xdotool windowsize "$window" 420 300
sleep 0.5
bottom_is_prompt() { grep -v '^ *$' "$work/ocr.txt" | tail -n 1 | grep -q "^>>"; }
for _ in $(seq 20); do
  import -window root "$out/console-narrowed.png" 2>/dev/null
  convert "$out/console-narrowed.png" -crop 400x90+0+210 +repage -resize 200% "$work/bottom.png"
  OMP_THREAD_LIMIT=1 timeout 30 tesseract "$work/bottom.png" "$work/ocr" --psm 6 >/dev/null 2>&1
  bottom_is_prompt && break
  sleep 0.2
done
grep -q ">>" "$work/ocr.txt" || { cat "$work/ocr.txt"; fail "the prompt is out of view after the resize"; }
bottom_is_prompt || { cat "$work/ocr.txt"; fail "the prompt is not the bottom line after the resize"; }
step "a narrower window keeps the prompt in view"

# 9. quit ends kiv with 0.
line "quit"
wait "$kiv_pid"
status=$?
kiv_pid=
[ "$status" -eq 0 ] || fail "quit ended kiv with $status"
step "quit ends kiv with 0"

# 10. The history is in the configuration file.
grep -q '^history: \["quit" .*"1 + 2"' "$cfg_dir/console-cfg.kiv" || { cat "$cfg_dir/console-cfg.kiv"; fail "the history is not saved"; }
grep -q '^win-size: 420x' "$cfg_dir/console-cfg.kiv" || { grep win-size "$cfg_dir/console-cfg.kiv"; fail "the window size is not saved"; }
step "the history is in the configuration file"

# 11. A second start recalls it with Up: quit again.
start_kiv
sleep 0.3
xdotool key Up Return
wait "$kiv_pid"
status=$?
kiv_pid=
[ "$status" -eq 0 ] || fail "the recalled quit ended kiv with $status"
step "a second start recalls the history with Up"
[ -s "$work/kiv.err" ] && { cat "$work/kiv.err"; fail "kiv wrote to standard error"; }
echo "all ok: screenshots in $out"
