#!/usr/bin/env bash
# Runs the MDX and CDX tag build benchmarks and prints each build / std::sort ratio (CPU time).
# Usage: bench/reclib_tagbuild_ratio.sh BUILD_DIR   (a build configured with -DSUITE_BENCH=ON)
set -euo pipefail
source "$(dirname "$0")/bench_ratio.sh"
bench_ratios "${1:-build-bench}/bin/bench_reclib_tagbuild" cpu_time \
  'build/sort ratio {label}: {ratio:.2f} (build {a_ms:.0f} ms, std::sort {b_ms:.0f} ms of CPU)' \
  MdxBuildCharacter20=BM_MdxBuildCharacter20/BM_SortFloorCharacter20 \
  CdxBuildCharacter20=BM_CdxBuildCharacter20/BM_SortFloorCharacter20 \
  MdxBuildNumeric=BM_MdxBuildNumeric/BM_SortFloorNumeric12 \
  CdxBuildNumeric=BM_CdxBuildNumeric/BM_SortFloorNumeric8
