#!/usr/bin/env bash
# One script, every way into it: kiv-run FILE, kiv-run - (standard input),
# kiv FILE, kiv --catch FILE and do/args of the file. Each finds the header
# (text before it passed over), expands the directives and gives the script
# the same system/script: its header, its path (the working directory) and
# its arguments. A script without a header, or with Kiv/System code, never
# runs, whichever way it comes in.
set -u
source "$(dirname "$0")/scratch_home.sh" "$@"

printf '#!/usr/bin/env kiv-run\nKiv [Title: "Entry" Version: 1.2.3]\n#if true [print "directive"]\nprint system/script/header/title\nprint system/script/header/version\nprint mold system/script/path\nprint system/script/path = what-dir\nprint mold system/script/args\n' >entry.kiv
printf 'print "ran"\n' >none.kiv
printf 'Kiv/System []\nprint "ran"\n' >system.kiv

expected=$'directive\nEntry\n1.2.3\n%'"$dir/"$'\ntrue\n{a "b c"}'

# run WAY SCRIPT: the script run that way with the arguments a and "b c";
# its standard output, then its status on the last line.
run() {
  local way="$1" script="$2"
  case "$way" in
    kiv-run-file) "$kiv_run" "$script" a "b c" </dev/null ;;
    kiv-run-stdin) "$kiv_run" - a "b c" <"$script" ;;
    kiv-file) "$kiv" "$script" a "b c" </dev/null ;;
    kiv-catch) "$kiv" --catch "$script" a "b c" </dev/null ;;
    do-args) "$kiv_run" --eval "do/args %$script {a \"b c\"}" </dev/null ;;
  esac 2>"$dir/err"
  echo "status $?"
}

# expect_run WAY SCRIPT OUTPUT WHAT: run that way, the script prints OUTPUT
# and ends with status 0; the console with --catch then prompts.
expect_run() {
  local actual want="$3"$'\nstatus 0'
  actual=$(run "$1" "$2")
  [[ "$1" == kiv-catch ]] && want="$3"$'\n>> status 0'
  if [[ "$actual" != "$want" ]]; then
    echo "FAILED: $1 $4"
    echo "  got: $actual"
    echo "  stderr: $(cat "$dir/err")"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}

# A script that gives +, pick and append values of its own: its code calls
# them, the library's (first, the runner, the console after it) keeps its
# own, and every way ends with status 0.
printf 'Kiv []\n+: func [a b] [a - b]\npick: func [s i] [-1]\nappend: func [s v] [s]\nprint [+ 3 1 first [1 2] pick [1] 1 length? append [] 1]\nprint "done"\n' >rebind.kiv

# Every way prints the same.
while read -r way; do
  expect_run "$way" entry.kiv "$expected" "runs the script with its header, directives, path and args"
  expect_run "$way" rebind.kiv $'2 1 -1 0\ndone' "runs a script that rebinds +, pick and append"
  # No header, Kiv/System code: refused, nothing of the script runs.
  for bad in none.kiv system.kiv; do
    actual=$(run "$way" "$bad")
    said="$actual$(cat "$dir/err")"
    if [[ "$said" == *ran* || ( "$said" != *"Kiv header"* && "$said" != *compilation* ) ]]; then
      echo "FAILED: $way refuses $bad"
      echo "  got: $actual"
      echo "  stderr: $(cat "$dir/err")"
      failures=$((failures + 1))
    else
      passes=$((passes + 1))
    fi
  done
done <<'EOF'
kiv-run-file
kiv-run-stdin
kiv-file
kiv-catch
do-args
EOF

