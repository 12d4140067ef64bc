#!/usr/bin/python3
"""Prints every record of a DBF table as a peer library reads it, one canonical line each:
flag|value|value... (flag "*" deleted, " " active).

usage: dump.py dbfread|dbf FILE [DBF_TYPE]
dbfread lists the active records first, then the deleted ones; dbf lists them in file order."""
import datetime
import sys


def canon(value, ftype):
    if ftype == 'M':
        return value.decode('ascii').strip() if isinstance(value, bytes) else str(value)
    if value is None:
        return 'None'
    if ftype in 'NF':
        return '%.4f' % float(value)
    if ftype == 'D':
        return value.isoformat() if isinstance(value, datetime.date) else 'None'
    if ftype == 'L':
        return 'T' if value else 'F'
    return str(value).rstrip()


def dump_dbfread(path, _dbf_type=None):
    import dbfread
    parsed = dbfread.DBF(path, ignore_missing_memofile=True, char_decode_errors='strict')
    raw = dbfread.DBF(path, ignore_missing_memofile=True, raw=True)
    types = [f.type for f in parsed.fields]
    for flag, rows, rawrows in ((' ', parsed, raw), ('*', parsed.deleted, raw.deleted)):
        for rec, rawrec in zip(rows, rawrows):
            vals = []
            for (name, value), t in zip(rec.items(), types):
                vals.append(canon(rawrec[name] if t == 'M' else value, t))
            print('|'.join([flag] + vals))


def dump_dbf(path, dbf_type=None):
    import dbf
    # Clipper tables carry no mark of their own: python3-dbf needs to be told.
    table = dbf.Table(path, dbf_type=dbf_type) if dbf_type else dbf.Table(path)
    table.open(dbf.READ_ONLY)
    types = [table.field_info(n)[0] for n in table.field_names]
    types = [chr(t) if isinstance(t, int) else str(t) for t in types]
    for rec in table:
        flag = '*' if dbf.is_deleted(rec) else ' '
        print('|'.join([flag] + [canon(rec[i], types[i]) for i in range(len(types))]))
    table.close()


if __name__ == '__main__':
    {'dbfread': dump_dbfread, 'dbf': dump_dbf}[sys.argv[1]](*sys.argv[2:4])
