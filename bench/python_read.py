#!/usr/bin/python3
"""Reads the same DBF table through the reclib Python package, python3-dbfread and python3-dbf
in one run and prints records per CPU second and the ratios.

    RECLIB_LIBRARY=build/lib/libreclib.so /usr/bin/python3 bench/python_read.py [RECORDS]

The table (C 20, C 20, N 10.2, N 6, D, L; 1,000,000 records by default) is written once by the
package into a temporary folder. Each reader turns every record into a dict of typed values. CPU
time (user + system of this process) is measured because the machine may be shared."""
import datetime
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import dbf  # noqa: E402
import dbfread  # noqa: E402

import reclib  # noqa: E402


def cpu():
    t = os.times()
    return t.user + t.system


def measure(name, read):
    start = cpu()
    count, check = read()
    seconds = cpu() - start
    print(f"{name:<18} {count:>9,} records  {seconds:8.2f} s CPU  {count / seconds:>12,.0f} records/s",
          flush=True)
    return seconds, check


def main():
    records = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "bench.dbf")
        start = cpu()
        with reclib.Table.create(path, [("NAME", "C", 20), ("CITY", "C", 20), ("AMOUNT", "N", 10, 2),
                                        ("QTY", "N", 6), ("BORN", "D"), ("OK", "L")]) as t:
            base = datetime.date(1950, 1, 1)
            for i in range(records):
                t.append({"NAME": f"Name {i}", "CITY": f"City {i % 977}", "AMOUNT": (i % 100000) / 4,
                          "QTY": i % 1000, "BORN": base + datetime.timedelta(days=i % 20000),
                          "OK": i % 2 == 0})
        print(f"written by reclib   {records:>9,} records  {cpu() - start:8.2f} s CPU", flush=True)

        def by_reclib():
            n, total = 0, 0.0
            with reclib.Table(path, readonly=True) as t:
                for rec in t:
                    n += 1
                    total += rec["AMOUNT"]
            return n, total

        def by_dbfread():
            n, total = 0, 0.0
            for rec in dbfread.DBF(path):
                n += 1
                total += rec["AMOUNT"]
            return n, total

        def by_dbf():
            n, total = 0, 0.0
            table = dbf.Table(path)
            table.open(dbf.READ_ONLY)
            try:
                for rec in table:
                    d = dbf.scatter(rec, as_type=dict)
                    n += 1
                    total += d["amount"]
            finally:
                table.close()
            return n, total

        ours, check = measure("reclib (ctypes)", by_reclib)
        theirs1, check1 = measure("python3-dbfread", by_dbfread)
        theirs2, check2 = measure("python3-dbf", by_dbf)
        if not (abs(check - check1) < 1e-6 * abs(check) + 1 and abs(check - check2) < 1e-6 * abs(check) + 1):
            sys.exit(f"the readers disagree: {check} {check1} {check2}")
        print(f"ratio dbfread/reclib {theirs1 / ours:.2f}x, dbf/reclib {theirs2 / ours:.2f}x "
              "(above 1: reclib is faster)")


if __name__ == "__main__":
    main()
