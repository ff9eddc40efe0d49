#!/usr/bin/env bash
# How the cost of replace/all and of the CSV and JSON codecs grows with
# their input: each workload at size N and 4N in kiv-run, paired runs
# alternating, the median seconds of each and their ratio (about 4 when the
# cost grows linearly, 16 when with the square). Workloads: replace/all with
# a value of another length on a string, a binary, a block, by a bitset rule
# and deep in a block (N matches); load-csv of a quoted field of N doubled
# quotes with /trim, as the header line of /header/as-records and with a
# string delimiter; to-csv of a row holding a non-string and a field of N
# quotes; to-json of data with a date 250 levels down (N strings in all);
# load-json of N/8 records, compact and pretty-printed.
# Usage: bench/linear_scaling.sh [-r RUNS] [N]   (default 3 runs, N 100000)
set -euo pipefail
source "$(dirname "$0")/common.sh"
export LC_ALL=C
runs=3
read_runs_option '12,12p' "$@"
shift $((OPTIND - 1))
n=${1:-100000}
find_kiv_run
script=$(realpath bench/linear_scaling.kiv)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

one() { timeout 600 "$kiv_run" "$script" "$1" "$2" </dev/null | tail -1; }

printf '%-18s %8s %12s %12s %7s\n' workload N "s at N" "s at 4N" ratio
for work in replace-string replace-binary replace-block replace-parse replace-deep \
  csv-trim csv-header csv-string-delim csv-write json-deep-date json-compact json-pretty; do
  : >"$tmp/a"
  : >"$tmp/b"
  for ((r = 0; r < runs; r++)); do
    one "$work" "$n" >>"$tmp/a"
    one "$work" $((4 * n)) >>"$tmp/b"
  done
  a=$(median <"$tmp/a")
  b=$(median <"$tmp/b")
  awk -v w="$work" -v n="$n" -v a="$a" -v b="$b" \
    'BEGIN {printf "%-18s %8d %12.4f %12.4f %7.2f\n", w, n, a, b, (a > 0 ? b / a : 0)}'
done
