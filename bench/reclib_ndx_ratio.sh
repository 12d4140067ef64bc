#!/usr/bin/env bash
# Runs the NDX benchmarks (or those named second, e.g. bench_reclib_ntx) and prints the
# build / std::sort ratio (CPU time) for each key kind.
# Usage: bench/reclib_ndx_ratio.sh BUILD_DIR [BENCHMARK]   (a build configured with -DSUITE_BENCH=ON)
set -euo pipefail
source "$(dirname "$0")/bench_ratio.sh"
pairs=()
for kind in Character20 Numeric Date; do pairs+=("$kind=BM_Build$kind/BM_SortFloor$kind"); done
bench_ratios "${1:-build-bench}/bin/${2:-bench_reclib_ndx}" cpu_time \
  'build/sort ratio {label}: {ratio:.2f} (build {a_ms:.0f} ms, std::sort {b_ms:.0f} ms of CPU)' "${pairs[@]}"
