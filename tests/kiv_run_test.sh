#!/usr/bin/env bash
# The command line of kiv-run: --eval, script files with and without a Kiv
# header, standard input, --help and --version, output on standard output,
# the script's arguments, and every way the process ends: normal, quit,
# quit/return (low 8 bits), halt, an uncaught error (254), a signal mapped to
# its runtime error, an interrupt (quiet, 130, output written out).
set -u
kiv_run="$1"
source_root="${2:-$(dirname "$0")/..}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
passes=0

# expect NAME STATUS STDOUT STDERR-SUBSTRING -- ARGS...
expect() {
  local name="$1" status="$2" out="$3" err="$4"
  shift 5
  local actual_out actual_err actual_status
  actual_out=$("$kiv_run" "$@" 2>"$dir/err")
  actual_status=$?
  actual_err=$(cat "$dir/err")
  if [[ "$actual_status" != "$status" || "$actual_out" != "$out" || "$actual_err" != *"$err"* ]]; then
    echo "FAILED: $name"
    echo "  status $actual_status (expected $status)"
    echo "  stdout: $actual_out"
    echo "  expected stdout: $out"
    echo "  stderr: $actual_err"
    echo "  expected in stderr: $err"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}

expect "eval prints with operators left to right" 0 "9" "" -- --eval "print 1 + 2 * 3"
expect "eval prints nothing for a bare value" 0 "" "" -- --eval "1 + 2"
expect "uncaught error goes to stderr with status 254" 254 "before" "*** Script Error: undefined-word has no value" \
  -- --eval 'print "before" undefined-word'
expect "syntax error reports its line" 254 "" "*** Syntax Error: (line 2) missing" -- --eval $'print 1\n[2'
# The whole report of an uncaught error: an empty stack line is left out;
# a stack of function calls is written.
exact_err() {
  local name="$1" expected="$2" actual
  shift 2
  actual=$("$kiv_run" "$@" 2>&1 >/dev/null)
  if [[ "$actual" != "$expected" ]]; then
    echo "FAILED: $name"
    echo "  stderr: $actual"
    echo "  expected stderr: $expected"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}
exact_err "an error outside any function has no stack line" \
  $'*** Math Error: attempt to divide by zero\n*** Where: /\n*** Near : 1 / 0' --eval '1 / 0'
exact_err "an unknown word at the top has no stack line" \
  $'*** Script Error: nope has no value\n*** Where: ???\n*** Near : nope' --eval 'nope'
exact_err "an error in functions names them" \
  $'*** Math Error: attempt to divide by zero\n*** Where: /\n*** Near : 1 / 0\n*** Stack: f g' --eval 'g: does [1 / 0] f: does [g] f'
exact_err "a library error names the library call, not its inner calls" \
  $'*** Script Error: invalid argument: -1\n*** Where: cause-error\n*** Near : cause-error \'script \'invalid-arg [-1]\n*** Stack: cause-error' \
  --eval "cause-error 'script 'invalid-arg [-1]"
