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
read_launch_options '8,9p' "$@"
find_kiv_run
find_kiv

find_python
kiv_script=$(measure_launch "$kiv" bench/startup.kiv)
kiv_prompt=$(measure_launch "$kiv")
kiv_run_script=$(measure_launch "$kiv_run" bench/startup.kiv)
python_row=$(measure_launch "$python" -c pass)

echo "Start-up: median ms per launch ($samples samples of $launches launches)"
printf '%-34s %9s %9s %12s %12s\n' program wall cpu "wall x py" "cpu x py"
ratio_row 34 "kiv startup.kiv" "$kiv_script"
ratio_row 34 "kiv (prompt, empty input)" "$kiv_prompt"
ratio_row 34 "kiv-run startup.kiv" "$kiv_run_script"
ratio_row 34 "python3 -c pass" "$python_row"
