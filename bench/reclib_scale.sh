#!/usr/bin/env bash
# Scale: a table of N records (100 bytes each: 10,000,000 make about 1 GB) appended, read,
# indexed and packed through the exports, each phase in a process of its own, side by side with
# shapelib's DBF API appending and reading the same records and with std::sort of the index's
# keys. Prints CPU seconds, nanoseconds per record and peak memory of every phase at every size,
# then how each grows from the first size to the others (linear time: the per-record cost stays;
# flat memory: the peak stays).
# usage: bench/reclib_scale.sh [BUILD_DIR] [SIZES...]   (default: build 1000000 3000000 10000000)
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 3000000 10000000)
bin="$build/bin/bench_reclib_scale"
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target bench_reclib_scale)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/reclib-scale-XXXXXX")
trap 'rm -rf "$work"' EXIT
results="$work/results"
: > "$results"
phases=(append shp-append read shp-read sort index pack)
for n in "${sizes[@]}"; do
  dir="$work/$n"
  mkdir -p "$dir"
  for phase in "${phases[@]}"; do
    # Phases the binary was built without (no shapelib) are left out.
    if ! /usr/bin/time -f '%M' -o "$work/rss" "$bin" "$dir" "$n" "$phase" > "$work/out" 2> "$work/err"; then
      grep -q 'unknown phase' "$work/err" && continue
      cat "$work/err" >&2
      exit 1
    fi
    read -r _ _ cpu _ < "$work/out"
    echo "$n $phase $cpu $(tail -n 1 "$work/rss")" >> "$results"
    [ "$phase" = append ] && table_size=$(du -sh "$dir/SCALE.DBF" | cut -f1)
  done
  echo "$n records: $table_size table (before the pack), $(du -sh "$dir/SCALE.NDX" | cut -f1) index"
  rm -rf "$dir"
done
/usr/bin/python3 - "$results" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
data = {}
sizes = []
for n, phase, cpu, rss in rows:
    n = int(n)
    if n not in sizes:
        sizes.append(n)
    data[(n, phase)] = (float(cpu), int(rss) / 1024.0)
phases = []
for _, phase, _, _ in rows:
    if phase not in phases:
        phases.append(phase)
print('%-11s %11s %10s %12s %11s' % ('phase', 'records', 'CPU s', 'ns/record', 'peak MB'))
for n in sizes:
    for p in phases:
        if (n, p) in data:
            cpu, rss = data[(n, p)]
            print('%-11s %11d %10.3f %12.1f %11.1f' % (p, n, cpu, cpu / n * 1e9, rss))
print()
print('side by side (CPU, same size):')
for n in sizes:
    def ratio(a, b):
        if (n, a) in data and (n, b) in data and data[(n, a)][0] > 0:
            return '%.2f' % (data[(n, b)][0] / data[(n, a)][0])
        return '-'
    print('  %11d records: append %sx shapelib, read %sx shapelib, index build %s x std::sort' % (
        n, ratio('append', 'shp-append'), ratio('read', 'shp-read'),
        '%.2f' % (data[(n, 'index')][0] / data[(n, 'sort')][0]) if data.get((n, 'sort'), (0,))[0] > 0 else '-'))
if len(sizes) > 1:
    base = sizes[0]
    print()
    print('growth from %d records (time per record ratio; peak memory ratio):' % base)
    for n in sizes[1:]:
        parts = []
        for p in phases:
            if (n, p) in data and (base, p) in data and data[(base, p)][0] > 0:
                t = (data[(n, p)][0] / n) / (data[(base, p)][0] / base)
                m = data[(n, p)][1] / data[(base, p)][1]
                parts.append('%s %.2f/%.2f' % (p, t, m))
        print('  %d (%.0fx the records): %s' % (n, n / base, ', '.join(parts)))
PY
