#!/usr/bin/env bash
# The long form of the index model harness (tests/reclib/index/depth_model_test.cpp): every test of
# every index form with RECLIB_MODEL_SCALE (default 10) times the operations, for RECLIB_MODEL_SEEDS
# (default 5) seeds from RECLIB_MODEL_SEED (default 1). A failure names the form, the seed and the
# operation it stopped at; repeat it with that seed and the test's name in --gtest_filter.
# Usage: tools/model-soak.sh [build-dir] [gtest filter]
#   (the build must have the test_reclib_index target built)
set -euo pipefail
build=${1:-build}
filter=${2:-IndexModel/*}
bin="$build/bin/test_reclib_index"
[ -x "$bin" ] || { echo "build $bin first: cmake --build $build --target test_reclib_index" >&2; exit 2; }
export RECLIB_MODEL_SCALE=${RECLIB_MODEL_SCALE:-10}
export RECLIB_MODEL_SEEDS=${RECLIB_MODEL_SEEDS:-5}
export RECLIB_MODEL_SEED=${RECLIB_MODEL_SEED:-1}
echo "== index model harness: scale $RECLIB_MODEL_SCALE, seeds $RECLIB_MODEL_SEED to $((RECLIB_MODEL_SEED + RECLIB_MODEL_SEEDS - 1)), filter $filter"
start=$(date +%s)
status=0
"$bin" --gtest_filter="$filter" --gtest_brief=1 || status=$?
echo "model harness took $(( $(date +%s) - start )) s"
exit "$status"
