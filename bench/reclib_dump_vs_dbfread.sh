#!/usr/bin/env bash
# CSV export of a 1,000,000-record table with memos: `reclib dump` against python3-dbfread doing
# the same export (csv module, memos inlined), in one run, and the ratio of the wall times.
# Usage: bench/reclib_dump_vs_dbfread.sh [build-folder] [records]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
records=${2:-1000000}
reclib=$build/bin/reclib
[ -x "$reclib" ] || { echo "build the reclib command first: cmake --build $build --target reclib-cli" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/reclib-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 "$root/tools/reclib/make_sample.py" big.csv "$records"
"$reclib" load big.dbf --schema "ID N 8, NAME C 30, CITY C 16, AMOUNT N 12 2, JOINED D, ACTIVE L, NOTES M" --from big.csv
rm big.csv
ls -l big.dbf big.dbt

cat > dbfread_dump.py <<'PY'
import csv, sys
import dbfread
t = dbfread.DBF(sys.argv[1], load=False, encoding="latin-1", ignore_missing_memofile=False)
with open(sys.argv[2], "w", newline="", encoding="latin-1") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(t.field_names)
    for r in t:
        w.writerow(["" if v is None else v for v in r.values()])
PY

# Wall time and CPU time (user + system) of each export; on a busy machine the CPU times are the
# fairer comparison.
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o cpu.txt "$@"
  end=$(date +%s.%N)
  wall=$(echo "$end - $start" | bc -l)
  cpu=$(awk '{print $1 + $2}' cpu.txt)
}
measure "$reclib" dump big.dbf -o reclib.csv
ours_wall=$wall ours_cpu=$cpu
measure /usr/bin/python3 dbfread_dump.py big.dbf dbfread.csv
peer_wall=$wall peer_cpu=$cpu
printf 'records            %d (memo file %s bytes)\n' "$records" "$(stat -c %s big.dbt)"
printf 'reclib dump        wall %7.2f s  cpu %7.2f s  (%s bytes of CSV)\n' "$ours_wall" "$ours_cpu" "$(stat -c %s reclib.csv)"
printf 'python3-dbfread    wall %7.2f s  cpu %7.2f s  (%s bytes of CSV)\n' "$peer_wall" "$peer_cpu" "$(stat -c %s dbfread.csv)"
printf 'ratio              wall %.1fx  cpu %.1fx\n' "$(echo "$peer_wall / $ours_wall" | bc -l)" "$(echo "$peer_cpu / $ours_cpu" | bc -l)"
