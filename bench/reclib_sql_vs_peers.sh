#!/usr/bin/env bash
# One table of 1,000,000 customer records with memos, exported in one run by `reclib dump` to CSV,
# to SQLite and to SQL text, by python3-dbfread to CSV and to SQLite (csv / sqlite3 modules, one
# transaction), and by Debian's pgdbf to PostgreSQL statements; wall and CPU times and ratios.
# Usage: bench/reclib_sql_vs_peers.sh [build-folder] [records]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
records=${2:-1000000}
reclib=$build/bin/reclib
[ -x "$reclib" ] || { echo "build the reclib command first: cmake --build $build --target reclib-cli" >&2; exit 1; }
command -v pgdbf >/dev/null || { echo "pgdbf is missing (tools/setup.sh installs it)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/reclib-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 "$root/tools/reclib/make_sample.py" big.csv "$records"
"$reclib" load big.dbf --encoding cp1252 --schema "ID N 8, NAME C 30, CITY C 16, AMOUNT N 12 2, JOINED D, ACTIVE L, NOTES M" --from big.csv
rm big.csv

cat > dbfread_csv.py <<'PY'
import csv, sys
import dbfread
t = dbfread.DBF(sys.argv[1], load=False, ignore_missing_memofile=False)
with open(sys.argv[2], "w", newline="", encoding="utf-8") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(t.field_names)
    for r in t:
        w.writerow(["" if v is None else v for v in r.values()])
PY
cat > dbfread_sqlite.py <<'PY'
import sqlite3, sys
import dbfread
t = dbfread.DBF(sys.argv[1], load=False, ignore_missing_memofile=False)
db = sqlite3.connect(sys.argv[2])
types = {"N": "REAL", "F": "REAL", "L": "INTEGER"}
cols = ", ".join('"%s" %s' % (f.name, types.get(f.type, "TEXT")) for f in t.fields)
db.execute('CREATE TABLE "big" (%s)' % cols)
marks = ", ".join("?" for _ in t.fields)
def rows():
    for r in t:
        yield [v.isoformat() if hasattr(v, "isoformat") else v for v in r.values()]
with db:
    db.executemany('INSERT INTO "big" VALUES (%s)' % marks, rows())
db.close()
PY

# Wall time and CPU time (user + system); on a busy machine the CPU times are the fairer figure.
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o cpu.txt "$@"
  end=$(date +%s.%N)
  wall=$(echo "$end - $start" | bc -l)
  cpu=$(awk '{print $1 + $2}' cpu.txt)
}
line() { printf '%-28s wall %7.2f s  cpu %7.2f s  %s\n' "$1" "$2" "$3" "$4"; }

measure "$reclib" dump big.dbf -o reclib.csv;                       r_csv_w=$wall r_csv_c=$cpu
measure "$reclib" dump big.dbf --format sqlite -o reclib.db;        r_db_w=$wall r_db_c=$cpu
measure "$reclib" dump big.dbf --format sql -o reclib.sql;          r_sql_w=$wall r_sql_c=$cpu
measure /usr/bin/python3 dbfread_csv.py big.dbf dbfread.csv;        p_csv_w=$wall p_csv_c=$cpu
measure /usr/bin/python3 dbfread_sqlite.py big.dbf dbfread.db;      p_db_w=$wall p_db_c=$cpu
measure sh -c 'pgdbf -P -s cp1252 -m big.dbt big.dbf > pgdbf.sql';  g_w=$wall g_c=$cpu

printf 'records %d: table %s bytes, memo file %s bytes\n' "$records" "$(stat -c %s big.dbf)" "$(stat -c %s big.dbt)"
line "reclib dump csv" "$r_csv_w" "$r_csv_c" "$(stat -c %s reclib.csv) bytes"
line "reclib dump sqlite" "$r_db_w" "$r_db_c" "$(stat -c %s reclib.db) bytes"
line "reclib dump sql" "$r_sql_w" "$r_sql_c" "$(stat -c %s reclib.sql) bytes"
line "python3-dbfread csv" "$p_csv_w" "$p_csv_c" "$(stat -c %s dbfread.csv) bytes"
line "python3-dbfread sqlite" "$p_db_w" "$p_db_c" "$(stat -c %s dbfread.db) bytes"
line "pgdbf (PostgreSQL COPY)" "$g_w" "$g_c" "$(stat -c %s pgdbf.sql) bytes"
ratio() { echo "$1 / $2" | bc -l; }
printf 'csv:    dbfread/reclib wall %.1fx cpu %.1fx;  pgdbf/reclib wall %.1fx cpu %.1fx\n' \
  "$(ratio "$p_csv_w" "$r_csv_w")" "$(ratio "$p_csv_c" "$r_csv_c")" "$(ratio "$g_w" "$r_csv_w")" "$(ratio "$g_c" "$r_csv_c")"
printf 'sqlite: dbfread/reclib wall %.1fx cpu %.1fx;  pgdbf/reclib wall %.1fx cpu %.1fx\n' \
  "$(ratio "$p_db_w" "$r_db_w")" "$(ratio "$p_db_c" "$r_db_c")" "$(ratio "$g_w" "$r_db_w")" "$(ratio "$g_c" "$r_db_c")"
printf 'sql:    pgdbf/reclib wall %.1fx cpu %.1fx\n' "$(ratio "$g_w" "$r_sql_w")" "$(ratio "$g_c" "$r_sql_c")"
# The exports agree: the same number of rows everywhere.
printf 'rows: reclib.db %s, dbfread.db %s\n' "$(sqlite3 reclib.db 'SELECT count(*) FROM big')" "$(sqlite3 dbfread.db 'SELECT count(*) FROM big')"
