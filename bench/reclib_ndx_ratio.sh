#!/usr/bin/env bash
# Runs the NDX benchmarks (or those named second, e.g. bench_reclib_ntx) and prints the
# build / std::sort ratio (CPU time) for each key kind.
# Usage: bench/reclib_ndx_ratio.sh BUILD_DIR [BENCHMARK]   (a build configured with -DSUITE_BENCH=ON)
set -euo pipefail
bin="${1:-build-bench}/bin/${2:-bench_reclib_ndx}"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_format=csv > "$out"
cat "$out"
python3 - "$out" <<'PY'
import csv, sys
rows = {}
with open(sys.argv[1]) as f:
    lines = [l for l in f if l.startswith('"') or l.startswith('name')]
for r in csv.DictReader(lines):
    rows[r['name'].split('/')[0]] = float(r['cpu_time'])
for kind in ('Character20', 'Numeric', 'Date'):
    b, s = rows.get('BM_Build' + kind), rows.get('BM_SortFloor' + kind)
    if b and s:
        print(f"build/sort ratio {kind}: {b / s:.2f} (build {b:.0f} ms, std::sort {s:.0f} ms of CPU)")
PY
