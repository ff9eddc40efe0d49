#!/usr/bin/env bash
# Output the system cannot take, input it cannot give, and bytes that are
# not UTF-8.
# - Standard output that cannot be written is no success: a full device
#   raises an error that try sees, and uncaught (or at the end, or at quit)
#   ends the process with "write error" on standard error and a status
#   other than 0; a closed pipe ends the script quietly with 141 and runs
#   nothing after. Under kiv-run and kiv alike.
# - Files past 2 GiB: size? answers their size, read says they are too large
#   for one series (naming /part and /seek), read/part/seek works; a write
#   cut short by the file-size limit names the write and the reason.
# - A byte that is no UTF-8 (held as 0xDC00 + the byte) goes out as the very
#   byte through print, write and call's input; mold keeps the character.
set -u
source "$(dirname "$0")/scratch_home.sh" "$@"

# check NAME CONDITION-STATUS DETAIL: counts a pass when the status is 0.
check() {
  if [[ "$2" == 0 ]]; then
    passes=$((passes + 1))
  else
    echo "FAILED: $1"
    echo "  $3"
    failures=$((failures + 1))
  fi
}

# --- Standard output that cannot be written.
many='Kiv []\nloop 200000 [print "line"]\nwrite %%after.txt "ran on"\n'
printf "$many" >many.kiv
printf 'Kiv []\nprint "hello"\n' >hello.kiv

for runner in "$kiv_run" "$kiv"; do
  name=$(basename "$runner")
  # A full device: the end's flush fails; the reason on standard error.
  "$runner" hello.kiv >/dev/full 2>err </dev/null
  status=$?
  [[ $status != 0 && "$(cat err)" == *"write error: No space left on device"* ]]
  check "$name: output to a full device is no success" $? "status $status, stderr $(cat err)"
  # A closed pipe: quiet, 141, and the script goes no further.
  rm -f after.txt
  first=$("$runner" many.kiv 2>err </dev/null | head -1; echo "${PIPESTATUS[0]}")
  [[ "$first" == $'line\n141' && ! -s err && ! -e after.txt ]]
  check "$name: a closed pipe ends the script quietly" $? \
    "got $(echo "$first" | tr '\n' ' '), stderr $(cat err), after.txt $([[ -e after.txt ]] && echo written || echo absent)"
done

"$kiv_run" --eval 'print "hello"' >/dev/full 2>err
status=$?
[[ $status != 0 && "$(cat err)" == *"write error: No space left on device"* ]]
check "--eval to a full device" $? "status $status, stderr $(cat err)"
"$kiv_run" --eval 'print "hello" quit/return 3' >/dev/full 2>err
status=$?
[[ $status != 0 && $status != 3 && "$(cat err)" == *"write error"* ]]
check "quit does not hide a lost output" $? "status $status, stderr $(cat err)"
# try sees the failure where a print fills the buffer; what failed is
# dropped, so the process then ends well.
"$kiv_run" --eval 'r: try [loop 100000 [print "hello"]] write %caught.txt form reduce [r/id r/arg1]' >/dev/full 2>err
status=$?
[[ $status == 0 && "$(cat caught.txt 2>/dev/null)" == "write-error No space left on device" ]]
check "try sees a failed write of standard output" $? "status $status, caught $(cat caught.txt 2>/dev/null), stderr $(cat err)"
"$kiv_run" --eval 'loop 100000 [print "hello"] write %after.txt "ran on"' >/dev/full 2>err
status=$?
[[ $status == 254 && "$(cat err)" == *"*** Access Error: write error: \"No space left on device\""* && ! -e after.txt ]]
check "an uncaught write error ends the script" $? "status $status, stderr $(cat err)"

# --- Standard streams that fail, whichever runner: kiv (without a display,
# and under Qt's offscreen platform) ends with the status and the message
# kiv-run gives, whether or not the script has asked for a line of piped
# input first. A read that fails raises its error; the end of the input is
# none. Only the script's file name may differ (kiv names it whole).
printf 'Kiv []\nwhile [l: ask ""] [print l]\n' >asks.kiv
printf 'Kiv []\nrepeat i 100000 [print i]\n' >prints.kiv

# streams RUNNER SCRIPT INPUT OUTPUT: the script run with standard input
# from numbered lines through a pipe, a directory or nothing, and standard
# output to a pipe closed after one line, a full device, a closed
# descriptor or nowhere; its standard error in err, its status echoed.
streams() {
  local runner="$1" script="$2" input="$3" output="$4"
  (
    case "$input" in
      lines) exec < <(seq 1 100000) ;;
      dir) exec <. ;;
      empty) exec </dev/null ;;
    esac
    case "$runner" in
      kiv-run) set -- "$kiv_run" ;;
      kiv) set -- "$kiv" ;;
      kiv-offscreen) set -- env QT_QPA_PLATFORM=offscreen "$kiv" ;;
    esac
    case "$output" in
      pipe) "$@" "$script" 2>err | head -1 >/dev/null; exit "${PIPESTATUS[0]}" ;;
      full) exec "$@" "$script" 2>err >/dev/full ;;
      closed) exec "$@" "$script" 2>err >&- ;;
      none) exec "$@" "$script" 2>err >/dev/null ;;
    esac
  )
  echo $?
}

