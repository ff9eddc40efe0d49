#!/usr/bin/env bash
# Start-up time: kiv-run on an empty script, booting from the embedded Kivbin
# payload and from the source text (KIV_BOOT_SOURCES, the developer's path),
# next to `python3 -c pass` and `lua5.4 -e ''`. Prints the median time of one
# launch (each sample is N launches in a row) and the ratios to Python.
#
# Usage: bench/boot_payload.sh [-n LAUNCHES] [-r SAMPLES]
# Environment: KIV_BUILD_DIR (default build).
set -uo pipefail
source "$(dirname "$0")/common.sh"
launches=50
samples=5
read_launch_options '7,8p' "$@"
find_kiv_run
root=$(pwd)

find_python
payload=$(measure_launch "$kiv_run" bench/startup.kiv)
text=$(measure_launch env KIV_BOOT_SOURCES="$root" "$kiv_run" bench/startup.kiv)
python_row=$(measure_launch "$python" -c pass)
if command -v lua5.4 >/dev/null; then lua=$(measure_launch lua5.4 -e ''); else lua="n/a n/a"; fi

echo "Start-up of an empty script: median ms per launch ($samples samples of $launches launches)"
printf '%-28s %9s %9s %12s %12s\n' program wall cpu "wall x py" "cpu x py"
ratio_row 28 "kiv-run (Kivbin payload)" "$payload"
ratio_row 28 "kiv-run (source text)" "$text"
ratio_row 28 "python3 -c pass" "$python_row"
ratio_row 28 "lua5.4 -e ''" "$lua"
