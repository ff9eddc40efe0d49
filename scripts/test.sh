#!/usr/bin/env bash
# Builds, then runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
# CI builds stop on any compiler warning, and keep line tables only as
# debug information (-g1: backtraces and sanitizer reports still name file
# and line): full debug information costs about 40% more compile time.
case "${CI:-}" in
  "" | 0 | false) ;;
  *) export KIV_CMAKE_ARGS="-DKIV_WERROR=ON -DKIV_LINE_TABLES=ON ${KIV_CMAKE_ARGS:-}" ;;
esac
scripts/build.sh
build_dir="${KIV_BUILD_DIR:-build}"
(cd "$build_dir" && ctest --output-on-failure -j "$(nproc)" "$@")
# CI runs the whole suite once more under AddressSanitizer and UBSan, then
# each fuzz target of the byte decoders for a few seconds, then a few hundred
# random Kiv programs through the sanitizer build of kiv-run (a fresh seed
# each run; a fault prints the program, shrunk, with its seed), and random
# function bodies run both by the compiled form and by the plain walk, whose
# outputs must agree.
case "${CI:-}" in
  "" | 0 | false) ;;
  *)
    # On a small machine the sanitizer leg leaves out the collector-torture
    # twins (the first leg ran them all) to keep CI inside its time.
    sanitize_args=()
    if [ "$(nproc)" -lt 4 ]; then sanitize_args=(-LE torture); fi
    scripts/test-sanitize.sh "${sanitize_args[@]}" "$@"
    FUZZ_SECONDS="${FUZZ_SECONDS:-10}" tools/fuzz/run.sh
    python3 tools/fuzz_kiv/run.py --kiv "${KIV_SANITIZE_BUILD_DIR:-build-asan}/kiv-run" \
      -n "${FUZZ_KIV_PROGRAMS:-120}" -j 2 --out build-asan-fuzz-kiv
    python3 tools/fuzz_kiv/compiled_walk.py --kiv "$build_dir/kiv-run" \
      -n "${COMPILED_WALK_PROGRAMS:-400}" -j 2 --out build-compiled-walk
    ;;
esac