while read -r script input output status message; do
  [[ -z "$script" || "$script" == "#"* ]] && continue
  reference=""
  for runner in kiv-run kiv kiv-offscreen; do
    actual=$(streams "$runner" "$script" "$input" "$output")
    said=$(grep -v '^\*\*\* Files: ' err)
    [[ "$runner" == kiv-run ]] && reference="$said"
    [[ "$actual" == "$status" && "$(head -1 err)" == "$message" && "$said" == "$reference" ]]
    check "$runner $script, input $input, output $output: status $status, \"$message\"" $? \
      "status $actual, stderr $(cat err)$([[ "$said" != "$reference" ]] && echo "; kiv-run said $reference")"
  done
done <<'EOF2'
# script   input  output  status  first line of standard error
asks.kiv   lines  pipe    141
asks.kiv   lines  full    254     *** Access Error: write error: "No space left on device"
asks.kiv   lines  closed  254     *** Access Error: write error: "Bad file descriptor"
prints.kiv lines  pipe    141
prints.kiv lines  full    254     *** Access Error: write error: "No space left on device"
prints.kiv lines  closed  254     *** Access Error: write error: "Bad file descriptor"
asks.kiv   dir    none    254     *** Access Error: read error: "Is a directory"
asks.kiv   dir    pipe    254     *** Access Error: read error: "Is a directory"
asks.kiv   empty  none    0
EOF2

# --- Files past 2 GiB (sparse: no disk space taken) and the size limit.
if truncate -s 2200000000 big.bin 2>/dev/null; then
  out=$("$kiv_run" --eval 'print [mold size? %big.bin  mold size? %hello.kiv]' 2>&1)
  [[ "$out" == "2200000000.0 21" ]]
  check "size? of a file past 2 GiB" $? "$out"
  out=$("$kiv_run" --eval 'print length? read/binary/part/seek %big.bin 10 2199999995' 2>&1)
  [[ "$out" == 5 ]]
  check "read/part/seek of a file past 2 GiB" $? "$out"
  for how in read read/binary; do
    out=$("$kiv_run" --eval "$how %big.bin" 2>&1)
    [[ "$out" == *"file too large for one series: %big.bin"*"/part"*"/seek"* ]]
    check "$how of a file past 2 GiB says it is too large" $? "$out"
  done
  rm -f big.bin
fi
out=$(ulimit -f 1; "$kiv_run" --eval 'write %cut.bin head insert/dup copy #{} #{00} 5000' 2>&1)
[[ "$out" == *'cannot write: %cut.bin reason: "File too large"'* ]]
check "a write cut short by the file-size limit" $? "$out"
out=$(ulimit -f 1; "$kiv_run" --eval 'write %cut.txt head insert/dup copy "" "é" 5000' 2>&1)
[[ "$out" == *'cannot write: %cut.txt reason: "File too large"'* ]]
check "a text write cut short by the file-size limit" $? "$out"

# --- Bytes that are not UTF-8 go back out as they came in.
arg=$(printf 'a\xe9b')
printf 'Kiv []\ns: first system/options/args\nprint s\nprin s\nwrite %%w.txt s\nwrite/lines %%l.txt reduce [s s]\ncall/wait/input/output "cat" s %%c.txt\nwrite-stdout s\nprint [length? mold s  to integer! pick mold s 3]\n' >bytes.kiv
out=$("$kiv_run" bytes.kiv "$arg" | od -An -tx1 | tr -d ' \n')
[[ "$out" == "61e9620a61e962""61e962""352035363535330a" ]]
check "print gives the very byte; mold keeps the character" $? "$out"
[[ "$(od -An -tx1 w.txt | tr -d ' \n')" == 61e962 ]]
check "write gives the very byte" $? "$(od -An -tx1 w.txt)"
[[ "$(od -An -tx1 l.txt | tr -d ' \n')" == 61e9620a61e9620a ]]
check "write/lines gives the very byte" $? "$(od -An -tx1 l.txt)"
[[ "$(od -An -tx1 c.txt | tr -d ' \n')" == 61e962 ]]
check "call's input gives the very byte" $? "$(od -An -tx1 c.txt)"
out=$("$kiv" bytes.kiv "$arg" </dev/null | head -c 4 | od -An -tx1 | tr -d ' \n')
[[ "$out" == 61e9620a ]]
check "kiv prints the very byte" $? "$out"

echo "$passes passed, $failures failed"
[[ $failures -eq 0 ]]
