"""Both directions with the real programs (see conftest.py). Values are compared in one canonical
form: text without trailing blanks ('' for blank), numbers as decimal.Decimal, dates as ISO text,
logicals as True/False/None, memos as text ('' for none)."""
import csv
import datetime
import decimal
import io
import json
import os
import re

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
D = decimal.Decimal

SCHEMA = "NAME C 24, AMOUNT N 12 2, BIG N 18 0, COUNT N 6 0, BORN D, OK L, NOTES M"
FIELDS = ["NAME", "AMOUNT", "BIG", "COUNT", "BORN", "OK", "NOTES"]
KINDS = {"NAME": "C", "AMOUNT": "N", "BIG": "N", "COUNT": "N", "BORN": "D", "OK": "L", "NOTES": "M"}

# (file name, table type, code page, LibreOffice's number for the charset, text of that code page)
TABLES = [
    ("d3_437", 1, "cp437", 3, "Größe ½ café ñ"),
    ("d3_850", 1, "cp850", 4, "Ærø Ðað çà ß"),
    ("fox_852", 4, "cp852", 25, "Łódź Žluťoučký kůň"),
    ("fox_1250", 4, "cp1250", 33, "Łódź Šťastný őű"),
    ("d4_1251", 2, "cp1251", 34, "Привет мир Ёё"),
    ("d4_1252", 2, "cp1252", 1, "Grüße € œ Ñ"),
]
# Memo lengths on both sides of the block edges: DBT 512-byte blocks (dBASE III: 2 terminator
# bytes; dBASE IV: an 8-byte block header), FPT 64-byte blocks with an 8-byte header.
MEMO_LENGTHS = [56, 57, 120, 504, 505, 510, 511, 512, 1022, 1023]


def memo_text(n, sample):
    head = f"{n} bytes\n"
    return head + "x" * (n - len(head) - 1) + sample[-1]


def source_rows(sample):
    """(deleted, values) rows; values canonical."""
    rows = [
        (False, {"NAME": sample, "AMOUNT": D("1234.56"), "BIG": D("9007199254740993"), "COUNT": D(42),
                 "BORN": "1970-05-01", "OK": True, "NOTES": "line one\nline two " + sample}),
        (False, {"NAME": "", "AMOUNT": None, "BIG": None, "COUNT": None, "BORN": None, "OK": None, "NOTES": ""}),
        (False, {"NAME": "x", "AMOUNT": D("-99999999.99"), "BIG": D("-99999999999999999"), "COUNT": D(0),
                 "BORN": "1900-01-01", "OK": False, "NOTES": sample + "\n\n" + sample}),
        (True, {"NAME": "gone", "AMOUNT": D("1.00"), "BIG": D(1), "COUNT": D(1), "BORN": "2000-02-29", "OK": True,
                "NOTES": "deleted"}),
        (False, {"NAME": "edge", "AMOUNT": D("0.01"), "BIG": D("999999999999999999"), "COUNT": D(-99999),
                 "BORN": "2099-12-31", "OK": True, "NOTES": ""}),
    ]
    for n in MEMO_LENGTHS:
        rows.append((False, {"NAME": f"memo {n}", "AMOUNT": D(n) / 100, "BIG": D(n), "COUNT": D(n), "BORN": "2024-02-29",
                             "OK": n % 2 == 0, "NOTES": memo_text(n, sample)}))
    return rows


def csv_of(rows):
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\r\n")
    w.writerow(["_DELETED"] + FIELDS)
    for deleted, v in rows:
        cell = lambda f: ("" if v[f] is None else ("T" if v[f] else "F") if KINDS[f] == "L" else str(v[f]))
        w.writerow(["T" if deleted else "F"] + [cell(f) for f in FIELDS])
    return out.getvalue()


def canonical(kind, value):
    if kind in ("C", "M"):
        if value is None:
            return ""
        if isinstance(value, bytes):
            value = value.decode("latin-1")
        return value.rstrip(" ") if kind == "C" else value
    if kind == "N":
        if value is None or (isinstance(value, str) and value.strip() == ""):
            return None
        return D(str(value).strip()).normalize() + 0
    if kind == "D":
        if value in (None, "") or (isinstance(value, str) and not value.strip()):
            return None
        if isinstance(value, (datetime.date, datetime.datetime)):
            return value.strftime("%Y-%m-%d")
        return value
    if kind == "L":
        if isinstance(value, str):
            return {"T": True, "t": True, "TRUE": True, "true": True, "F": False, "f": False, "FALSE": False,
                    "false": False}.get(value.strip(), None)
        return value
    raise ValueError(kind)


