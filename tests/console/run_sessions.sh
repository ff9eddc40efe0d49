#!/usr/bin/env bash
# Console sessions: each NAME.in of a folder is fed as standard input to kiv
# (no arguments: the interactive loop over standard input, 80x24 columns and
# rows), in a new empty directory, and what kiv writes is compared with
# NAME.out (standard output) and NAME.err (standard error; empty when there
# is no such file); the exit status must be 0. In NAME.in, <ESC> stands for
# the escape character; in the output the directory's path reads <DIR>.
# With --update the files are written instead. In place of FOLDER one NAME.in
# runs that session alone (the torture leg runs each session as a test of its
# own, so that no single test runs long).
# usage: run_sessions.sh KIV FOLDER|SESSION.in [--update]
set -u
kiv="$1"
folder="$2"
update="${3:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
if [[ -f "$folder" ]]; then inputs=("$folder"); else inputs=("$folder"/*.in); fi
for input in "${inputs[@]}"; do
  base="${input%.in}"
  rm -rf "$work/dir" && mkdir "$work/dir"
  sed 's/<ESC>/\x1b/g' "$input" >"$work/in"
  (cd "$work/dir" && HOME="$work/dir" COLUMNS=80 LINES=24 "$kiv" <"$work/in" >"$work/out" 2>"$work/err")
  status=$?
  sed -i "s|$work/dir|<DIR>|g" "$work/out" "$work/err"
  if [[ "$update" == "--update" ]]; then
    cp "$work/out" "$base.out"
    if [[ -s "$work/err" ]]; then cp "$work/err" "$base.err"; else rm -f "$base.err"; fi
    continue
  fi
  expected_err=/dev/null
  [[ -f "$base.err" ]] && expected_err="$base.err"
  if [[ $status -ne 0 ]]; then
    echo "FAILED: $input (exit status $status)"
    failures=$((failures + 1))
  elif ! cmp -s "$work/out" "$base.out"; then
    echo "FAILED: $input (standard output)"
    diff "$base.out" "$work/out" | head -40
    failures=$((failures + 1))
  elif ! cmp -s "$work/err" "$expected_err"; then
    echo "FAILED: $input (standard error)"
    diff "$expected_err" "$work/err" | head -40
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
done
echo "$passes passed, $failures failed"
[[ $failures -eq 0 ]]
