#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# a while (default 60 seconds; FUZZ_SECONDS=N to change, one target name as
# an argument to run only that one). Corpora are kept in build-fuzz/corpus/;
# tools/fuzz/seeds/TARGET/, when there is one, is read as a second corpus
# (inputs that found faults). A finding stops the run with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-packages.sh clang libclang-rt-14-dev cmake ninja-build
build=build-fuzz
CXX=clang++ cmake -S tools/fuzz -B "$build" -G Ninja >/dev/null
cmake --build "$build"
# Qt and fontconfig keep caches for the life of the process (fuzz-draw looks
# fonts up by name); libFuzzer's leak check must not count them.
export LSAN_OPTIONS="suppressions=$PWD/tests/draw/draw_lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
targets=("${@:-fuzz-inflate fuzz-blockcomp fuzz-debase fuzz-kivbin fuzz-draw}")
for t in ${targets[@]}; do
  mkdir -p "$build/corpus/$t"
  echo "== $t"
  seeds=()
  [[ -d tools/fuzz/seeds/$t ]] && seeds=("tools/fuzz/seeds/$t")
  "$build/$t" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=65536 -rss_limit_mb=2048 \
    "$build/corpus/$t" "${seeds[@]}"
done
