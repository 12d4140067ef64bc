import datetime
import decimal
import os
import subprocess
import sys
import textwrap
import threading

import dbf
import dbfread
import pytest

import reclib

PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
FIELDS = [("NAME", "C", 20), ("CITY", "C", 15), ("QTY", "N", 6), ("AMOUNT", "N", 10, 2),
          ("BORN", "D"), ("OK", "L"), ("NOTES", "M")]
ROWS = [
    {"NAME": "Wagner", "CITY": "Bonn", "QTY": 3, "AMOUNT": 12.5, "BORN": datetime.date(1970, 5, 1),
     "OK": True, "NOTES": "first memo\r\nwith two lines"},
    {"NAME": "Ada", "CITY": "London", "QTY": -7, "AMOUNT": 0.0, "BORN": datetime.date(1815, 12, 10),
     "OK": False, "NOTES": "x" * 1500},
    # Blank fields read back as None, as dbfread gives them.
    {"NAME": "Blank", "CITY": None, "QTY": None, "AMOUNT": None, "BORN": None, "OK": None, "NOTES": None},
    {"NAME": "Zed  ", "CITY": "Paris", "QTY": 0, "AMOUNT": 99999.99, "BORN": datetime.date(2000, 2, 29),
     "OK": True, "NOTES": "caf\u00e9"},
]


def expected(row):
    out = dict(row)
    out["NAME"] = row["NAME"].rstrip()
    if out["CITY"] is None:  # a blank character field reads as "", as in dbfread
        out["CITY"] = ""
    return out


@pytest.fixture
def people(tmp_path):
    path = tmp_path / "people.dbf"
    with reclib.Table.create(path, FIELDS) as t:
        for row in ROWS:
            t.append(row)
    return path


def dbfread_records(path, **kw):
    return [dict(r) for r in dbfread.DBF(str(path), encoding="cp1252", char_decode_errors="strict", **kw)]


def test_values_round_trip_typed(people):
    with reclib.Table(people) as t:
        assert len(t) == len(ROWS)
        assert [f.name for f in t.fields] == [f[0] for f in FIELDS]
        got = list(t)
    assert got == [expected(r) for r in ROWS]
    assert type(got[0]["QTY"]) is int and type(got[0]["AMOUNT"]) is float
    assert type(got[0]["OK"]) is bool and type(got[0]["BORN"]) is datetime.date


def test_dbfread_reads_what_reclib_wrote(people):
    assert dbfread_records(people) == [expected(r) for r in ROWS]


def test_reclib_reads_what_python3_dbf_wrote(tmp_path):
    path = tmp_path / "peer.dbf"
    table = dbf.Table(str(path), "NAME C(20); QTY N(6,0); AMOUNT N(10,2); BORN D; OK L; NOTES M",
                      dbf_type="db3", codepage="cp1252")
    table.open(dbf.READ_WRITE)
    table.append(("Wagner", 3, 12.5, datetime.date(1970, 5, 1), True, "peer memo"))
    table.append(("Ada", -7, 0.25, datetime.date(1815, 12, 10), False, "second"))
    table.close()
    with reclib.Table(path) as t:
        got = list(t)
    assert got == dbfread_records(path)
    assert got[0] == {"NAME": "Wagner", "QTY": 3, "AMOUNT": 12.5, "BORN": datetime.date(1970, 5, 1),
                      "OK": True, "NOTES": "peer memo"}


def test_foxpro_table_with_fpt_memo(tmp_path):
    path = tmp_path / "fox.dbf"
    with reclib.Table.create(path, [("NAME", "C", 10), ("PRICE", "F", 12, 3), ("NOTES", "M")], type=4) as t:
        t.append(NAME="a", PRICE=1.125, NOTES="fox memo " * 100)
        t.append(NAME="b", PRICE=None, NOTES="")
    with reclib.Table(path) as t:
        assert t.table_type == 4
        got = list(t)
    assert got[0] == {"NAME": "a", "PRICE": 1.125, "NOTES": "fox memo " * 100}
    assert got[1]["PRICE"] is None
    peer = dbfread_records(path)
    assert peer[0]["NOTES"] == got[0]["NOTES"] and peer[0]["PRICE"] == 1.125


def test_decimal_numbers(people):
    with reclib.Table(people, decimal=True) as t:
        assert t[1]["AMOUNT"] == decimal.Decimal("12.50")
        assert t[4]["AMOUNT"] == decimal.Decimal("99999.99")
        assert t[3]["AMOUNT"] is None
        assert t[1]["QTY"] == 3


