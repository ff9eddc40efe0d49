#!/usr/bin/env bash
# base-58 encoding and decoding of random bytes through kiv-run (enbase and
# debase with /base 58), at a few sizes. Each line gives the median of RUNS
# runs, wall and cpu seconds, less a run that only makes the bytes.
#
# Usage: bench/base58.sh [-r RUNS] [KILOBYTES...]   (default 100 200 500)
# Environment: KIV_BUILD_DIR (default build).
set -euo pipefail
source "$(dirname "$0")/common.sh"
export LC_ALL=C
runs=3
read_runs_option '6,7p' "$@"
shift $((OPTIND - 1))
sizes=("${@:-100 200 500}")
find_kiv_run
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

make_bytes='b: make binary! n random/seed 1 loop n [append b random 255]'
printf '%-10s %10s %10s %10s %10s\n' "KB" "enc wall" "enc cpu" "dec wall" "dec cpu"
for kb in ${sizes[@]}; do
  n=$((kb * 1024))
  base=$(median_time "$kiv_run" --eval "n: $n $make_bytes")
  enc=$(median_time "$kiv_run" --eval "n: $n $make_bytes t: enbase/base b 58")
  dec=$(median_time "$kiv_run" --eval "n: $n $make_bytes t: enbase/base b 58 c: debase/base t 58 if c <> b [quit/return 1]")
  awk -v kb="$kb" -v b="$base" -v e="$enc" -v d="$dec" 'BEGIN {
    split(b, B, " "); split(e, E, " "); split(d, D, " ")
    printf "%-10s %10.3f %10.3f %10.3f %10.3f\n", kb, E[1] - B[1], E[2] - B[2], D[1] - E[1], D[2] - E[2] }'
done
