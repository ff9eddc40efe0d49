#!/usr/bin/env bash
# The console's terminal over the recording window system: the time per
# printed line (10,000 lines into a buffer that holds them all, and into the
# ring of 1,000), per full repaint of the console face with 10,000 lines
# held, and per page scrolled with its repaint. Medians of RUNS runs.
# Usage: bench/terminal_bench.sh [RUNS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench="${KIV_BUILD_DIR:-build}/bench/kiv-terminal-bench"
[ -x "$bench" ] || { echo "no $bench: build first" >&2; exit 2; }
"$bench" bench/terminal_bench.kiv "${1:-5}"
