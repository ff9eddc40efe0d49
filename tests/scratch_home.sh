# Sourced by the tests that run kiv-run and kiv (their two arguments) in a
# scratch directory of their own, which is also HOME, removed at the end:
# sets kiv_run, kiv and dir, enters dir, and starts the counters failures
# and passes.
kiv_run="$1"
kiv="$2"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
export HOME="$dir"
failures=0
passes=0
