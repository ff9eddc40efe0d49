#!/usr/bin/env bash
# Instructions a call when many hot functions are called in turn: N
# functions of one shape (`func [x] [either x < 2 [x] [x - 1 + (x * 2)]]`),
# each with a body of its own, called in turn by bench/hot_functions.kiv.
# Runs it under callgrind with 2 and 6 rounds of 3,000 calls and divides the
# difference of the totals by the 12,000 calls between them (each body is
# compiled within the first two rounds, so the difference is of compiled
# calls only). The cost a call should not grow with N.
# Usage: bench/hot_functions.sh [N...]   (default 10 100 300; each a divisor of 3000)
# Environment: KIV_BUILD_DIR (default build), KIV_RUN (a kiv-run to measure
# as it is).
set -euo pipefail
source "$(dirname "$0")/common.sh"
export LC_ALL=C
(($#)) || set -- 10 100 300
for n in "$@"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] && ((3000 % n == 0)) || usage '9,9p'
done
if [ -n "${KIV_RUN:-}" ]; then kiv_run=$KIV_RUN; else find_kiv_run; fi
command -v valgrind >/dev/null || { echo "no valgrind: install it" >&2; exit 2; }
script=$(realpath bench/hot_functions.kiv)

# Instructions of one run: total N ROUNDS.
total() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$kiv_run" "$script" "$1" "$2" 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p'
}

printf '%8s %18s\n' N "instructions/call"
for n in "$@"; do
  a=$(total "$n" 2)
  b=$(total "$n" 6)
  awk -v n="$n" -v a="$a" -v b="$b" 'BEGIN {printf "%8d %18.1f\n", n, (b - a) / 12000}'
done
