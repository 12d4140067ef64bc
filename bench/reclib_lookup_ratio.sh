#!/usr/bin/env bash
# Runs the point-lookup benchmarks: the program prints its table, then each index family's lookup
# rate against SQLite's indexed point lookup of the same keys in the same run (CPU time per lookup).
# Usage: bench/reclib_lookup_ratio.sh BUILD_DIR [benchmark options]   (configured with -DSUITE_BENCH=ON)
set -euo pipefail
bin="${1:-build-bench}/bin/bench_reclib_lookup"
shift || true
exec "$bin" "$@"
