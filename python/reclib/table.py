"""Tables (DBF) with their memo files, through libreclib's table and memo calls."""
import contextlib
import ctypes
import datetime
import decimal
import os
import struct
import sys
import warnings
from collections import namedtuple

from . import _lib
from ._codepages import find_sibling, table_codec
from ._lib import lib, check, ReclibError

Field = namedtuple("Field", "name type width decimals")

READONLY, SHARED, NETWORK = 0x0100, 0x0400, 0x0800
_WARN_DELETED = 201
_INVALID_DATE = -215
_BINARY_WIDTH = {1: 2, 2: 2, 3: 4, 4: 4, 11: 4, 13: 8}


DIALECTS = 0x4000  # DB_OPEN_DIALECTS: FoxBase, Visual FoxPro and dBASE 7 tables, read-only
_DIALECT_TYPES = {0x30: 4, 0x31: 4, 0x32: 4, 0x02: 1, 0x04: 2, 0x8C: 2}


def _table_type(path):
    """The dialect from the version byte: 0x8B dBASE IV, 0xF5 FoxPro, otherwise dBASE III; the
    versions only DB_OPEN_DIALECTS opens (Visual FoxPro with its FPT, FoxBase, dBASE 7) with it."""
    try:
        with open(path, "rb") as f:
            version = f.read(1)
    except OSError:
        return 1
    if version and version[0] in _DIALECT_TYPES:
        return _DIALECT_TYPES[version[0]] | DIALECTS
    return {b"\x8b": 2, b"\xf5": 4}.get(version, 1)


def _julian_datetime(day, ms):
    """Visual FoxPro's T: a Julian day number and milliseconds since midnight."""
    return datetime.datetime(1, 1, 1) + datetime.timedelta(days=day - 1721426, milliseconds=ms)


def _memo_path(table_path, fpt):
    """The memo file beside a table, its name in any case (files from DOS are upper case)."""
    return find_sibling(table_path, "fpt" if fpt else "dbt")


def _raw_field(h, i, width):
    buf = ctypes.create_string_buffer(width + 1)
    check(lib.DBGETSTRFIELD(h, i, buf), "reading a field")
    return buf.raw[:width]


def _null_number(h, i, width):
    """Blank, or the asterisks GDAL writes for a null number (both read as 0.0). A plain function:
    a table's compiled decoder refers to it, and a reference to the table there would keep the
    table alive past its last use."""
    if lib.DBISFIELDBLANK(h, i) == 1:
        return True
    raw = _raw_field(h, i, width).strip()
    return bool(raw) and raw.strip(b"*") == b""


class RoundedWarning(UserWarning):
    """A number was rounded to its field's decimals when it was stored."""


_NUMBER_CONTEXT = decimal.Context(prec=400, rounding=decimal.ROUND_HALF_UP)


def _number_text(value, width, decimals, name):
    """The stored text of a number: the decimal digits themselves, right-aligned, never through a
    double (which keeps only 15 to 17 digits of fields up to 20 characters wide). Rounded half away
    from zero to the field's decimals (with a RoundedWarning); too wide raises -233."""
    if isinstance(value, bool):
        value = int(value)
    try:
        if isinstance(value, float):
            number = decimal.Decimal(repr(value))  # the digits the float is written with
        else:
            number = decimal.Decimal(str(value).strip())
    except decimal.InvalidOperation:
        raise ReclibError(-233, "bad data", f"{name}: {value!r} is not a number") from None
    if not number.is_finite():
        raise ReclibError(-233, "bad data", f"{name}: {value!r} is not a number")
    stored = number.quantize(decimal.Decimal(1).scaleb(-decimals), context=_NUMBER_CONTEXT)
    text = f"{stored:.{decimals}f}"
    if stored == 0:
        text = text.lstrip("-")
    if len(text) > width:
        raise ReclibError(-233, "bad data", f"{name}: {value} does not fit N {width},{decimals}")
    if stored != number:
        warnings.warn(f"{name}: {value} stored as {text}", RoundedWarning, stacklevel=4)
    return text.rjust(width).encode("ascii")


