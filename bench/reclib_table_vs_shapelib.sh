#!/usr/bin/env bash
# Runs the table benchmark (this library, shapelib's DBF API and a raw 64 KiB read()/write() loop
# over the same bytes) and prints records per second and the ratios.
# usage: bench/reclib_table_vs_shapelib.sh [build folder, default build]
set -euo pipefail
build=${1:-build}
bin="$build/bin/bench_reclib_table"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target bench_reclib_table)"; exit 1; }
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$bin" --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$json" <<'PY'
import json, sys
rates = {}
for b in json.load(open(sys.argv[1]))['benchmarks']:
    # Threaded runs (two tasks at once, wall-clock rate over both) are keyed "<name>x2".
    name = b['name'].split('/')[0] + ('x2' if '/threads:2' in b['name'] else '')
    rates[name] = b['items_per_second']
for name in sorted(rates):
    print('%-16s %12.0f records/s' % (name, rates[name]))
def ratio(a, b):
    if a in rates and b in rates:
        print('%-16s / %-16s = %6.2f' % (a, b, rates[a] / rates[b]))
ratio('ReclibAppend', 'ShapelibAppend')
ratio('ReclibRead', 'ShapelibRead')
ratio('RawWrite', 'ReclibAppend')
ratio('RawRead', 'ReclibRead')
ratio('ReclibAppendx2', 'ReclibAppend')
ratio('ReclibReadx2', 'ReclibRead')
PY
