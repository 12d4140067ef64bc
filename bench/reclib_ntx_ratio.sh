#!/usr/bin/env bash
# Runs the NTX benchmarks and prints the build / std::sort ratio (CPU time) for each key kind.
# Usage: bench/reclib_ntx_ratio.sh BUILD_DIR   (a build configured with -DSUITE_BENCH=ON)
set -euo pipefail
exec bash "$(dirname "$0")/reclib_ndx_ratio.sh" "${1:-build-bench}" bench_reclib_ntx
