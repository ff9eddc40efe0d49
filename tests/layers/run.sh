#!/usr/bin/env bash
# The layer check on a small tree (fixture/) with two includes that point up
# a layer, a view file that reaches the Qt back-end past the seam and the
# seam reaching the recording back-end: the check must name exactly those
# (expected.txt), pass every include that points down, and fail.
set -u
here=$(cd "$(dirname "$0")" && pwd)
out=$(python3 "$1" "$here/fixture")
status=$?
diff <(printf '%s\n' "$out") "$here/expected.txt" || exit 1
if [[ $status != 1 ]]; then
  echo "exit status $status, expected 1"
  exit 1
fi
