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
