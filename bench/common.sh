# Sourced by the benchmark scripts after `set`: moves to the repository's
# root and gives them their shared pieces.

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Prints the usage lines (a sed range such as '8,9p') of the calling script's
# header comment on standard error and exits 2.
usage() { sed -n "$1" "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

# Sets kiv_run to the absolute path of kiv-run in $KIV_BUILD_DIR (default
# build), or exits 2 when it is not built.
find_kiv_run() {
  kiv_run="${KIV_BUILD_DIR:-build}/kiv-run"
  [ -x "$kiv_run" ] || { echo "no $kiv_run: build first" >&2; exit 2; }
  kiv_run=$(realpath "$kiv_run")
}

# Reads the one option -r RUNS (paired runs) into runs, keeping the caller's
# default; a bad option or count shows the usage lines $1 and exits 2. The
# caller then shifts its arguments by $((OPTIND - 1)).
read_runs_option() {
  local lines=$1 opt
  shift
  OPTIND=1
  while getopts r:h opt; do
    case $opt in
      r) runs=$OPTARG ;;
      *) usage "$lines" ;;
    esac
  done
  [[ $runs =~ ^[1-9][0-9]*$ ]] || usage "$lines"
}

# Reads the options -n LAUNCHES (launches a sample) and -r SAMPLES into
# launches and samples, keeping the caller's defaults; a bad option shows the
# usage lines $1 and exits 2.
read_launch_options() {
  local lines=$1 opt
  shift
  OPTIND=1
  while getopts n:r:h opt; do
    case $opt in
      n) launches=$OPTARG ;;
      r) samples=$OPTARG ;;
      *) usage "$lines" ;;
    esac
  done
}

# Sets kiv to the absolute path of the console kiv in $KIV_BUILD_DIR (default
# build), or exits 2 when it is not built.
find_kiv() {
  kiv="${KIV_BUILD_DIR:-build}/kiv"
  [ -x "$kiv" ] || { echo "no $kiv: build first" >&2; exit 2; }
  kiv=$(realpath "$kiv")
}

# Sets python to the Python interpreter itself, not a launcher script in
# front of it (whose own start-up would be timed too), or exits 1.
find_python() {
  python=$(python3 -c 'import sys; print(sys.executable)') || { echo "python3 is missing" >&2; exit 1; }
}

# Installs GNU time when it is missing (it reads the peak memory and the CPU
# time of a run). $1 is what to do without it: "exit" stops the script,
# anything else is printed as a warning.
need_gnu_time() {
  [ -x /usr/bin/time ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  { $sudo apt-get install -y -qq time; } >/dev/null 2>&1 && return 0
  if [ "$1" = exit ]; then
    echo "GNU time is missing" >&2
    exit 1
  fi
  echo "GNU time is missing: $1" >&2
}

# Sets kiv to the kiv-run to time: $KIV_RUN as it is, else the one the normal
# build makes or brings up to date (its log in $1); empty when the build
# failed, with the log's last lines on standard error.
build_kiv_run() {
  kiv=""
  if [ -n "${KIV_RUN:-}" ]; then
    kiv=$KIV_RUN
  elif scripts/build.sh >"$1" 2>&1; then
    [ -x "${KIV_BUILD_DIR:-build}/kiv-run" ] && kiv=${KIV_BUILD_DIR:-build}/kiv-run
  else
    echo "the build failed (last lines below); the Kiv column shows n/a" >&2
    tail -n 15 "$1" >&2
  fi
}

# Median of $runs runs of the command: "wall cpu" in seconds, cpu being user
# plus system time (steadier than wall time on a busy machine). Needs GNU
# time and a scratch directory in $dir.
median_time() {
  local samples=()
  for _ in $(seq 1 "$runs"); do
    /usr/bin/time -f '%e %U %S' -o "$dir/time" "$@" > /dev/null
    samples+=("$(awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$dir/time")")
  done
  printf '%s\n' "${samples[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p"
}

# Median time of one launch of the command (standard input empty), in
# milliseconds: wall time and CPU time (user + system, steadier on a busy
# machine), as "WALL CPU". Each of $samples samples is $launches launches in
# a row; needs $python (find_python).
measure_launch() {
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

# One row of a start-up table: ratio_row WIDTH NAME "WALL CPU", with the
# ratios to $python_row ("WALL CPU" of python3 -c pass).
ratio_row() {
  local width=$1 name=$2
  set -- $3
  awk -v width="$width" -v name="$name" -v w="$1" -v c="$2" -v pw="${python_row% *}" -v pc="${python_row#* }" 'BEGIN {
    rw = (w + 0 > 0 && pw + 0 > 0) ? sprintf("%.2f", w / pw) : "n/a"
    rc = (c + 0 > 0 && pc + 0 > 0) ? sprintf("%.2f", c / pc) : "n/a"
    printf "%-" width "s %9s %9s %12s %12s\n", name, w, c, rw, rc }'
}
