#!/usr/bin/python3
"""Peer side of the memo interop tests.

  memo_peer.py read <dbfread|dbf> <table.dbf> <expect.txt>
      Reads the table (and its memo file) with the named peer library and compares every active
      record with expect.txt; exit 0 when equal, 1 with a report otherwise.
  memo_peer.py write <db3|fp> <table.dbf> <records.txt>
      Creates the table and its memo file with python3-dbf from records.txt.

Record files hold one record a line: name and memo text in hex, separated by a TAB (an empty memo
text for a blank memo field).
"""
import sys


def load(path):
    rows = []
    with open(path) as f:
        for line in f:
            line = line.rstrip('\n')
            if not line:
                continue
            name, notes = line.split('\t')
            rows.append((bytes.fromhex(name), bytes.fromhex(notes)))
    return rows


def as_bytes(value):
    if value is None:
        return b''
    if isinstance(value, bytes):
        return value
    return value.encode('latin-1')


def read_dbfread(path):
    import dbfread
    table = dbfread.DBF(path, encoding='latin-1', raw=False)
    rows = []
    for rec in table:
        notes = as_bytes(rec['NOTES'])
        if table.header.dbversion == 0x8B:
            # dbfread reads a dBASE IV memo's stored length as the length of its text, so it hands
            # back the 8 bytes after the text as well (filler, zero bytes here).
            notes = notes.rstrip(b'\0')
        rows.append((as_bytes(rec['NAME']).rstrip(b' '), notes))
    return rows


def read_dbf(path):
    import dbf
    table = dbf.Table(path, codepage='cp1252')
    table.open(dbf.READ_ONLY)
    rows = []
    try:
        for rec in table:
            if dbf.is_deleted(rec):
                continue
            rows.append((as_bytes(rec.name).rstrip(b' '), as_bytes(rec.notes)))
    finally:
        table.close()
    return rows


def write_dbf(kind, path, records):
    import dbf
    table = dbf.Table(path, 'name C(10); notes M', dbf_type=kind, codepage='cp1252')
    table.open(dbf.READ_WRITE)
    try:
        for name, notes in records:
            table.append((name.decode('latin-1'), notes.decode('latin-1')))
    finally:
        table.close()


def main(argv):
    if argv[1] == 'read':
        lib, path, expect = argv[2], argv[3], argv[4]
        got = read_dbfread(path) if lib == 'dbfread' else read_dbf(path)
        want = load(expect)
        if got != want:
            print('peer %s read %d records, expected %d' % (lib, len(got), len(want)))
            for i, (g, w) in enumerate(zip(got, want)):
                if g != w:
                    print('record %d: got %r, expected %r' % (i + 1, g[:80], w[:80]))
                    print('  lengths %d / %d' % (len(g[1]), len(w[1])))
            return 1
        return 0
    if argv[1] == 'write':
        write_dbf(argv[2], argv[3], load(argv[4]))
        return 0
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
