# Sourced by the *_ratio.sh scripts: runs a benchmark program with CSV output, prints that output,
# then prints one line per pair of benchmarks compared from their times in the same run.
#
# bench_ratios BIN COLUMN FORMAT PAIRS... [-- benchmark options]
#   COLUMN  cpu_time or real_time
#   PAIRS   "label=A/B": full benchmark names without their arguments; a pair missing either
#           benchmark (filtered out, or failed) prints nothing
#   FORMAT  a Python format string over label, a_ms, b_ms, a_us, b_us, a_kps (thousands per
#           second of A), ratio (A / B) and inverse (B / A)
bench_ratios() {
  local bin=$1 column=$2 format=$3
  shift 3
  local pairs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    pairs+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  local out
  out=$(mktemp)
  "$bin" --benchmark_format=csv "$@" > "$out" || { rm -f "$out"; return 1; }
  cat "$out"
  python3 - "$out" "$column" "$format" "${pairs[@]}" <<'PY' || { rm -f "$out"; return 1; }
import csv, sys
path, column, fmt, pairs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
rows = {}
with open(path) as f:
    lines = [l for l in f if l.startswith('"') or l.startswith('name')]
for r in csv.DictReader(lines):
    if r.get('error_occurred') not in (None, '', 'false'):
        continue
    scale = {'ns': 1, 'us': 1e3, 'ms': 1e6, 's': 1e9}[r.get('time_unit') or 'ns']
    rows[r['name'].split('/')[0]] = float(r[column]) * scale  # ns
for pair in pairs:
    label, names = pair.split('=', 1)
    a, b = (rows.get(n) for n in names.split('/', 1))
    if a and b:
        print(fmt.format(label=label, a_ms=a / 1e6, b_ms=b / 1e6, a_us=a / 1e3, b_us=b / 1e3,
                         a_kps=1e6 / a, ratio=a / b, inverse=b / a))
PY
  rm -f "$out"
}
