#!/usr/bin/env bash
# The time to draw 10,000 shapes (boxes and circles, filled and outlined)
# into a 1000x1000 image with the draw dialect, next to a plain QPainter
# loop painting the same shapes. Usage: bench/draw_bench.sh [RUNS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench="${KIV_BUILD_DIR:-build}/bench/kiv-draw-bench"
[ -x "$bench" ] || { echo "no $bench: build first" >&2; exit 2; }
QT_QPA_PLATFORM=offscreen "$bench" "${1:-11}"
