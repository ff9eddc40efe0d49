#!/usr/bin/env bash
# How the cost of long drawing and rich-text inputs grows: each workload at
# size N and 2N in kiv on Qt's offscreen platform, paired runs alternating,
# the median seconds of each, their ratio (about 2 when the cost grows
# linearly, 4 when with the square) and the peak resident memory of the 2N
# runs. Workloads: clip chains of one mode (xor, exclude, union) and of
# different triangles xor-ed, rtd-layout of N styled segments, and a
# rich-text face of N one-character ranges shown.
# Usage: bench/gui_scaling.sh [-r RUNS] [N]   (default 5 runs, N 2000)
set -euo pipefail
source "$(dirname "$0")/common.sh"
export LC_ALL=C
runs=5
read_runs_option '9,9p' "$@"
shift $((OPTIND - 1))
n=${1:-2000}
find_kiv
script=$(realpath bench/gui_scaling.kiv)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# One run: its seconds on standard output, its peak memory (KB) in $tmp/mem.
one() {
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen /usr/bin/time -f %M -o "$tmp/mem" \
    timeout 600 "$kiv" "$script" "$1" "$2" </dev/null | tail -1
}

printf '%-14s %8s %12s %12s %7s %10s\n' workload N "s at N" "s at 2N" ratio "peak MB"
for work in clip-xor clip-exclude clip-union clip-shapes rtd-layout rich-face; do
  : >"$tmp/a"
  : >"$tmp/b"
  : >"$tmp/m"
  for ((r = 0; r < runs; r++)); do
    one "$work" "$n" >>"$tmp/a"
    one "$work" $((2 * n)) >>"$tmp/b"
    cat "$tmp/mem" >>"$tmp/m"
  done
  a=$(median <"$tmp/a")
  b=$(median <"$tmp/b")
  m=$(sort -g "$tmp/m" | tail -1)
  awk -v w="$work" -v n="$n" -v a="$a" -v b="$b" -v m="$m" \
    'BEGIN {printf "%-14s %8d %12.4f %12.4f %7.2f %10.1f\n", w, n, a, b, (a > 0 ? b / a : 0), m / 1024}'
done
