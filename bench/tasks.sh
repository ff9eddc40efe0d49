#!/usr/bin/env bash
# Real tasks next to Python 3 on this machine: JSON decode and encode of a
# 24 MB document, a CSV table read into records and written back, a log
# parsed line by line, a word count. The documents are made once by
# bench/tasks_data.py (same seed, same files); each task's Kiv and Python
# programs (bench/task_NAME.kiv and .py) print one checksum line and the
# seconds of the timed step, and are run in pairs, Python then Kiv. Prints
# for each the median of those seconds, the ratio Kiv/Python and the peak
# resident memory of the runs; a Kiv run that fails, times out or prints
# another checksum shows n/a.
#
# Usage: bench/tasks.sh [-r RUNS] [TASK...]
#   -r RUNS   paired runs per task (default 5)
#   TASK      names such as json_decode (default: every task)
# Environment: KIV_BUILD_DIR (default build), KIV_RUN (a kiv-run to time as
# it is, no build), KIV_BENCH_TIMEOUT (seconds per Kiv run, default 300),
# KIV_RESOLVED (passed on to kiv-run: 0 runs Kiv code by the plain walk).
set -uo pipefail
source "$(dirname "$0")/common.sh"
export LC_ALL=C

runs=5
read_runs_option '12,18p' "$@"
shift $((OPTIND - 1))

# Each task and the document it reads.
declare -A input=([json_decode]=doc.json [json_encode]=doc.json [csv_read]=table.csv [csv_write]=table.csv
  [log_parse]=app.log [word_count]=words.txt)
all_tasks=(json_decode json_encode csv_read csv_write log_parse word_count)
tasks=("${all_tasks[@]}")
(($#)) && tasks=("$@")
for t in "${tasks[@]}"; do
  [ -n "${input[$t]:-}" ] && [ -f "bench/task_$t.kiv" ] && [ -f "bench/task_$t.py" ] ||
    { echo "no such task: $t" >&2; exit 2; }
done
kiv_timeout=${KIV_BENCH_TIMEOUT:-300}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

find_python
need_gnu_time exit

build_kiv_run "$tmp/build.log"

"$python" bench/tasks_data.py "$tmp" || { echo "the documents could not be made" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); printf "%.3f\n", NR % 2 ? v[m] : (v[m] + v[m + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# run LANG TASK OUT: one run; sets status, secs (the seconds it printed) and
# kib (its peak resident memory).
run() {
  local file=bench/task_$2.$1 doc=$tmp/${input[$2]}
  local c
  case $1 in
    py) c=("$python" "$file" "$doc") ;;
    kiv) c=(timeout "$kiv_timeout" "$kiv" "$file" "$doc") ;;
  esac
  /usr/bin/time -f %M -o "$tmp/rss" "${c[@]}" >"$3" 2>"$3.err"
  status=$?
  secs=$(awk '$1 == "time" { print $2 }' "$3")
  kib=$(tail -n 1 "$tmp/rss")
  [ -n "$secs" ] || status=${status/#0/1}
}

echo "Kiv tasks: median seconds of the timed step over $runs paired runs"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "python: $("$python" --version 2>&1) ($python)"
echo "kiv:    ${kiv:-not built} (commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown))"
echo
fmt='%-12s %9s %9s %8s %8s %8s  %s\n'
printf "$fmt" task python kiv kiv/py py-MiB kiv-MiB check
bad=0
for t in "${tasks[@]}"; do
  py_times=() kiv_times=() py_peak=0 kiv_peak=0 check=ok kiv_ok=1
  [ -n "$kiv" ] || { kiv_ok=0; check="no kiv-run"; }
  for ((r = 0; r < runs; r++)); do
    run py "$t" "$tmp/$t.py.out"
    if ((status != 0)); then check="python failed"; bad=1; break; fi
    py_times+=("$secs"); ((kib > py_peak)) && py_peak=$kib
    ((kiv_ok)) || continue
    run kiv "$t" "$tmp/$t.kiv.out"
    if ((status != 0)); then
      kiv_ok=0; check="kiv failed (status $status): $(head -c 80 "$tmp/$t.kiv.out.err" | tr '\n' ' ')"; continue
    fi
    if [ "$(head -n 1 "$tmp/$t.kiv.out")" != "$(head -n 1 "$tmp/$t.py.out")" ]; then
      kiv_ok=0; check="kiv printed '$(head -n 1 "$tmp/$t.kiv.out")', python '$(head -n 1 "$tmp/$t.py.out")'"; continue
    fi
    kiv_times+=("$secs"); ((kib > kiv_peak)) && kiv_peak=$kib
  done
  py=n/a kv=n/a kpy=n/a
  ((${#py_times[@]})) && py=$(median "${py_times[@]}")
  ((kiv_ok && ${#kiv_times[@]})) && kv=$(median "${kiv_times[@]}")
  [ "$kv" != n/a ] && [ "$py" != n/a ] && kpy=$(ratio "$kv" "$py")
  mib() { awk -v k="$1" 'BEGIN { if (k > 0) printf "%.1f", k / 1024; else print "n/a" }'; }
  printf "$fmt" "$t" "$py" "$kv" "$kpy" "$(mib "$py_peak")" "$(mib "$kiv_peak")" "$check"
done
exit "$bad"
