#!/usr/bin/env bash
# Typing in the console window: kiv on Qt's offscreen platform, keys queued
# to its console face and read by its input loop, each key repainting the
# face; the time per key with an empty console and with 10,000 lines of
# output held. Medians of RUNS runs (default 5), in a scratch home directory.
# Usage: bench/console_typing.sh [RUNS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
kiv="${KIV_BUILD_DIR:-build}/kiv"
[ -x "$kiv" ] || { echo "no $kiv: build first" >&2; exit 2; }
kiv=$(realpath "$kiv")
script=$(realpath bench/console_typing.kiv)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
(cd "$home" && HOME="$home" QT_QPA_PLATFORM=offscreen "$kiv" "$script" "${1:-5}" >/dev/null)
cat "$home/console-typing.txt"