expect "no arguments is a usage error" 2 "" "usage" --
expect "an unknown switch is a usage error" 2 "" "usage" -- --frobnicate
expect "--eval without its text is a usage error" 2 "" "usage" -- --eval
expect "--help prints the usage on stdout" 0 "$("$kiv_run" --help)" "" -- --help
[[ "$("$kiv_run" --help)" == usage:*"kiv-run FILE [ARGS...]"*"--version"* ]] || { echo "FAILED: --help text"; failures=$((failures + 1)); }
[[ "$("$kiv_run" --version)" =~ ^kiv-run\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "FAILED: --version text"; failures=$((failures + 1)); }
# One version: what --version says is system/version.
expect "--version says system/version" 0 "kiv-run $("$kiv_run" --eval 'print system/version')" "" -- --version

# Ways out: quit and quit/return keep the low 8 bits of the status; output
# printed before is not lost; a try does not stop quit; halt is quit.
expect "quit ends with 0 after the output" 0 "before" "" -- --eval 'print "before" quit print "after"'
expect "quit/return ends with the status" 3 "" "" -- --eval 'quit/return 3'
expect "quit/return keeps the low 8 bits" 44 "" "" -- --eval 'quit/return 300'
expect "quit/return of a negative status" 255 "" "" -- --eval 'quit/return -1'
expect "quit inside try still ends the process" 7 "" "" -- --eval 'try [quit/return 7] print "not here"'
expect "quit inside a function and a loop" 9 "1" "" -- --eval 'f: func [] [loop 3 [print 1 quit/return 9]] f'
expect "halt is quit" 0 "" "" -- --eval 'halt print "not here"'
expect "quit-return ends at once" 5 "" "" -- --eval 'quit-return 5'
expect "quit/return checks its status type" 254 "" "does not allow string! for its status" -- --eval 'quit/return "x"'
expect "routine* is gone after start-up" 254 "" "has no value" -- --eval 'routine* [] quit-return'

printf 'A launcher line\nKiv [Title: "test"]\nprint "from the script"\nx: 20 print x + 1\n' > "$dir/ok.kiv"
expect "script with a header runs after the header" 0 $'from the script\n21' "" -- "$dir/ok.kiv" arg1

# A script file runs as do of it does: directives expanded (#if, #include
# from the script's directory), system/script with its header, path and
# args, the script's directory as working directory while it runs.
mkdir -p "$dir/sub"
printf 'Kiv [Title: "Inc"]\ninc-val: 42\n' > "$dir/sub/inc.kiv"
printf 'Kiv [Title: "Main"]\n#if true [print "yes"]\n#if false [print "no"]\n#include %%inc.kiv\nprint inc-val\nprint system/script/header/title\nprint system/script/path = what-dir\nprint what-dir\nprint mold system/script/args\n' > "$dir/sub/main.kiv"
actual=$(cd / && "$kiv_run" "$dir/sub/main.kiv" a "b c" 2>"$dir/err")
status=$?
if [[ $status != 0 || "$actual" != $'yes\n42\nMain\ntrue\n'"$dir/sub/"$'\n{a "b c"}' ]]; then
  echo "FAILED: a script file runs as do runs it (status $status, stdout $actual, stderr $(cat "$dir/err"))"; failures=$((failures + 1))
else passes=$((passes + 1)); fi
actual=$(printf 'Kiv []\n#if true [print "yes"]\nprint 1\n' | "$kiv_run" - 2>"$dir/err")
if [[ "$actual" != $'yes\n1' ]]; then
  echo "FAILED: a script from standard input has its directives expanded ($actual)"; failures=$((failures + 1))
else passes=$((passes + 1)); fi
printf '\xef\xbb\xbfKiv []\nprint "after the mark"\n' > "$dir/bom.kiv"
expect "a byte order mark before the header is passed over" 0 "after the mark" "" -- "$dir/bom.kiv"

# The call list seen from a script's function passes over the frames of the
# script's run that name no word; molding it once faulted on them.
printf 'Kiv []\nf: func [a] [print to-logic find mold collect-calls copy [] " f "]\nf 1\n' > "$dir/calls.kiv"
expect "collect-calls inside a script's function molds" 0 "true" "" -- "$dir/calls.kiv"
printf 'print "no header"\n' > "$dir/none.kiv"
expect "script without a header is refused" 254 "" "script is missing a Kiv header" -- "$dir/none.kiv"

printf 'Kiv []\nprint mold system/script/args\nprint mold system/options/args\nprint mold system/options/script\n' > "$dir/args.kiv"
expect "arguments after the script reach it" 0 $'{a "b c" d}\n["a" "b c" "d"]\n'"%$dir/args.kiv" "" -- "$dir/args.kiv" a "b c" d
expect "no arguments: empty text, empty block" 0 $'""\n[]\n'"%$dir/args.kiv" "" -- "$dir/args.kiv"
expect "--eval has no script arguments" 0 $'""\nnone' "" -- --eval 'print mold system/script/args print mold system/options/script'

# A script read from standard input.
actual=$(printf 'Kiv []\nprint mold system/options/args\nquit/return 4\n' | "$kiv_run" - x y 2>"$dir/err")
status=$?
if [[ $status != 4 || "$actual" != '["x" "y"]' ]]; then
  echo "FAILED: script from standard input (status $status, stdout $actual)"; failures=$((failures + 1))
else passes=$((passes + 1)); fi
actual=$(printf 'print 1\n' | "$kiv_run" - 2>"$dir/err")
status=$?
if [[ $status != 254 || "$(cat "$dir/err")" != *"missing a Kiv header"* ]]; then
  echo "FAILED: standard input without a header (status $status)"; failures=$((failures + 1))
else passes=$((passes + 1)); fi

printf 'kiv [lower case does not count]\nprint 1\n' > "$dir/lower.kiv"
expect "a lower-case kiv is not a header" 254 "" "missing a Kiv header" -- "$dir/lower.kiv"

printf 'Kiv/System [Title: "s"]\nprint 1\n' > "$dir/system.kiv"
expect "Kiv/System code needs compilation" 254 "" "requires compilation" -- "$dir/system.kiv"

expect "missing file cannot be opened" 254 "" "cannot open" -- "$dir/missing.kiv"
# A script that is not a regular file is refused before anything reads it
# (a device may never end), saying why.
expect "a directory is not a script" 254 "" "cannot open: %$dir/ (not a regular file)" -- "$dir/"
expect "a device is not a script" 254 "" "cannot open: %/dev/zero (not a regular file)" -- /dev/zero
mkfifo "$dir/fifo.kiv"
expect "a pipe is not a script" 254 "" "cannot open: %$dir/fifo.kiv (not a regular file)" -- "$dir/fifo.kiv"

# Arguments are bytes, decoded as file names are: one that is not UTF-8
# reaches the script, and a file named by it gets the very bytes; a script
# whose name is Latin-1 runs.
latin1_dir="$dir/$(printf 'caf\xe9')"
mkdir "$latin1_dir"
printf 'Kiv []\nprint length? system/options/args\nwrite to-kiv-file first system/options/args "made"\n' >"$latin1_dir/$(printf 'r\xe9sum\xe9.kiv')"
expect "a Latin-1 script name and an argument that is not UTF-8" 0 "1" "" -- \
  "$latin1_dir/$(printf 'r\xe9sum\xe9.kiv')" "$(printf 'bad\xffutf8')"
[[ "$(cat "$latin1_dir/$(printf 'bad\xffutf8')" 2>/dev/null)" == made ]] || {
  echo "FAILED: the argument that is not UTF-8 names its file byte for byte"; failures=$((failures + 1)); }
# The bad byte stands as its escape, 0xDC00 + the byte.
expect "an argument that is not UTF-8 after a script on standard input" 0 "56575 8" "" -- - "$(printf 'bad\xffutf8')" \
  < <(printf 'Kiv []\nprint [to integer! pick first system/options/args 4  length? first system/options/args]\n')

printf 'Kiv []\na: [do a]\ndo a\n' > "$dir/deep.kiv"
expect "unbounded recursion ends in stack-overflow, not a crash" 254 "" "stack overflow" -- "$dir/deep.kiv"
# Caught on both walks, under the sanitizers too (the plain walk's frames
# are the larger ones): the script goes on after the try.
for walk in 0 1; do
  KIV_RESOLVED=$walk expect "recursion through do caught by try (KIV_RESOLVED=$walk)" 0 "after" "" -- \
    --eval 'b: [do b] try [do b] print "after"'
done

# A NUL character in the formed error must not cut the report short: the
# character itself and every line after it reach standard error.
printf 'Kiv []\nf: func [] [\n    x: copy "a b" poke x 2 #"^@"\n    do make error! [type: %ssyntax id: %sinvalid arg1: x arg2: "y" arg3: "z"]\n]\nf\n' "'" "'" > "$dir/nul.kiv"
"$kiv_run" "$dir/nul.kiv" 2>"$dir/nul-err" >/dev/null
nul_status=$?
nul_err=$(tr '\0' '@' <"$dir/nul-err")
if [[ $nul_status != 254 || "$nul_err" != *"Syntax Error: a@b invalid y at z"*"*** Where: "*"*** Near : "*"*** Stack: f"* ]]; then
  echo "FAILED: uncaught error with a NUL character is written whole"
  echo "  status $nul_status (expected 254)"
  echo "  stderr (NUL shown as @): $nul_err"
  failures=$((failures + 1))
else
  passes=$((passes + 1))
fi

# The developer's text path: KIV_BOOT_SOURCES names the folder of the
# sources, which are lexed in place of the payload; a missing source ends
# start-up with a message and status 1.
actual=$(KIV_BOOT_SOURCES="$source_root" "$kiv_run" --eval 'quit/return length? words-of system/options' 2>"$dir/err")
status=$?
expected=$("$kiv_run" --eval 'quit/return length? words-of system/options' 2>/dev/null; echo $?)
if [[ $status != "$expected" || $status == 0 || $status == 254 ]]; then
  echo "FAILED: the text path loads the same library (status $status, payload $expected)"; failures=$((failures + 1))
else passes=$((passes + 1)); fi
KIV_BOOT_SOURCES="$dir/nowhere" "$kiv_run" --eval 'print 1' >"$dir/out" 2>"$dir/err"
status=$?
if [[ $status != 1 || "$(cat "$dir/err")" != *"*** Boot Error: cannot read the source $dir/nowhere/boot/natives.kiv"* || -s "$dir/out" ]]; then
  echo "FAILED: a missing source folder ends start-up (status $status: $(cat "$dir/err"))"; failures=$((failures + 1))
else passes=$((passes + 1)); fi

# Under a limit on address space (the node table reserves its range at the
# first node) start-up takes the range it is granted. Sanitizer builds need
# far more address space for their shadow memory: not with them.
if ! ldd "$kiv_run" 2>/dev/null | grep -q -e libasan -e libubsan; then
  for limit in 4000000 400000; do
    actual=$(ulimit -v "$limit"; "$kiv_run" --eval 'b: make block! 200000 loop 1000 [append b copy "x"] print length? b' 2>&1)
    if [[ "$actual" == "1000" ]]; then
      passes=$((passes + 1))
    else
      echo "FAILED: runs under an address-space limit of $limit KiB: $actual"
      failures=$((failures + 1))
    fi
  done
fi

# Signals: a running script killed by a signal ends with the runtime error
# the signal stands for (a signal sent from outside carries no fault code:
# SIGFPE is an unknown error), an interrupt ends it quietly with 130.
printf 'Kiv []\nwhile [true] []\n' > "$dir/spin.kiv"
# expect_signal NAME SIGNAL STATUS STDERR-SUBSTRING ("" for an empty stderr)
expect_signal() {
  local name="$1" signal="$2" status="$3" err="$4"
  "$kiv_run" "$dir/spin.kiv" >/dev/null 2>"$dir/sig-err" &
  local pid=$! tries=0
  # Wait until the process has installed its handlers (SIGINT, the last one
  # installed, caught; the sanitizers catch SIGSEGV before our start-up does);
  # a loaded machine can take seconds to get there.
  while (( tries < 1500 )); do
    local caught
    caught=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
    [[ -n "$caught" ]] && (( (16#$caught >> 1) & 1 )) && break
    sleep 0.02
    tries=$((tries + 1))
  done
  sleep 0.05
  kill -s "$signal" "$pid"
  wait "$pid"
  local actual_status=$?
  local actual_err
  actual_err=$(cat "$dir/sig-err")
  if [[ $actual_status != "$status" || ( -z "$err" && -n "$actual_err" ) || "$actual_err" != *"$err"* ]]; then
    echo "FAILED: $name"
    echo "  status $actual_status (expected $status), stderr: $actual_err"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}
expect_signal "SIGSEGV is an access violation" SEGV 1 $'*** Runtime Error 1: access violation\n*** at: '
expect_signal "SIGBUS is an in-page error" BUS 16 "*** Runtime Error 16: in page error"
expect_signal "SIGILL is an illegal instruction" ILL 17 "*** Runtime Error 17: illegal instruction"
expect_signal "SIGFPE from outside is an unknown error" FPE 99 "*** Runtime Error 99: unknown error"
expect_signal "SIGTRAP is a breakpoint" TRAP 3 "*** Runtime Error 3: breakpoint"
expect_signal "SIGABRT is a failed assertion" ABRT 98 "*** Runtime Error 98: assertion failed"
expect_signal "an interrupt ends quietly with 130" INT 130 ""
expect_signal "SIGTERM keeps its default" TERM 143 ""

# An interrupt writes out what the script printed before it (standard
# output into a file is fully buffered) and ends with 130. The script makes
# a marker file once it has printed, so the signal comes after the prints.
printf 'Kiv []\nloop 3 [print "printed before"]\nwrite %%%s "x"\nwhile [true] []\n' "$dir/printed" > "$dir/print-spin.kiv"
"$kiv_run" "$dir/print-spin.kiv" >"$dir/int-out" 2>"$dir/int-err" &
pid=$!
tries=0
while [[ ! -e "$dir/printed" ]] && (( tries < 1500 )); do sleep 0.02; tries=$((tries + 1)); done
kill -s INT "$pid"
wait "$pid"
status=$?
if [[ $status != 130 || "$(cat "$dir/int-out")" != $'printed before\nprinted before\nprinted before' || -s "$dir/int-err" ]]; then
  echo "FAILED: an interrupt flushes standard output and ends with 130 (status $status, stdout $(cat "$dir/int-out"))"
  failures=$((failures + 1))
else passes=$((passes + 1)); fi

# Output into a closed pipe ends the script at once, quietly, with 141
# (as a shell reports SIGPIPE), though no signal kills the process: the
# quit/return after it never runs.
"$kiv_run" --eval 'loop 100000 [print "line of output"] quit/return 6' 2>"$dir/pipe-err" | head -c 10 >/dev/null
status=${PIPESTATUS[0]}
if [[ $status != 141 || -s "$dir/pipe-err" ]]; then
  echo "FAILED: output into a closed pipe (status $status, expected 141; stderr $(cat "$dir/pipe-err"))"; failures=$((failures + 1))
else passes=$((passes + 1)); fi

# Image codecs load Qt and its image plugins on the interpreter's thread; the
# process still ends cleanly after decoding and encoding every format and
# after data no plugin can read (the sanitizer and valgrind legs check the
# teardown at exit).
expect "an image round trip ends cleanly" 0 "[true true true true true true]" "" -- --eval \
  'i: make image! [2x1 #{FF000000FF00}] r: copy [] foreach t [png jpeg tiff bmp gif] [b: copy #{} save/as b i t append r image? load/as b t] append r error? try [load/as #{0011223344556677} (quote png)] print mold r'

# ask reads standard input a line at a time and answers none at its end, so
# a reading loop stops; its prompt is written before it waits.
actual=$(printf 'one\ntwo\r\nthree' | "$kiv_run" --eval 'while [l: ask "? "] [print mold l] print mold l' 2>"$dir/err")
status=$?
if [[ $status != 0 || "$actual" != $'? "one"\n? "two"\n? "three"\n? none' ]]; then
  echo "FAILED: ask at the end of standard input (status $status, stdout $actual)"; failures=$((failures + 1))
else passes=$((passes + 1)); fi
actual=$("$kiv_run" --eval 'print mold ask ""' </dev/null 2>"$dir/err")
if [[ "$actual" != "none" ]]; then
  echo "FAILED: ask of empty input ($actual)"; failures=$((failures + 1))
else passes=$((passes + 1)); fi

# A preprocessor error is an uncaught error like any other: reported on
# standard error, the run ends with 254; nothing after it runs.
expect "preprocessor syntax error" 254 "" $'*** User Error: "Preprocessor Error: Syntax error"\n*** Where: #either\n*** Near : #either true [a]' \
  -- --eval 'expand-directives [#either true [a]] print "not here"'
expect "preprocessor error in directive code" 254 "" $'*** Math Error: attempt to divide by zero\n*** Where: #do\n*** Near : 1 / 0' \
  -- --eval 'expand-directives [#do [1 / 0]] print "not here"'
expect "do/expand of a failing directive" 254 "" $'*** Math Error: attempt to divide by zero\n*** Where: #if' \
  -- --eval 'do/expand [#if 1 / 0 [1] 2] print "not here"'
expect "macro with a bad spec" 254 "" $'*** User Error: "Macro Error: invalid macro spec"\n*** Where: #macro\n*** Near : [integer!] func [s]' \
  -- --eval 'expand-directives [#macro [integer!] func [s][1]] print "not here"'
expect "macro returning unset" 254 "" $'*** User Error: "Macro Error: no value returned by m macro"' \
  -- --eval 'expand-directives [#macro m: func [][()] m] print "not here"'
expect "manual macro not returning a position" 254 "" $'*** User Error: {Macro Error: [manual] macro not returning a position}\n*** Where: #macro\n*** Near : func [[manual] s e][[]] s e' \
  -- --eval 'expand-directives [#macro integer! func [[manual] s e][[]] 1] print "not here"'
expect "trace with a bad operand" 254 "" $'*** Where: #trace\n*** Near : #trace maybe' \
  -- --eval 'expand-directives [#trace maybe] print "not here"'
expect "a macro calling itself ends" 254 "" $'*** User Error: {Macro Error: expansion does not end (10000 times at one position)}' \
  -- --eval 'expand-directives [#macro f: func [x][reduce [(quote f) x]] f 1] print "not here"'
printf 'Kiv []\n#if 1 / 0 [1]\nprint "not here"\n' >"$dir/pre.kiv"
expect "a script whose directive fails" 254 "" $'*** Math Error: attempt to divide by zero\n*** Where: #if' -- "$dir/pre.kiv"

echo "$passes passed, $failures failed"
[[ $failures -eq 0 ]]
