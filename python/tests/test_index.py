import datetime
import random

import dbfread
import pytest

import reclib

NAMES = ["Smith", "Smithers", "Smythe", "Adams", "Zeta", "Baker", "Smith", "Carter", "adams", "Young"]
CITIES = ["Bonn", "Paris", "Bonn", "Rome", "Oslo", "Paris", "Bonn", "Rome", "Oslo", "Bonn"]


@pytest.fixture
def table(tmp_path):
    path = tmp_path / "t.dbf"
    rnd = random.Random(7)
    with reclib.Table.create(path, [("NAME", "C", 12), ("CITY", "C", 8), ("QTY", "N", 6, 1),
                                    ("BORN", "D")]) as t:
        for i, (name, city) in enumerate(zip(NAMES, CITIES)):
            t.append(NAME=name, CITY=city, QTY=rnd.randint(-500, 500) / 2,
                     BORN=datetime.date(1950 + i * 7 % 50, 1 + i % 12, 1 + i * 3 % 28))
    return path


def peer_rows(path):
    return [dict(r) for r in dbfread.DBF(str(path))]


@pytest.mark.parametrize("ext", [".ndx", ".ntx"])
def test_character_keys_in_order_and_seek(table, tmp_path, ext):
    rows = peer_rows(table)
    with reclib.Table(table) as t, reclib.Index.build(t, tmp_path / ("names" + ext), "CITY+NAME") as ix:
        walked = list(ix)
        assert ix.expression.replace(" ", "").upper() == "CITY+NAME"
        # Key order as the peer's values sort (ties in record order), keys without the trailing blanks.
        want = sorted(range(1, len(rows) + 1),
                      key=lambda n: (rows[n - 1]["CITY"].ljust(8) + rows[n - 1]["NAME"].ljust(12), n))
        assert [n for _, n in walked] == want
        assert walked[0][0] == (rows[want[0] - 1]["CITY"].ljust(8) + rows[want[0] - 1]["NAME"]).rstrip()
        assert [n for _, n in ix.reversed()] == list(reversed([n for _, n in walked]))
        # seek: the first key beginning with the text.
        assert ix.seek("Paris") == want[[rows[n - 1]["CITY"] for n in want].index("Paris")]
        assert ix.seek("Bonn    Smith") == 1
        assert ix.seek("Lima") is None
        # from_key: from the first key at or above, to the end.
        rest = list(ix.from_key("P"))
        assert [n for _, n in rest] == [n for k, n in walked if k >= "P"]
        assert list(ix.from_key("ZZZ")) == []


def test_numeric_and_date_ndx_keys(table, tmp_path):
    rows = peer_rows(table)
    with reclib.Table(table) as t:
        with reclib.Index.build(t, tmp_path / "qty.ndx", "QTY", key_type="N") as ix:
            keys = [k for k, _ in ix]
            assert keys == sorted(r["QTY"] for r in rows)
            assert ix.seek(rows[3]["QTY"]) == 4
            assert ix.seek(123456.0) is None
        with reclib.Index.build(t, tmp_path / "born.ndx", "BORN", key_type="D") as ix:
            walked = list(ix)
            assert [k for k, _ in walked] == sorted(r["BORN"] for r in rows)
            assert all(rows[n - 1]["BORN"] == k for k, n in walked)
            assert ix.seek(rows[5]["BORN"]) == 6


def test_keys_kept_in_step_and_reopened(table, tmp_path):
    with reclib.Table(table) as t:
        reclib.Index.build(t, tmp_path / "n.ntx", "NAME").close()
        with reclib.Index(tmp_path / "n.ntx") as ix:
            n = t.append(NAME="Aaron", CITY="Kiel")
            ix.add(t, n)
            assert next(iter(ix)) == ("Aaron", n)
            ix.remove(t, 5)  # Zeta
            t.delete(5)
            ix.flush()
    with reclib.Index(tmp_path / "n.ntx", readonly=True) as ix:
        names = [k for k, _ in ix]
    assert "Zeta" not in names and names[0] == "Aaron" and len(names) == len(NAMES)


def test_index_errors(tmp_path, table):
    with pytest.raises(reclib.ReclibError) as e:
        reclib.Index(tmp_path / "none.ndx")
    assert e.value.code < 0
    bad = tmp_path / "bad.ntx"
    bad.write_bytes(b"\x06\x00" + b"\xff" * 30)
    with pytest.raises(reclib.ReclibError):
        reclib.Index(bad)
    with pytest.raises(reclib.ReclibError):
        reclib.Index(tmp_path / "x.idx")


def test_index_lock_excludes_another_handle(table, tmp_path):
    with reclib.Table(table, shared=True) as t:
        reclib.Index.build(t, tmp_path / "l.ndx", "NAME").close()
    with reclib.Index(tmp_path / "l.ndx", shared=True) as a, reclib.Index(tmp_path / "l.ndx", shared=True) as b:
        with a.lock():
            with pytest.raises(reclib.ReclibError) as e:
                with b.lock():
                    pass
            assert e.value.code == -237
        with b.lock():
            pass
