#!/usr/bin/env bash
# The command line of kiv: a script argument with its header checks, the
# switches (--catch, a lone --, unknown ones), the script's arguments (bytes
# that are not UTF-8 included), what the console prints for a script that
# cannot run or is no regular file, the exit statuses, the console
# staying in the terminal under Qt's offscreen platform, and dialogs there.
# Standard input is empty unless a case gives lines.
set -u
kiv="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
export HOME="$dir" COLUMNS=80 LINES=24
failures=0
passes=0

# expect NAME STATUS STDOUT STDIN -- ARGS...
# Standard error must hold $want_err (empty unless a case sets it).
want_err=""
expect() {
  local name="$1" status="$2" out="$3" input="$4"
  shift 5
  local actual_out actual_status
  actual_out=$(printf '%s' "$input" | timeout 60 "$kiv" "$@" 2>"$dir/err")
  actual_status=$?
  if [[ "$actual_status" != "$status" || "$actual_out" != "$out" || "$(cat "$dir/err")" != "$want_err" ]]; then
    echo "FAILED: $name"
    echo "  status $actual_status (expected $status)"
    echo "  stdout: $actual_out"
    echo "  expected stdout: $out"
    echo "  stderr: $(cat "$dir/err")"
    [[ -n "$want_err" ]] && echo "  expected stderr: $want_err"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}

banner=$'--== Kiv '"$(echo 'print system/version' | "$kiv" | sed -n 's/^>> \([0-9.]*\)$/\1/p')"$' ==-- \nType HELP for starting information. \n'
[[ "$banner" == *" 0."* || "$banner" == *" 1."* ]] || { echo "FAILED: cannot read the version"; failures=$((failures + 1)); }

mkdir -p -- sub "with space" --odd
printf 'Kiv []\nprint ["args:" mold system/options/args mold system/script/args]\nprint ["script:" mold system/options/script]\n' >sub/args.kiv
printf 'Kiv [title: "hello"]\nprint "hello"\n' >hello.kiv
printf 'Kiv []\nprint "odd"\n' >--odd/s.kiv
printf 'Kiv []\nprint "in a spaced folder"\n' >"with space/s.kiv"
printf 'print "no header here"\n' >noheader.kiv
printf 'Kiv/System []\nprint "compiled"\n' >system.kiv
printf 'Kiv []\nprint "before"\n1 / 0\nprint "after"\n' >error.kiv
printf 'Kiv []\nquit/return 3\n' >status.kiv
printf 'Kiv []\nprint ["read:" ask "? "]\nprint ["then:" mold ask "? "]\n' >ask.kiv
printf 'Kiv []\nprint mold what-dir\n' >sub/where.kiv
printf 'Kiv []\nprint "unclosed [\n' >badload.kiv
printf 'Kiv []\n#do [n: 2]\nprint #either n = 2 ["two"]["other"]\n' >directives.kiv

# With no display a dialog answers none at once, as a cancelled one does,
# and what was printed before it is written out.
for request in request-file request-dir request-font; do
  printf 'Kiv []\nprint "before"\nr: %s\nprint ["after" mold r]\n' "$request" >dialog.kiv
  expect "$request answers none at once without a display" 0 $'before\nafter none' "" -- dialog.kiv
  # What was printed before it, lost on a full device, is no success.
  timeout 60 "$kiv" dialog.kiv </dev/null >/dev/full 2>"$dir/err"
  actual_status=$?
  [[ $actual_status == 254 && "$(head -2 "$dir/err")" == $'*** Access Error: write error: "No space left on device"\n*** Where: '"$request" ]] && passes=$((passes + 1)) || {
    echo "FAILED: $request after output lost on a full device: status $actual_status, stderr $(cat "$dir/err")"
    failures=$((failures + 1)); }
done

