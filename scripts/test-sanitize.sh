#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/
# (or $KIV_SANITIZE_BUILD_DIR) and runs the whole ctest suite there, the
# collector torture leg included. Undefined behaviour stops the test that hits
# it, so any report fails the run. Extra arguments go to ctest (e.g. -L torture).
set -euo pipefail
cd "$(dirname "$0")/.."

# An unoptimised build: under the sanitizers it compiles in a third of the
# CPU time of the optimised one, and assertions stay on. A sanitizer build
# checks the runtime's invariants too (KIV_CHECKS, on by default here).
# The torture leg collects every 31 allocations here instead of every 7: each
# collection costs several times more under the sanitizers, and the optimised
# leg has already run every case at the short interval.
# The unit tests run in nine processes rather than one per test: a process's
# start-up under the sanitizers costs about a second. (With eight, one
# process's end made the leak checker's own thread fault while it read the
# main thread's thread-local storage, a fault of the checker that depends on
# which tests share a process; no test reported anything.)
# UBSan's check of float-to-integer conversions that overflow is not part of
# -fsanitize=undefined: it is asked for here.
export KIV_CMAKE_ARGS="-DKIV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DKIV_TORTURE_INTERVAL=${KIV_SANITIZE_TORTURE_INTERVAL:-31} -DKIV_UNIT_TEST_SHARDS=${KIV_SANITIZE_UNIT_SHARDS:-9} -DCMAKE_CXX_FLAGS=-fsanitize=float-cast-overflow ${KIV_CMAKE_ARGS:-}"
export KIV_BUILD_DIR="${KIV_SANITIZE_BUILD_DIR:-build-asan}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The leak checker's record of dynamic thread-local storage, made by its
# __tls_get_addr interceptor, can be wrong under this C library: its thread
# then faulted at a process's end reading the main thread's blocks, in view
# tables that depend on which bodies the evaluator compiles. With the
# interceptor off the checker scans threads' static storage and the heap,
# which hold the dynamic blocks too.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:intercept_tls_get_addr=0}"

scripts/build.sh
cd "$KIV_BUILD_DIR"
# The view, console and drawing programs boot both start-up phases, which
# under torture and the sanitizers costs most of a minute a table: their
# torture legs run in the optimised suite only, and here without torture.
# The desktop console test (a window manager, screenshots, 150 pastes timed
# against the caret's blink) checks what a person sees, not memory: it runs
# in the optimised suite, where its waits mean what they say.
ctest --output-on-failure -j "$(nproc)" -E '^((view-cases|gui-cases|draw-tests|console-sessions).*-gc-torture|qt-desktop-console)$' "$@"
