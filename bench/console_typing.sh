#!/usr/bin/env bash
# Typing in the console window: kiv under Xvfb, keys queued
# to its console face and read by its input loop, each key repainting the
# face; the time per key with an empty console, with 10,000 lines of
# output held, and with one pasted line of 50,000 and of 100,000 characters
# in view (the cost of a key should not grow with that line). Medians of
# RUNS runs (default 5), in a scratch home directory, and the peak memory
# of the whole run.
# Usage: bench/console_typing.sh [RUNS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
find_kiv
script=$(realpath bench/console_typing.kiv)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# On a private X server: under Qt's offscreen platform kiv keeps its console
# in the terminal.
command -v xvfb-run >/dev/null || { echo "no xvfb-run: install xvfb" >&2; exit 2; }
(cd "$home" && HOME="$home" xvfb-run -a -s "-screen 0 1280x1024x24" env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
  /usr/bin/time -f "%M" -o "$home/peak" \
  "$kiv" "$script" "${1:-5}" >/dev/null)
cat "$home/console-typing.txt"
echo
echo "  peak memory: $(( $(tail -n 1 "$home/peak") / 1024 )) MiB"
