#!/usr/bin/env bash
# Reads every record and memo of one dBASE III memo table (5,000 records, memos of 10 bytes to
# 16 KiB, written by python3-dbf) with python3-dbfread and with RECLIB, and prints the ratio.
# Usage: bench/reclib_memo_peer.sh [build folder with bench_reclib_memo]
set -euo pipefail
build=${1:-build}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 - "$dir/peer.dbf" <<'PY'
import math, random, sys, dbf
random.seed(2026)
t = dbf.Table(sys.argv[1], 'name C(10); notes M', dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
for i in range(5000):
    size = int(math.exp(random.uniform(math.log(10), math.log(16000))))
    t.append(('r%d' % i, ''.join(chr(97 + (i + j * 7) % 26) for j in range(size))))
t.close()
PY
peer=$(/usr/bin/python3 - "$dir/peer.dbf" <<'PY'
import sys, time, dbfread
best = None
for _ in range(3):
    start = time.perf_counter()
    n = sum(len(r['NOTES'] or '') for r in dbfread.DBF(sys.argv[1], encoding='latin-1'))
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print('%.6f' % best)
PY
)
ours=$(RECLIB_MEMO_PEER_TABLE="$dir/peer.dbf" "$build/bin/bench_reclib_memo" \
  --benchmark_filter=BM_PeerTableRead --benchmark_repetitions=3 --benchmark_format=json 2>/dev/null |
  /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); print("%.6f" % (min(b["real_time"] for b in d["benchmarks"] if b.get("run_type")=="iteration")/1000.0))')
echo "python3-dbfread: ${peer} s   reclib: ${ours} s   ratio (dbfread / reclib): $(/usr/bin/python3 -c "print('%.1f' % ($peer / $ours))")"
