#!/usr/bin/env bash
# Runs the point-lookup benchmarks and prints each index family's lookup rate against SQLite's
# indexed point lookup of the same keys in the same run (CPU time per lookup).
# Usage: bench/reclib_lookup_ratio.sh BUILD_DIR [benchmark options]   (configured with -DSUITE_BENCH=ON)
set -euo pipefail
bin="${1:-build-bench}/bin/bench_reclib_lookup"
shift || true
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_format=csv "$@" > "$out"
cat "$out"
python3 - "$out" <<'PY'
import csv, sys
rows = {}
with open(sys.argv[1]) as f:
    lines = [l for l in f if l.startswith('"') or l.startswith('name')]
for r in csv.DictReader(lines):
    if not r.get('error_occurred') or r['error_occurred'] in ('', 'false'):
        scale = {'ns': 1, 'us': 1e3, 'ms': 1e6, 's': 1e9}[r.get('time_unit') or 'ns']
        rows[r['name'].split('/')[0]] = float(r['cpu_time']) * scale  # ns per lookup
sqlite = rows.get('BM_SqliteIndexedLookup')
for name, ns in rows.items():
    if name == 'BM_SqliteIndexedLookup' or not sqlite:
        continue
    print(f"{name}: {ns / 1000:.2f} us CPU per lookup, {1e9 / ns / 1000:.0f} k per CPU second, "
          f"{sqlite / ns:.2f} x SQLite's rate ({sqlite / 1000:.2f} us)")
PY