def expect_same(where, want_rows, got_rows, fields=FIELDS, kinds=KINDS, adjust=None):
    """Value by value; `adjust(field, want)` applies a peer's documented convention."""
    assert len(got_rows) == len(want_rows), f"{where}: {len(got_rows)} records, want {len(want_rows)}"
    for i, (want, got) in enumerate(zip(want_rows, got_rows)):
        for f in fields:
            w = canonical(kinds[f], want[f])
            if adjust:
                w = adjust(f, w)
            g = canonical(kinds[f], got[f])
            assert g == w, f"{where}: record {i + 1}, {f}: {g!r}, want {w!r}"


@pytest.fixture(scope="session")
def reclib_tables(tmp_path_factory, reclib_cli, run):
    """The six tables, written by `reclib load` (memo files beside them)."""
    folder = tmp_path_factory.mktemp("reclib_written")
    made = {}
    for name, ttype, cp, lo_charset, sample in TABLES:
        rows = source_rows(sample)
        (folder / f"{name}.csv").write_text(csv_of(rows), encoding="utf-8", newline="")
        run(reclib_cli, "load", folder / f"{name}.dbf", "--type", ttype, "--encoding", cp, "--schema", SCHEMA,
            "--from", folder / f"{name}.csv")
        made[name] = {"path": folder / f"{name}.dbf", "type": ttype, "codepage": cp, "lo": lo_charset,
                      "rows": [v for deleted, v in rows if not deleted],
                      "memo": folder / (f"{name}.fpt" if ttype == 4 else f"{name}.dbt")}
    return made


# ---- reclib writes, the peers read

def test_dbfread_reads_reclib_tables(reclib_tables):
    dbfread = pytest.importorskip("dbfread")
    for name, t in reclib_tables.items():
        got = list(dbfread.DBF(str(t["path"]), encoding=t["codepage"], char_decode_errors="strict",
                               ignore_missing_memofile=False))
        if t["type"] == 2:
            # dbfread's convention: it takes a dBASE IV memo's stored length (the text and the
            # 8-byte block header) as the text's length, so the 8 bytes past the text come along
            # (filler, or the next block's header when the memo ends on a block edge); they are
            # cut before comparing.
            for g in got:
                if g["NOTES"]:
                    g["NOTES"] = g["NOTES"][:-8]
        expect_same(f"dbfread {name}", t["rows"], got)


def test_python_dbf_reads_reclib_tables(reclib_tables):
    dbf = pytest.importorskip("dbf")
    for name, t in reclib_tables.items():
        if t["type"] == 2:
            continue  # python3-dbf opens no dBASE IV table with a memo (version byte 0x8B)
        table = dbf.Table(str(t["path"]), codepage=t["codepage"])
        table.open(dbf.READ_ONLY)
        try:
            got = [dict(zip(FIELDS, list(r))) for r in table if not dbf.is_deleted(r)]
        finally:
            table.close()
        expect_same(f"python3-dbf {name}", t["rows"], got)


def test_gdal_reads_reclib_tables(reclib_tables, tool, run, tmp_path):
    # GDAL's conventions: dates shown as yyyy/mm/dd; memo fields not read (shapelib knows no memo
    # files: the column holds the block number), so NOTES is left out; GDAL's width rules make
    # N 18 0 an Integer64 and N 12 2 a Real, so every digit still arrives.
    ogr2ogr = tool("ogr2ogr")
    for name, t in reclib_tables.items():
        out = tmp_path / f"{name}.csv"
        run(ogr2ogr, "-f", "CSV", out, t["path"])
        got = list(csv.DictReader(open(out, encoding="utf-8", newline="")))
        for g in got:
            g["BORN"] = g["BORN"].replace("/", "-")
        expect_same(f"ogr2ogr {name}", t["rows"], got, fields=[f for f in FIELDS if f != "NOTES"])


def _copy_rows(sql):
    """The rows of pgdbf's COPY block: tab-separated, \\N null, backslash escapes."""
    lines = sql.split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("\\COPY"))
    rows = []
    for line in lines[start + 1:]:
        if line == "\\.":
            break
        cells = []
        for cell in line.split("\t"):
            if cell == "\\N":
                cells.append(None)
                continue
            cells.append(re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(1), m.group(1)), cell))
        rows.append(cells)
    return rows


def test_pgdbf_reads_reclib_tables(reclib_tables, tool, run):
    # pgdbf's convention: a blank logical is written as false ('f'), so a blank OK is expected
    # as False here.
    pgdbf = tool("pgdbf")
    for name, t in reclib_tables.items():
        if t["type"] == 2:
            continue  # pgdbf reads dBASE III DBT and FoxPro FPT memo files, not dBASE IV DBT ones
        sql = run(pgdbf, "-s", t["codepage"], "-m", t["memo"], t["path"]).stdout.decode("utf-8")
        got = [dict(zip(FIELDS, r)) for r in _copy_rows(sql)]
        expect_same(f"pgdbf {name}", t["rows"], got,
                    adjust=lambda f, w: (False if w is None else w) if f == "OK" else w)