# A script that cannot run is a failure, whichever way it comes in: its
# message on standard error and status 254, as an error nothing catches;
# a script that runs to its end gives 0. Only a console that stays after
# the script (--catch, here fed quit) prints the message and goes on to
# its prompt. "Missing" for kiv-run - is standard input that cannot be read.
printf 'print "before"\n' >nohdr.kiv
printf 'Kiv []\nprint "unclosed [\n' >badload.kiv
printf 'Kiv []\nprint 1\nx: [1 2\nprint 2\n' >unclosed.kiv
printf 'Kiv []\n1 / 0\n' >err.kiv
printf 'Kiv []\nprint "clean"\n' >clean.kiv

# refusal WAY SCRIPT: the script run that way, its streams in out and err.
refusal() {
  local way="$1" script="$2"
  case "$way" in
    kiv-run-file) "$kiv_run" "$script" </dev/null ;;
    kiv-run-stdin) if [[ -e "$script" ]]; then "$kiv_run" - <"$script"; else "$kiv_run" - <.; fi ;;
    kiv-file) "$kiv" "$script" </dev/null ;;
    kiv-catch) echo quit | "$kiv" --catch "$script" ;;
  esac >"$dir/out" 2>"$dir/err"
}

while read -r way script status stream message; do
  [[ -z "$way" || "$way" == "#"* ]] && continue
  refusal "$way" "$script"
  actual=$?
  other=out
  [[ "$stream" == out ]] && other=err
  if [[ "$actual" != "$status" ]] || ! grep -qF -- "$message" "$dir/$stream" || [[ -s "$dir/$other" ]]; then
    echo "FAILED: $way $script: status $actual (expected $status), \"$message\" on std$stream only"
    echo "  stdout: $(cat "$dir/out")"
    echo "  stderr: $(cat "$dir/err")"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
done <<'EOF'
# way         script       status stream message
kiv-run-file  missing.kiv  254    err    cannot open: "missing.kiv"
kiv-run-stdin missing.kiv  254    err    cannot open: "-"
kiv-file      missing.kiv  254    err    cannot open: %missing.kiv
kiv-catch     missing.kiv  0      out    cannot open: %missing.kiv
kiv-run-file  nohdr.kiv    254    err    missing a Kiv header
kiv-run-stdin nohdr.kiv    254    err    missing a Kiv header
kiv-file      nohdr.kiv    254    err    *** Error: Kiv header not found!
kiv-catch     nohdr.kiv    0      out    *** Error: Kiv header not found!
kiv-run-file  badload.kiv  254    err    invalid string at "unclosed [
kiv-run-stdin badload.kiv  254    err    invalid string at "unclosed [
kiv-file      badload.kiv  254    err    invalid string at "unclosed [
kiv-catch     badload.kiv  0      out    invalid string at "unclosed [
kiv-run-file  unclosed.kiv 254    err    *** Syntax Error: (line 3) missing ] at [1 2
kiv-run-stdin unclosed.kiv 254    err    *** Syntax Error: (line 3) missing ] at [1 2
kiv-file      unclosed.kiv 254    err    *** Syntax Error: (line 3) missing ] at [1 2
kiv-catch     unclosed.kiv 0      out    *** Syntax Error: (line 3) missing ] at [1 2
kiv-run-file  err.kiv      254    err    attempt to divide by zero
kiv-run-stdin err.kiv      254    err    attempt to divide by zero
kiv-file      err.kiv      254    err    attempt to divide by zero
kiv-catch     err.kiv      0      out    attempt to divide by zero
kiv-run-file  clean.kiv    0      out    clean
kiv-run-stdin clean.kiv    0      out    clean
kiv-file      clean.kiv    0      out    clean
kiv-catch     clean.kiv    0      out    clean
EOF

# After the script its system/script is gone again: the caller's is back.
actual=$("$kiv_run" --eval 'before: system/script do/args %entry.kiv {x} print same? before system/script' 2>&1 | tail -1)
[[ "$actual" == true ]] && passes=$((passes + 1)) || {
  echo "FAILED: system/script restored after do of a script ($actual)"; failures=$((failures + 1)); }

echo "$passes passed, $failures failed"
[[ $failures -eq 0 ]]
