"""Files from other programs and machines through the package: memo files named in another case,
numbers of 16 to 20 digits, GDAL's null markers, .cpg code pages, and key expressions with the
xBase functions."""
import decimal
import os
import struct
import warnings

import dbfread
import pytest

import reclib


def hand_dbf(path, fields, records, driver=0):
    """A dBASE III table written byte by byte: (name, type, width, decimals) fields."""
    desc = b""
    for name, ftype, width, dec in fields:
        desc += name.encode().ljust(11, b"\0") + ftype.encode() + b"\0" * 4 + bytes([width, dec]) + b"\0" * 14
    length = 1 + sum(f[2] for f in fields)
    head = struct.pack("<B3BIHH", 3, 99, 12, 31, len(records), 32 + len(desc) + 1, length) + b"\0" * 20
    head = head[:29] + bytes([driver]) + head[30:]
    body = b"".join(r for r in records)
    assert all(len(r) == length for r in records)
    path.write_bytes(head + desc + b"\r" + body + b"\x1a")


@pytest.mark.parametrize("type_,stored,renamed", [(1, "T.dbt", "T.DBT"), (4, "T.fpt", "T.FPT")])
def test_memo_file_in_another_case(tmp_path, type_, stored, renamed):
    path = tmp_path / "T.dbf"
    with reclib.Table.create(path, [("NAME", "C", 10), ("NOTES", "M")], type=type_) as t:
        t.append(NAME="a", NOTES="first\nmemo")
    os.rename(tmp_path / stored, tmp_path / renamed)
    with reclib.Table(path) as t:
        assert t.memo_path.endswith(renamed)
        assert list(t) == [{"NAME": "a", "NOTES": "first\nmemo"}]


def test_numbers_are_stored_as_their_digits(tmp_path):
    path = tmp_path / "n.dbf"
    cases = [(9007199254740993, "9007199254740993"), (decimal.Decimal("-99999999999999999"), "-99999999999999999"),
             ("123456789012345678", "123456789012345678")]
    with reclib.Table.create(path, [("BIG", "N", 18, 0), ("AMT", "N", 18, 2)]) as t:
        for value, _ in cases:
            t.append(BIG=value, AMT=decimal.Decimal("99999999999999.99"))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            t.append(BIG=1, AMT=1.005)  # the float's digits are 1.005: half away from zero
        assert [w.category for w in caught] == [reclib.RoundedWarning]
        with pytest.raises(reclib.ReclibError) as e:
            t.append(BIG=10 ** 18, AMT=0)
        assert e.value.code == -233
    rows = list(dbfread.DBF(str(path)))
    assert [str(r["BIG"]) for r in rows] == [s for _, s in cases] + ["1"]
    raw = path.read_bytes()
    assert b" 99999999999999.99" in raw and b"              1.01" in raw
    with reclib.Table(path, decimal=True) as t:
        assert [r["BIG"] for r in t] == [int(s) for _, s in cases] + [1]
        assert t[1]["AMT"] == decimal.Decimal("99999999999999.99")


def test_gdal_null_markers_read_as_none(tmp_path):
    path = tmp_path / "g.dbf"
    hand_dbf(path, [("NAME", "C", 4, 0), ("AMT", "N", 8, 2), ("BORN", "D", 8, 0)],
             [b" Ann    12.5019700501", b" Bob ********00000000"])
    with reclib.Table(path) as t:
        rows = list(t)
    assert rows[1] == {"NAME": "Bob", "AMT": None, "BORN": None}
    assert rows[0]["AMT"] == 12.5 and rows[0]["BORN"].isoformat() == "1970-05-01"


@pytest.mark.parametrize("cpg,driver,text", [("ANSI 1251", 0, "Привет"), ("CP1251", 0, "Привет"),
                                             ("88591", 0, "Ïðèâåò"), ("UTF-8", 0xC9, "Привет")])
def test_code_page_from_cpg_when_byte_29_is_zero(tmp_path, cpg, driver, text):
    path = tmp_path / "R.DBF"
    hand_dbf(path, [("NAME", "C", 8, 0)], [b" " + "Привет".encode("cp1251") + b"  "], driver=driver)
    (tmp_path / "r.cpg").write_text(cpg)  # the byte, when set, wins over the file
    with reclib.Table(path) as t:
        assert list(t) == [{"NAME": text}]


def test_index_expressions_with_functions(tmp_path):
    path = tmp_path / "p.dbf"
    with reclib.Table.create(path, [("LAST", "C", 10), ("FIRST", "C", 10), ("BORN", "D")]) as t:
        for last, first in [("smith", "john"), ("Meyer", "anna"), ("SMITH", "Ann")]:
            t.append(LAST=last, FIRST=first)
        with reclib.Index.build(t, tmp_path / "u.ndx", "UPPER(LAST+FIRST)") as ix:
            assert [k for k, _ in ix] == ["MEYER     ANNA", "SMITH     ANN", "SMITH     JOHN"]
        with reclib.Index.build(t, tmp_path / "d.ntx", 'IIF(EMPTY(BORN),"99999999",DTOS(BORN))+LOWER(LEFT(LAST,2))') as ix:
            assert [k for k, _ in ix] == ["99999999me", "99999999sm", "99999999sm"]


def test_visual_foxpro_tables_read_only_with_their_own_types(tmp_path):
    import datetime
    import dbf
    path = tmp_path / "v.dbf"
    t = dbf.Table(str(path), "NAME C(10) NULL; N I; B B; Y Y; T T; NOTES M", dbf_type="vfp", codepage="cp1252")
    t.open(dbf.READ_WRITE)
    t.append(("Grüße", -7, 2.5, decimal.Decimal("12.3456"), datetime.datetime(2024, 2, 29, 13, 14, 15), "memo €"))
    t.append((None, 0, 0.0, decimal.Decimal(0), None, ""))
    t.close()
    # Mark NAME of the second record null in _NullFlags (its bit 0), as Visual FoxPro does.
    raw = bytearray(path.read_bytes())
    header, length = struct.unpack_from("<HH", raw, 8)
    raw[header + 2 * length - 1] |= 1
    path.write_bytes(bytes(raw))
    theirs = list(dbfread.DBF(str(path)))
    with reclib.Table(path) as ours:
        assert [f.name for f in ours.fields] == ["NAME", "N", "B", "Y", "T", "NOTES"]  # no _NullFlags
        rows = list(ours)
    assert rows[0]["NAME"] == theirs[0]["NAME"] == "Grüße"
    assert rows[1]["NAME"] is None  # dbfread does not apply _NullFlags (it gives '')
    for r, p in zip(rows, theirs):
        assert r["N"] == p["N"] and r["B"] == p["B"] and r["Y"] == p["Y"]
        assert r["T"] == p["T"], (r["T"], p["T"])
    assert rows[0]["NOTES"] == theirs[0]["NOTES"] == "memo €"
    with pytest.raises(reclib.ReclibError):
        with reclib.Table(path) as again:
            again.append(N=1)