def _lo_date(text):
    """LibreOffice's date display in en-US, mm/dd/yyyy, as ISO text."""
    if not text:
        return None
    m, d, y = text.split("/")
    return f"{int(y):04d}-{int(m):02d}-{int(d):02d}"


LO_CSV = ("Text - txt - csv (StarCalc)", "44,34,76,1,,0,false,true,false")  # UTF-8, values not as shown


@pytest.fixture(scope="session")
def libreoffice(reclib_tables, tmp_path_factory, tool):
    """One LibreOffice process for both directions: every reclib table to CSV with its charset,
    and the source CSV to a dBase table."""
    tool("soffice")
    uno = pytest.importorskip("uno")  # noqa: F841 (python3-uno drives the one process)
    import subprocess
    import sys
    folder = tmp_path_factory.mktemp("libreoffice")
    jobs = []
    for name, t in reclib_tables.items():
        jobs.append({"in": str(t["path"]), "out": str(folder / f"{name}.csv"), "import": "dBase",
                     "import_options": str(t["lo"]), "export": LO_CSV[0], "export_options": LO_CSV[1]})
    (folder / "src.csv").write_text(LO_SOURCE, encoding="utf-8", newline="")
    # Columns: NAME text, AMOUNT and COUNT standard, BORN a Y-M-D date, OK standard (TRUE/FALSE).
    jobs.append({"in": str(folder / "src.csv"), "out": str(folder / "lo.dbf"), "import": LO_CSV[0],
                 "import_options": "44,34,76,1,1/2/2/1/3/1/4/5/5/1,0,false,true", "export": "dBase",
                 "export_options": "1"})
    (folder / "jobs.json").write_text(json.dumps(jobs))
    p = subprocess.run([sys.executable, os.path.join(HERE, "lo_convert.py"), str(folder / "profile"),
                        str(folder / "jobs.json")], capture_output=True, timeout=600)
    assert p.returncode == 0, p.stderr.decode(errors="replace")
    return folder


def test_libreoffice_reads_reclib_tables(reclib_tables, libreoffice):
    # LibreOffice's conventions: dates come as its en-US display mm/dd/yyyy; numbers are doubles
    # written with 15 significant digits, so BIG (18 digits) is compared at those 15 digits. (The
    # values are exported as stored, not as shown: shown, a blank logical would read FALSE.)
    for name, t in reclib_tables.items():
        text = (libreoffice / f"{name}.csv").read_text(encoding="utf-8")
        reader = csv.reader(io.StringIO(text, newline=""))
        header = next(reader)
        assert [h.split(",")[0] for h in header] == FIELDS, header
        got = []
        for row in reader:
            g = dict(zip(FIELDS, row))
            g["BORN"] = _lo_date(g["BORN"])
            got.append(g)

        def adjust(f, w):
            if f == "BIG" and w is not None:
                return D(format(float(w), ".15g")).normalize() + 0
            return w

        expect_same(f"LibreOffice {name}", t["rows"], got, adjust=adjust)


# ---- the peers write, reclib and the Python package read

LO_SOURCE = ("NAME,AMOUNT,COUNT,BORN,OK\r\n"
             "Grüße € œ,1234.56,42,1970-05-01,TRUE\r\n"
             "plain,-0.5,0,1900-01-01,FALSE\r\n"
             "Ñandú,,7,2099-12-31,TRUE\r\n")


def _reclib_rows(run, cli, path, *args):
    out = run(cli, "dump", path, "--format", "jsonl", *args).stdout.decode("utf-8")
    return [json.loads(line, parse_float=D, parse_int=D) for line in out.splitlines()]


def _package_rows(path, **kw):
    import reclib
    with reclib.Table(str(path), readonly=True, **kw) as t:
        return list(t)


def test_reclib_reads_libreoffice_tables(libreoffice, reclib_cli, run):
    # LibreOffice's conventions: it sizes each field by its longest value and writes an empty
    # number cell as 0; it writes no language-driver byte, so the charset (1, Windows-1252) is named.
    want = list(csv.DictReader(io.StringIO(LO_SOURCE, newline="")))
    kinds = {"NAME": "C", "AMOUNT": "N", "COUNT": "N", "BORN": "D", "OK": "L"}
    fields = list(kinds)

    def adjust(f, w):
        return D(0) if f in ("AMOUNT", "COUNT") and w is None else w

    lo = libreoffice / "lo.dbf"
    expect_same("reclib dump of LibreOffice's table", want, _reclib_rows(run, reclib_cli, lo, "--encoding", "cp1252"),
                fields, kinds, adjust)
    expect_same("Python package on LibreOffice's table", want, _package_rows(lo, encoding="cp1252"), fields, kinds, adjust)


