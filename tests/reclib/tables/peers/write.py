#!/usr/bin/python3
"""Writes the interop table with python3-dbf in one of its dialects.

usage: write.py db3|fp|clp FILE
Records: Alice (active), Bob (deleted), Carol (active, blank date and logical)."""
import datetime
import sys

import dbf

SPECS = {
    'db3': 'name C(12); qty N(8,0); price N(10,2); born D; ok L',
    'fp': 'name C(12); qty N(8,0); price N(10,2); born D; ok L; rate F(12,4); notes M',
    'clp': 'name C(12); qty N(8,0); price N(10,2); born D; ok L; long C(300)',
}

EXTRA = {
    'db3': [(), (), ()],
    'fp': [(1.25, 'first memo'), (2.5, ''), (-3.125, '')],
    'clp': [('x' * 300,), ('y',), ('z' * 299,)],
}

ROWS = [('Alice', 42, 3.5, datetime.date(1992, 3, 1), True),
        ('Bob', -7, -0.25, datetime.date(1999, 12, 31), False),
        ('Carol', 0, 1234567.89, None, None)]


def main(kind, path):
    table = dbf.Table(path, SPECS[kind], dbf_type=kind)
    table.open(dbf.READ_WRITE)
    for row, extra in zip(ROWS, EXTRA[kind]):
        table.append(row + extra)
    dbf.delete(table[1])
    table.close()


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