# A script runs without banner and ends the process with 0.
expect "a script runs and ends" 0 "hello" "" -- hello.kiv
expect "no arguments: banner, prompt, end of input ends with 0" 0 "$banner"$'\n>> ' "" --
expect "lines from standard input" 0 "$banner"$'\n>> == 3\n>> ' $'1 + 2\n' --
# The script's arguments: the block and the raw text keep what follows it.
expect "the script's arguments" 0 $'args: ["a" "b c"] {a "b c"}\nscript: %sub/args.kiv' "" -- sub/args.kiv a "b c"
expect "no arguments after the script" 0 $'args: [] ""\nscript: %sub/args.kiv' "" -- sub/args.kiv
# The script's directory becomes the active one.
expect "the script's directory is the active one" 0 "%$dir/sub/" "" -- sub/where.kiv
# quit and its alias q end the console; quit/return gives the status.
expect "q ends the console" 0 "$banner"$'\n>> ' $'q\nprint "not here"\n' --
expect "quit/return at the prompt" 5 "$banner"$'\n>> ' $'quit/return 5\n' --
# Switches: --catch stays at the prompt without banner; others are skipped
# and leave with the script name; after a lone -- the next argument is the
# script even when it begins with --.
expect "--catch keeps the prompt after the script" 0 $'hello\n>> == 2\n>> ' $'1 + 1\n' -- --catch hello.kiv
expect "an unknown switch is skipped" 0 $'args: ["x"] "x"\nscript: %sub/args.kiv' "" -- --frob sub/args.kiv x
expect "--catch and an unknown switch" 0 $'args: [] ""\nscript: %sub/args.kiv\n>> ' "" -- --frob --catch sub/args.kiv
expect "after -- a name beginning with -- is the script" 0 "odd" "" -- -- --odd/s.kiv
expect "a script in a folder with a space" 0 "in a spaced folder" "" -- "with space/s.kiv"
# Scripts that cannot run: the process ends with 254, the message on
# standard error.
math_error=$'*** Math Error: attempt to divide by zero\n*** Where: /\n*** Near : 1 / 0 print "after"\n*** Files: [%'"$dir/error.kiv]"
want_err="*** Error: Kiv header not found!" expect "no header" 254 "" "" -- noheader.kiv
want_err="*** Error: contains Kiv/System code which requires compilation!" expect "a Kiv/System header" 254 "" "" -- system.kiv
want_err=$'*** Syntax Error: (line 2) invalid string at "unclosed [\n*** Where: ???\n*** Near : none' \
  expect "a script that does not load" 254 "" "" -- badload.kiv
want_err="$math_error" expect "a script's error ends the process with 254" 254 "before" "" -- error.kiv
expect "quit/return sets the status" 3 "" "" -- status.kiv
expect "directives are expanded" 0 "two" "" -- directives.kiv
expect "ask reads standard input, none at its end" 0 $'? read: line\n? then: none' $'line\n' -- ask.kiv
# Input that cannot be read is no end of it: the console ends on the error.
actual_out=$(timeout 60 "$kiv" <"$dir" 2>"$dir/err")
actual_status=$?
[[ $actual_status == 254 && "$actual_out" == "$banner"$'\n>> ' && "$(head -1 "$dir/err")" == '*** Access Error: read error: "Is a directory"' ]] && passes=$((passes + 1)) || {
  echo "FAILED: a directory as the console's input: status $actual_status, stdout $actual_out, stderr $(cat "$dir/err")"
  failures=$((failures + 1)); }
# A script that cannot be read: the error, and a directory that cannot be
# entered, on standard error, and the process ends with 254; with --catch
# both are printed and the interactive loop follows.
missing="$(printf '*** Access Error: cannot open: %%missing/s.kiv\n*** Where: ???\n*** Near : none\n*** Access Error: cannot open: %%%s/missing/\n*** Where: ???\n*** Near : none' "$dir")"
want_err="$missing" expect "a missing script in a missing folder" 254 "" "" -- missing/s.kiv
expect "--catch: a missing script, then the loop" 0 "$missing"$'\n'"$banner"$'\n>> ' "" -- --catch missing/s.kiv

# A script that is no regular file is refused before it is read (a device
# may never end); kiv then ends as for an unreadable script.
want_err=$'*** Access Error: cannot open: %/dev/zero (not a regular file)\n*** Where: ???\n*** Near : none' \
  expect "a device is not a script" 254 "" "" -- /dev/zero
# Arguments are decoded as file names: a Latin-1 script name and an
# argument that is not UTF-8 reach the script, the bad byte as its escape.
printf 'Kiv []\nprint [length? system/options/args  to integer! pick first system/options/args 2]\n' >"$(printf 'caf\xe9.kiv')"
expect "a Latin-1 script name, an argument that is not UTF-8" 0 "1 56575" "" -- "$(printf 'caf\xe9.kiv')" "$(printf 'a\xff')"

# Under Qt's offscreen platform, where no window can be seen or typed into,
# the console stays in the terminal: a script that prints or fails ends.
export QT_QPA_PLATFORM=offscreen
expect "offscreen: a printing script ends" 0 "hello" "" -- hello.kiv
want_err="$math_error" expect "offscreen: a failing script ends with 254" 254 "before" "" -- error.kiv
expect "offscreen: lines from standard input" 0 "$banner"$'\n>> == 3\n>> ' $'1 + 2\n' --
unset QT_QPA_PLATFORM

echo "$passes passed, $failures failed"
[[ $failures -eq 0 ]]