GDAL_SOURCE = {
    "LDID/87": ("Grüße Ñandú", "cp1252"),  # byte 29 = 0x57, no .cpg (GDAL writes ISO 8859-1 for it)
    "UTF-8": ("Grüße € Привет", None),    # a .cpg only, byte 29 = 0
    "CP1251": ("Привет Ёё", None),        # a .cpg only
}


@pytest.mark.parametrize("encoding", list(GDAL_SOURCE))
def test_reclib_reads_gdal_tables(encoding, tool, run, reclib_cli, tmp_path):
    # GDAL's conventions: a null number is written as asterisks and a null date as 00000000
    # (both read as null); its width rules give Real(12.2) N 12 2 and Integer(6) N 6 0.
    ogr2ogr = tool("ogr2ogr")
    text, _ = GDAL_SOURCE[encoding]
    (tmp_path / "src.csv").write_text(f"NAME,AMOUNT,COUNT,BORN\n{text},1234.56,42,1970-05-01\n,,,\nx,-0.5,0,1900-01-01\n",
                                      encoding="utf-8")
    (tmp_path / "src.csvt").write_text('"String(20)","Real(12.2)","Integer(6)","Date"\n')
    run(ogr2ogr, "-f", "ESRI Shapefile", tmp_path / "out", tmp_path / "src.csv", "-lco", f"ENCODING={encoding}")
    dbf_path = tmp_path / "out" / "src.dbf"
    raw = dbf_path.read_bytes()
    assert (raw[29] != 0) == encoding.startswith("LDID"), raw[29]
    assert (tmp_path / "out" / "src.cpg").exists() != encoding.startswith("LDID")
    want = [{"NAME": text, "AMOUNT": "1234.56", "COUNT": "42", "BORN": "1970-05-01"},
            {"NAME": "", "AMOUNT": None, "COUNT": None, "BORN": None},
            {"NAME": "x", "AMOUNT": "-0.5", "COUNT": "0", "BORN": "1900-01-01"}]
    kinds = {"NAME": "C", "AMOUNT": "N", "COUNT": "N", "BORN": "D"}
    assert b"*" * 12 in raw and b"00000000" in raw  # the markers are there to be read
    expect_same(f"reclib dump of GDAL's {encoding} table", want, _reclib_rows(run, reclib_cli, dbf_path), list(kinds), kinds)
    expect_same(f"Python package on GDAL's {encoding} table", want, _package_rows(dbf_path), list(kinds), kinds)


@pytest.mark.parametrize("dialect,codepage", [("db3", "cp850"), ("fp", "cp1252"), ("vfp", "cp1252")])
def test_reclib_reads_python_dbf_tables(dialect, codepage, tmp_path, reclib_cli, run):
    dbf = pytest.importorskip("dbf")
    path = tmp_path / f"{dialect}.dbf"
    sample = "Größe Ærø" if codepage == "cp850" else "Grüße € œ"
    table = dbf.Table(str(path), "NAME C(24); AMOUNT N(12,2); COUNT N(6,0); BORN D; OK L; NOTES M",
                      dbf_type=dialect, codepage=codepage)
    table.open(dbf.READ_WRITE)
    rows = [(sample, 1234.56, 42, datetime.date(1970, 5, 1), True, "line one\nline two " + sample),
            ("", None, None, None, None, ""),
            ("x", -9999999.99, -99999, datetime.date(1900, 1, 1), False, "y" * 600 + sample),
            ("gone", 1, 1, datetime.date(2000, 2, 29), True, "deleted")]
    for r in rows:
        table.append(r)
    dbf.delete(table[3])
    table.close()
    names = ["NAME", "AMOUNT", "COUNT", "BORN", "OK", "NOTES"]
    kinds = {"NAME": "C", "AMOUNT": "N", "COUNT": "N", "BORN": "D", "OK": "L", "NOTES": "M"}
    want = [dict(zip(names, [r[0], None if r[1] is None else D(str(r[1])), r[2],
                             None if r[3] is None else r[3].isoformat(), r[4], r[5]])) for r in rows[:3]]
    expect_same(f"reclib dump of python3-dbf's {dialect} table", want, _reclib_rows(run, reclib_cli, path), names, kinds)
    expect_same(f"Python package on python3-dbf's {dialect} table", want, _package_rows(path), names, kinds)
