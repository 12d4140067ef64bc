#!/usr/bin/env bash
# The long form of the soak and crash tests: 8 processes x RECLIB_SOAK_OPS (default 10000) mixed
# operations on one shared table, memo file, NDX and NTX, then the crash and sweep tests repeated.
# Usage: tools/soak.sh [build-dir]   (the build must have the test_reclib_faults target built)
set -euo pipefail
build=${1:-build}
ops=${RECLIB_SOAK_OPS:-10000}
bin="$build/bin/test_reclib_faults"
[ -x "$bin" ] || { echo "build $bin first: cmake --build $build --target test_reclib_faults" >&2; exit 2; }
echo "== soak: 8 processes x $ops operations"
start=$(date +%s)
RECLIB_SOAK_OPS=$ops "$bin" --gtest_filter='Soak.*' --gtest_brief=1
echo "soak took $(( $(date +%s) - start )) s"
echo "== crash tests, ${RECLIB_CRASH_REPEAT:-10} rounds"
"$bin" --gtest_filter='*Crash*' --gtest_repeat="${RECLIB_CRASH_REPEAT:-10}" --gtest_brief=1