def test_update_delete_pack_seen_by_dbfread(people):
    with reclib.Table(people) as t:
        t.update(2, {"CITY": "Paris", "NOTES": "rewritten", "AMOUNT": 1.5})
        t.delete(1)
        assert t.is_deleted(1) and not t.is_deleted(2)
        assert [r["NAME"] for r in t] == ["Ada", "Blank", "Zed"]
        assert [n for n, _ in t.items(deleted=True)] == [1, 2, 3, 4]
        assert t[2]["CITY"] == "Paris" and t[2]["NOTES"] == "rewritten"
    assert [r["NAME"] for r in dbfread_records(people)] == ["Ada", "Blank", "Zed"]
    assert dbfread_records(people)[0]["NOTES"] == "rewritten"
    with reclib.Table(people) as t:
        t.undelete(1)
        t.delete(3)
        t.pack()
        assert len(t) == 3
        names = [r["NAME"] for r in t]
        notes = [r["NOTES"] for r in t]
        # The handle may change in a pack: the table stays usable.
        t.append(NAME="After")
        assert len(t) == 4
    assert names == ["Wagner", "Ada", "Zed"]
    assert notes == [ROWS[0]["NOTES"], "rewritten", ROWS[3]["NOTES"]]
    assert [r["NOTES"] for r in dbfread_records(people)][:3] == notes


def test_errors_carry_code_and_message(tmp_path, people):
    with pytest.raises(reclib.ReclibError) as e:
        reclib.Table(tmp_path / "missing.dbf")
    assert e.value.code < 0 and e.value.message
    damaged = tmp_path / "damaged.dbf"
    damaged.write_bytes(people.read_bytes()[:20])
    with pytest.raises(reclib.ReclibError) as e:
        reclib.Table(damaged)
    assert e.value.code < 0
    with reclib.Table(people) as t:
        with pytest.raises(reclib.ReclibError) as e:
            t.append(NOPE=1)
        assert e.value.code == -228
        with pytest.raises(reclib.ReclibError) as e:
            t.append(QTY=12345678)  # wider than N 6
        assert e.value.code == -233
        assert len(t) == len(ROWS)  # the failed appends wrote nothing


def test_context_manager_closes(people):
    with reclib.Table(people) as t:
        pass
    with pytest.raises(reclib.ReclibError):
        len(t)
    # Closed for the library as well: an exclusive open succeeds again.
    with reclib.Table(people) as again:
        assert len(again) == len(ROWS)


def test_each_thread_is_a_task(people, tmp_path):
    results, errors = {}, []

    def work(n):
        try:
            own = tmp_path / f"t{n}.dbf"
            with reclib.Table.create(own, [("N", "N", 5)]) as t:
                for i in range(200):
                    t.append(N=i * n)
            with reclib.Table(own) as t:
                results[n] = sum(r["N"] for r in t)
        except Exception as exc:  # reported below
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(1, 5)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors
    assert results == {n: n * sum(range(200)) for n in range(1, 5)}

    # A table belongs to the thread that opened it.
    t = reclib.Table(people, readonly=True)
    seen = []
    th = threading.Thread(target=lambda: seen.append(pytest.raises(reclib.ReclibError, len, t)))
    th.start()
    th.join()
    assert seen and seen[0].value.code == -213
    assert len(t) == len(ROWS)
    t.close()


LOCKER = textwrap.dedent("""
    import sys, reclib
    with reclib.Table(sys.argv[1], shared=True) as t:
        try:
            with t.lock(int(sys.argv[2])):
                print("locked")
        except reclib.ReclibError as e:
            print(e.code)
""")


def other_process_locks(path, recno):
    out = subprocess.run([sys.executable, "-c", LOCKER, str(path), str(recno)], capture_output=True,
                         text=True, check=True, env={**os.environ, "PYTHONPATH": PACKAGE_DIR})
    return out.stdout.strip()


def test_locks_are_context_managers_seen_by_another_process(people):
    with reclib.Table(people, shared=True) as t:
        with t.lock(2):
            assert other_process_locks(people, 2) == "-237"
            assert other_process_locks(people, 3) == "locked"
        assert other_process_locks(people, 2) == "locked"
        with t.lock():
            assert other_process_locks(people, 4) == "-237"
        assert other_process_locks(people, 4) == "locked"


def test_table_dropped_in_another_thread_is_closed_by_its_owner(people):
    holder = [reclib.Table(people)]  # exclusive: a second open fails while this one lives
    with pytest.raises(reclib.ReclibError):
        reclib.Table(people)
    th = threading.Thread(target=holder.clear)  # the last reference goes in another thread
    th.start()
    th.join()
    # The owner thread's next call closes it; the exclusive open succeeds.
    with reclib.Table(people) as t:
        assert len(t) == len(ROWS)
