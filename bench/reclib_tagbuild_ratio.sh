#!/usr/bin/env bash
# Runs the MDX and CDX tag build benchmarks and prints each build / std::sort ratio.
# Usage: bench/reclib_tagbuild_ratio.sh BUILD_DIR   (a build configured with -DSUITE_BENCH=ON)
set -euo pipefail
bin="${1:-build-bench}/bin/bench_reclib_tagbuild"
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
    rows[r['name'].split('/')[0]] = float(r['real_time'])
for build, floor in (('MdxBuildCharacter20', 'Character20'), ('CdxBuildCharacter20', 'Character20'),
                     ('MdxBuildNumeric', 'Numeric12'), ('CdxBuildNumeric', 'Numeric8')):
    b, s = rows.get('BM_' + build), rows.get('BM_SortFloor' + floor)
    if b and s:
        print(f"build/sort ratio {build}: {b / s:.2f} (build {b:.0f} ms, std::sort {s:.0f} ms)")
PY
