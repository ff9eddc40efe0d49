#!/usr/bin/env bash
# Start-up time of the console: kiv running an empty script (both boot
# phases, the console engine's command-line rules) and kiv reaching its
# prompt and ending at the end of an empty standard input, next to kiv-run
# on the same script and `python3 -c pass`. Prints the median time of one
# launch (each sample is N launches in a row) and the ratios to Python.
#
# Usage: bench/kiv_startup.sh [-n LAUNCHES] [-r SAMPLES]
# Environment: KIV_BUILD_DIR (default build).
set -uo pipefail
source "$(dirname "$0")/common.sh"
launches=50
samples=5
while getopts n:r:h opt; do
  case $opt in
    n) launches=$OPTARG ;;
    r) samples=$OPTARG ;;
    *) usage '8,9p' ;;
  esac
done
find_kiv_run
kiv="${KIV_BUILD_DIR:-build}/kiv"
[ -x "$kiv" ] || { echo "no $kiv: build first" >&2; exit 2; }
kiv=$(realpath "$kiv")

# Median time of one launch of the command (standard input empty), in
# milliseconds: wall time and CPU time (user + system), as "WALL CPU".
measure() {
  "$python" - "$launches" "$samples" "$@" <<'PY'
import resource, statistics, subprocess, sys, time
launches, samples, cmd = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
walls, cpus = [], []
for _ in range(samples):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    for _ in range(launches):
        subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    walls.append(wall / launches * 1000)
    cpus.append(cpu / launches * 1000)
print(f"{statistics.median(walls):.2f} {statistics.median(cpus):.2f}")
PY
}

python=$(python3 -c 'import sys; print(sys.executable)') || { echo "python3 is missing" >&2; exit 1; }
kiv_script=$(measure "$kiv" bench/startup.kiv)
kiv_prompt=$(measure "$kiv")
kiv_run_script=$(measure "$kiv_run" bench/startup.kiv)
python_row=$(measure "$python" -c pass)

echo "Start-up: median ms per launch ($samples samples of $launches launches)"
printf '%-34s %9s %9s %12s %12s\n' program wall cpu "wall x py" "cpu x py"
row() {
  set -- "$1" $2
  awk -v name="$1" -v w="$2" -v c="$3" -v pw="${python_row% *}" -v pc="${python_row#* }" 'BEGIN {
    rw = (w + 0 > 0 && pw + 0 > 0) ? sprintf("%.2f", w / pw) : "n/a"
    rc = (c + 0 > 0 && pc + 0 > 0) ? sprintf("%.2f", c / pc) : "n/a"
    printf "%-34s %9s %9s %12s %12s\n", name, w, c, rw, rc }'
}
row "kiv startup.kiv" "$kiv_script"
row "kiv (prompt, empty input)" "$kiv_prompt"
row "kiv-run startup.kiv" "$kiv_run_script"
row "python3 -c pass" "$python_row"