if sys.version_info >= (3, 11):
    _date_from_text = datetime.date.fromisoformat  # takes yyyymmdd since 3.11
else:
    def _date_from_text(t):
        return datetime.date(int(t[:4]), int(t[4:6]), int(t[6:8]))


class _Owned:
    """A library file handle that belongs to the thread (task) that opened it."""

    def _bind(self):
        self._task = _lib.task()

    def _enter(self):
        t = _lib.task()
        if t is not self._task:
            raise ReclibError(-213, "a file belongs to the thread that opened it",
                              getattr(self, "path", ""))
        if self._handle < 0:
            raise ReclibError(-213, "the file is closed", getattr(self, "path", ""))
        return self._handle

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            if getattr(self, "_handle", -1) >= 0:
                _lib.defer_close(self._task, self._close_handles)
        except Exception:
            pass


class Table(_Owned):
    """An open DBF table. Records are numbered from 1; iteration gives the active records as dicts.

    `shared=True` opens it deny-none with locking; `readonly=True` read-only; `type` overrides
    the dialect (0-9) taken from the version byte; `decimal=True` gives numeric fields with
    decimals as decimal.Decimal; `encoding` decodes character and memo texts (default: the code
    page the language-driver byte names, else the one a .cpg file beside the table names, else
    Windows-1252)."""

    def __init__(self, path, *, readonly=False, shared=False, type=None, decimal=False,
                 encoding=None, memo=True):
        self.path = os.fspath(path)
        self.encoding = encoding or table_codec(self.path, "cp1252")
        self._decimal = decimal
        self._handle = -1
        self._memo = -1
        self._bind()
        if type is None:
            type = _table_type(self.path)
        if type & DIALECTS:
            readonly = True  # the library opens these dialects read-only
        options = type | (READONLY if readonly else 0) | (SHARED if shared else 0)
        self._options = options
        h = ctypes.c_int16(-1)
        check(lib.DBOPENFILE(ctypes.byref(h), self.path.encode(), options), "opening " + self.path)
        self._handle = h.value
        try:
            self._describe()
            if memo and self._has_memo:
                self._open_memo(readonly, shared)
        except BaseException:
            self.close()
            raise

    # ---- description

    def _describe(self):
        info = _lib.FileInfo()
        check(lib.DBGETFILEINFO(self._handle, ctypes.byref(info)), "reading table information")
        self.table_type = info.table_type
        self._has_memo = bool(info.memo)
        self._fpt = self.table_type in (4, 8)
        ri = _lib.RecordInfo()
        check(lib.DBGETRECORDINFO(self._handle, ctypes.byref(ri)), "reading record information")
        self.record_length = ri.record_length
        descs = (_lib.FieldDesc * max(ri.field_count, 1))()
        widest = ctypes.c_uint16()
        if ri.field_count:
            check(lib.DBGETFILEDESCRIPTION(self._handle, ctypes.byref(widest), descs),
                  "reading field descriptions")
        fields, fmt, offset = [], "<c", 1
        self._plan = []
        with open(self.path, "rb") as fh:
            self._visual_foxpro = fh.read(1) in (b"\x30", b"\x31", b"\x32")
        self._vfp = {}  # Visual FoxPro: field number -> (flags, null bit, length bit)
        nulls_at, bit = None, 0
        for i in range(ri.field_count):
            d = descs[i]
            code = d.type & 0xFF
            ftype = chr(code) if 65 <= code <= 90 else code
            f = Field(d.name.decode("latin-1"), ftype, d.width, d.decimals if ftype in ("N", "F") else 0)
            if self._visual_foxpro:
                flags = d.type >> 8
                if flags & 0x01:  # a system field (_NullFlags): not a value of the record
                    if code == ord("0"):
                        nulls_at = i
                    self._plan.append((i, None, ftype, f.width, 0, offset))
                    fmt += f"{f.width}s"
                    offset += f.width
                    continue
                length_bit = null_bit = None
                if ftype in ("V", "Q"):
                    length_bit, bit = bit, bit + 1
                if flags & 0x02:
                    null_bit, bit = bit, bit + 1
                self._vfp[i] = (flags, null_bit, length_bit)
            fields.append(f)
            if ftype == "C":
                fmt += f"{f.width + 1}s"
            elif ftype == "D":
                fmt += "11s"
            elif ftype in ("N", "F"):
                fmt += "d"
            elif ftype == "M":
                fmt += "I"
            elif ftype == "L":
                fmt += "c"
            else:
                fmt += f"{f.width}s"
            self._plan.append((i, f.name, ftype, f.width, f.decimals, offset))
            offset += f.width
        self.fields = fields
        self.field_names = [f.name for f in fields]
        self._typed = struct.Struct(fmt)
        self._typed_buf = ctypes.create_string_buffer(self._typed.size)
        self._by_name = {f.name.upper(): i for i, f in enumerate(fields)}
        # The library's field numbers count the system fields too.
        self._numbers = [p[0] for p in self._plan if p[1] is not None]
        self._nulls_at = nulls_at
        self._fast = None if self._visual_foxpro else self._compile_decoder()

    def _open_memo(self, readonly, shared):
        self.memo_path = _memo_path(self.path, self._fpt)
        h = ctypes.c_int16(-1)
        opts = (READONLY if readonly else 0) | (SHARED if shared else 0)
        if self._fpt:
            check(lib.DBFPOPENMEMO(ctypes.byref(h), self.memo_path.encode(), self.table_type | opts),
                  "opening " + self.memo_path)
        else:
            check(lib.DBXBOPENMEMO(ctypes.byref(h), self.memo_path.encode(), self.table_type | opts),
                  "opening " + self.memo_path)
        self._memo = h.value

    # ---- closing

    def _close_handles(self):
        if self._memo >= 0:
            (lib.DBFPCLOSEMEMO if self._fpt else lib.DBXBCLOSEMEMO)(self._memo)
            self._memo = -1
        if self._handle >= 0:
            lib.DBCLOSEFILE(self._handle)
            self._handle = -1

    def close(self):
        if self._handle >= 0 or self._memo >= 0:
            self._enter()
            self._close_handles()

    def flush(self):
        check(lib.DBFLUSHFILE(self._enter()), "flushing " + self.path)

    # ---- reading

    def __len__(self):
        n = ctypes.c_uint32()
        check(lib.DBGETRECORDCOUNT(self._enter(), ctypes.byref(n)), "counting records")
        return n.value

    def _read(self, h, recno):
        st = lib.DBGETRECORDTOBUFFER(h, self._typed_buf, recno)
        if st == _INVALID_DATE:
            return self._read_zero_dates(h, recno)
        if st < 0:
            check(st, f"reading record {recno}")
        return st == _WARN_DELETED, self._typed.unpack_from(self._typed_buf)

    def _read_zero_dates(self, h, recno):
        """A record with a date field holding 00000000, GDAL's null date, which the library's typed
        read refuses: read with those fields blanked in the record buffer (not in the file)."""
        st = lib.DBGETRECORD(h, recno)
        check(st, f"reading record {recno}")
        deleted = st == _WARN_DELETED
        zero = False
        for i, f in enumerate(self.fields):
            if f.type == "D" and self._raw_field(h, i, 8) == b"00000000":
                check(lib.DBPUTSTRFIELD(h, i, b""), "blanking a null date")
                zero = True
        if not zero:
            check(_INVALID_DATE, f"reading record {recno}")
        values = []
        for i, (_, name, ftype, width, dec, _) in enumerate(self._plan):
            if ftype == "C":
                values.append(self._raw_field(h, i, width) + b"\0")
            elif ftype == "D":
                values.append(self._raw_field(h, i, 8) + b"\0\0\0")
            elif ftype in ("N", "F"):
                raw = self._raw_field(h, i, width).strip(b" *")
                values.append(float(raw) if raw else 0.0)
            elif ftype == "M":
                raw = self._raw_field(h, i, width).strip()
                values.append(int(raw) if raw.isdigit() else 0)
            elif ftype == "L":
                c = self._raw_field(h, i, 1)
                values.append(b"\x01" if c in b"TtYy" else b"\x00" if c in b"FfNn" else b"?")
            else:
                values.append(self._raw_field(h, i, width))
        return deleted, (b"*" if deleted else b" ", *values)

    def _raw_field(self, h, i, width):
        return _raw_field(h, i, width)

    def _text(self, raw):
        try:
            return raw.decode("ascii")  # the common case, without the codec's Python layer
        except UnicodeDecodeError:
            return raw.decode(self.encoding, "surrogateescape")

    def _compile_decoder(self):
        """One straight-line function per table for the common values (ASCII text, plain
        numbers, dates, logicals): the generic loop below costs twice as much per record. Any
        field it cannot take (non-ASCII text) falls back to the generic loop."""
        if self._decimal:
            return None
        items = []
        for i, name, ftype, width, dec, _ in self._plan:
            v = f"v[{i + 1}]"
            if ftype == "C":
                expr = f"{v}[:{width}].rstrip(b' \\0').decode('ascii')"
            elif ftype in ("N", "F"):
                if ftype == "N" and dec == 0:
                    if width >= 16:
                        return None
                    value = f"int({v})"
                else:
                    value = v
                expr = f"(None if {v} == 0.0 and nullnum(h, {i}, {width}) else {value})"
            elif ftype == "D":
                expr = f"(None if {v}[0] in b' \\0' else fromiso({v}[:8].decode('ascii')))"
            elif ftype == "L":
                expr = f"(None if {v} == b'?' else {v} == b'\\x01')"
            elif ftype == "M":
                expr = f"(memo({v}) if {v} else None)"
            else:
                expr = v
            items.append(f"{name!r}: {expr}")
        src = "def decode(h, v, memo):\n    return {" + ", ".join(items) + "}\n"
        scope = {"nullnum": _null_number, "fromiso": _date_from_text}
        exec(src, scope)
        return scope["decode"]

    def _decode(self, h, values):
        fast = self._fast
        if fast is not None:
            try:
                return fast(h, values, self._memo_read)
            except (UnicodeDecodeError, ValueError):
                pass
        return self._decode_generic(h, values)

    def _decode_generic(self, h, values):
        rec = {}
        text = self._text
        date = datetime.date
        nulls = values[1 + self._nulls_at] if self._nulls_at is not None else b""
        for (i, name, ftype, width, dec, _), v in zip(self._plan, values[1:]):
            if name is None:
                continue  # a system field
            if i in self._vfp:
                flags, null_bit, length_bit = self._vfp[i]
                isset = lambda b: b is not None and b // 8 < len(nulls) and nulls[b // 8] >> (b % 8) & 1
                if isset(null_bit):
                    rec[name] = None
                    continue
                if ftype in ("I", "B", "Y", "T", "V", "Q", "G", "P", "W") or (ftype == "M" and flags & 0x04):
                    rec[name] = self._visual_foxpro_value(ftype, v, isset(length_bit))
                    continue
            if ftype == "C":
                rec[name] = text(v[:width].rstrip(b" \0"))
            elif ftype == "N" or ftype == "F":
                if v == 0.0 and _null_number(h, i, width):
                    rec[name] = None
                elif self._decimal and dec:
                    rec[name] = decimal.Decimal(self._raw_field(h, i, width).strip().decode("ascii"))
                elif dec == 0 and ftype == "N":
                    rec[name] = int(v) if width < 16 else int(self._raw_field(h, i, width).strip())
                else:
                    rec[name] = v
            elif ftype == "D":
                rec[name] = None if v[0] in b" \0" else date(int(v[:4]), int(v[4:6]), int(v[6:8]))
            elif ftype == "L":
                rec[name] = None if v == b"?" else v == b"\x01"
            elif ftype == "M":
                rec[name] = self._memo_read(v) if v else None
            else:
                rec[name] = v
        return rec

    def _visual_foxpro_value(self, ftype, v, short):
        if ftype == "I":
            return int.from_bytes(v[:4], "little", signed=True)
        if ftype == "B":
            return struct.unpack("<d", v[:8])[0]
        if ftype == "Y":
            return decimal.Decimal(int.from_bytes(v[:8], "little", signed=True)).scaleb(-4)
        if ftype == "T":
            day, ms = struct.unpack("<ii", v[:8])
            return None if day == 0 and ms == 0 else _julian_datetime(day, ms)
        if ftype in ("V", "Q"):
            data = v[:min(v[-1], len(v) - 1)] if short else v
            return data if ftype == "Q" else self._text(data)
        block = v if isinstance(v, int) else int.from_bytes(v[:4], "little")
        return self._memo_read(block, binary=True) if block else None  # G, P, W, binary M

    def _memo_read(self, block, binary=False):
        if self._memo < 0:
            return block
        data = ctypes.c_void_p()
        if self._fpt:
            length, picture = ctypes.c_uint32(), ctypes.c_int16()
            check(lib.DBFPGETMEMOTYPE(self._memo, block, ctypes.byref(length), ctypes.byref(picture)),
                  f"reading memo block {block}")
            st = lib.DBFPGETMEMORECORD(self._memo, block, ctypes.byref(data), length.value, 0)
            raw = ctypes.string_at(data, length.value) if data.value else b""
        else:
            st = lib.DBXBGETMEMORECORD(self._memo, block, ctypes.byref(data), 0)
            raw = ctypes.string_at(data) if data.value else b""
            picture = None
        if data.value:
            lib.DBFREEMEMORY(data)
        check(st, f"reading memo block {block}")
        if binary or (picture is not None and picture.value):
            return raw
        return self._text(raw)

    def get(self, recno):
        """Record `recno` as a dict (also a deleted one; see is_deleted)."""
        h = self._enter()
        return self._decode(h, self._read(h, recno)[1])

    __getitem__ = get

    def is_deleted(self, recno):
        return self._read(self._enter(), recno)[0]

    def items(self, deleted=False):
        """(record number, dict) for each record in file order, skipping deleted ones unless asked."""
        h = self._enter()
        for recno in range(1, len(self) + 1):
            gone, values = self._read(h, recno)
            if gone and not deleted:
                continue
            yield recno, self._decode(h, values)

    def __iter__(self):
        for _, rec in self.items():
            yield rec

    # ---- writing

    def _field_index(self, name):
        try:
            return self._by_name[name.upper()]
        except KeyError:
            raise ReclibError(-228, "field name invalid", name) from None

    def _put(self, h, values):
        for name, value in values.items():
            f = self.fields[self._field_index(name)]
            i = self._numbers[self._field_index(name)]
            ftype = f.type
            if ftype == "C":
                data = ctypes.create_string_buffer(b"" if value is None else str(value).encode(self.encoding, "surrogateescape"))
            elif ftype in ("N", "F"):
                if value is None:
                    data = None
                else:
                    text = _number_text(value, f.width, f.decimals, name)
                    check(lib.DBPUTSTRFIELD(h, i, text), f"storing {name}")
                    continue
            elif ftype == "D":
                data = ctypes.create_string_buffer(b" " if value is None else value.strftime("%Y%m%d").encode())
            elif ftype == "L":
                data = ctypes.c_char(b" " if value is None else (b"\x01" if value else b"\x00"))
            elif ftype == "M":
                data = ctypes.c_uint32(self._memo_write(value) if value else 0)
            else:
                data = ctypes.create_string_buffer(bytes(value), f.width)
            if data is None:  # a blank number: the field's text becomes spaces
                check(lib.DBPUTSTRFIELD(h, i, b""), f"storing {name}")
                continue
            check(lib.DBPUTFIELDDATA(h, i, ctypes.cast(ctypes.pointer(data), ctypes.c_void_p)),
                  f"storing {name}")

    def _memo_write(self, value):
        if self._memo < 0:
            raise ReclibError(-213, "the table has no open memo file", self.path)
        block = ctypes.c_uint32(0)
        if isinstance(value, str):
            value = value.encode(self.encoding, "surrogateescape")
        if self._fpt:
            check(lib.DBFPPUTMEMORECORD(self._memo, ctypes.byref(block), value, len(value), len(value), 0),
                  "writing a memo")
        else:
            check(lib.DBXBPUTMEMORECORD(self._memo, ctypes.byref(block), value, 0), "writing a memo")
        return block.value

    def append(self, values=None, **more):
        """Appends a record of the given field values (others blank); returns its number."""
        h = self._enter()
        values = dict(values or {}, **more)
        check(lib.DBCLEARBUFFER(h), "clearing the record buffer")
        self._put(h, values)
        recno = ctypes.c_uint32(0)
        check(lib.DBPUTRECORD(h, ctypes.byref(recno), 0), "appending to " + self.path)
        return recno.value

    def update(self, recno, values=None, **more):
        """Rewrites record `recno` with the given field values changed."""
        h = self._enter()
        check(lib.DBGETRECORD(h, recno), f"reading record {recno}")
        self._put(h, dict(values or {}, **more))
        n = ctypes.c_uint32(recno)
        check(lib.DBPUTRECORD(h, ctypes.byref(n), 256), f"rewriting record {recno}")

    def delete(self, recno):
        check(lib.DBMARKRECORDINACTIVE(self._enter(), recno), f"deleting record {recno}")

    def undelete(self, recno):
        check(lib.DBMARKRECORDACTIVE(self._enter(), recno), f"recalling record {recno}")

    def pack(self):
        """Drops the deleted records (the old files stay as .BAK and .BKT) and compacts the memo file."""
        h = self._enter()
        if self._memo >= 0:
            m = ctypes.c_int16(self._memo)
            check((lib.DBFPPACKMEMO if self._fpt else lib.DBXBPACKMEMO)(h, ctypes.byref(m)),
                  "packing " + self.memo_path)
            self._memo = m.value
        t = ctypes.c_int16(h)
        st = lib.DBPACKFILE(ctypes.byref(t))
        self._handle = t.value
        check(st, "packing " + self.path)

    # ---- locks (tables opened with shared=True)

    @contextlib.contextmanager
    def lock(self, recno=None):
        """Locks the whole table, or one record, for the `with` block."""
        h = self._enter()
        if recno is None:
            check(lib.DBLOCKFILE(h), "locking " + self.path)
            try:
                yield self
            finally:
                lib.DBUNLOCKALL(self._handle)
        else:
            check(lib.DBLOCKRECORD(h, recno), f"locking record {recno}")
            try:
                yield self
            finally:
                lib.DBUNLOCKRECORD(self._handle, recno)

    @contextlib.contextmanager
    def lock_header(self):
        h = self._enter()
        check(lib.DBLOCKHEADER(h), "locking the header of " + self.path)
        try:
            yield self
        finally:
            lib.DBUNLOCKHEADER(self._handle)

    # ---- creating

    @classmethod
    def create(cls, path, fields, *, type=1, **open_options):
        """Creates a table of `fields` (("NAME", "C", 20), ("AMOUNT", "N", 10, 2), ...) and its
        memo file when a field is "M"; returns it open."""
        path = os.fspath(path)
        _lib.task()
        descs = (_lib.FieldDesc * len(fields))()
        memo = False
        for d, spec in zip(descs, fields):
            name, ftype, width, dec = (tuple(spec) + (0, 0))[:4]
            d.name = name.encode("ascii")
            d.type = ord(ftype) if isinstance(ftype, str) else ftype
            d.width, d.decimals = width or 0, dec or 0
            memo = memo or ftype in ("M", "m")
        check(lib.DBCREATEFILE(path.encode(), len(fields), descs, type), "creating " + path)
        if memo:
            mpath = _memo_path(path, type in (4, 8))  # a new file: in the case of the table's name
            if type in (4, 8):
                check(lib.DBFPCREATEMEMO(mpath.encode(), 1), "creating " + mpath)
            else:
                check(lib.DBXBCREATEMEMO(mpath.encode(), 1, type), "creating " + mpath)
        return cls(path, type=type, **open_options)
