"""Single-key indexes: dBASE III (.ndx) and Clipper (.ntx), through libreclib's DBD3/DBCL calls."""
import contextlib
import ctypes
import datetime
import os

from . import _lib
from ._lib import lib, check, ReclibError
from .table import _Owned, READONLY, SHARED

_SEARCH_KEY = 1          # first key beginning with the search key
_SEARCH_AT_OR_ABOVE = 14
_FAMILIES = {".ndx": "D3", ".ntx": "CL"}


def _family(path):
    ext = os.path.splitext(os.fspath(path))[1].lower()
    try:
        return _FAMILIES[ext]
    except KeyError:
        raise ReclibError(-218, "index family unknown (use .ndx or .ntx)", os.fspath(path)) from None


class Index(_Owned):
    """An open index. Iterating gives (key, record number) in key order; `seek(key)` the record
    number of the first key that begins with `key` (None when there is none).

    Character keys are str (trailing blanks removed); numeric NDX keys float, date NDX keys
    (`dates=True`) datetime.date; NTX keys the stored text."""

    def __init__(self, path, *, readonly=False, shared=False, dates=False, encoding="cp1252"):
        self.path = os.fspath(path)
        self.encoding = encoding
        self._dates = dates
        self._fam = _family(self.path)
        self._handle = -1
        self._bind()
        mode = (READONLY if readonly else 0) | (SHARED if shared else 0)
        h = ctypes.c_int16(-1)
        check(self._call("OPENINDEX", ctypes.byref(h), self.path.encode(), mode), "opening " + self.path)
        self._handle = h.value
        if self._fam == "D3":
            info = _lib.NdxInfo()
            check(lib.DBD3GETINDEXINFO(self._handle, ctypes.byref(info)), "reading index information")
            self.key_type = chr(info.key_type) if info.key_type >= 32 else info.key_type
        else:
            info = _lib.NtxInfo()
            check(lib.DBCLGETINDEXINFO(self._handle, ctypes.byref(info)), "reading index information")
            self.key_type = "C"  # NTX keys are text whatever the expression's type
        self.key_length = info.key_length
        self.unique = bool(info.key_flags & 0x80)
        self.expression = info.expression[: info.expression_length].decode("latin-1").rstrip("\0")
        self._key = ctypes.create_string_buffer(self.key_length + 1)

    def _call(self, name, *args):
        return getattr(lib, f"DB{self._fam}{name}")(*args)

    def _close_handles(self):
        if self._handle >= 0:
            self._call("CLOSEINDEX", self._handle)
            self._handle = -1

    def close(self):
        if self._handle >= 0:
            self._enter()
            self._close_handles()

    # ---- keys

    def _probe(self, key):
        """The search key in the file's form."""
        buf = ctypes.create_string_buffer(max(self.key_length, 8) + 1)
        if isinstance(key, datetime.date):
            text = key.strftime("%Y%m%d").encode()
            fn = lib.DBD3DATETOKEY if self._fam == "D3" else lib.DBCLDATETOKEY
            check(fn(buf, text, _lib.DATE_STYLE), "making a date key")
        elif isinstance(key, (int, float)) and not isinstance(key, bool):
            if self._fam == "D3":
                check(lib.DBD3DOUBLETOKEY(buf, float(key)), "making a numeric key")
            else:
                check(lib.DBCLDOUBLETOKEY(self._handle, buf, float(key)), "making a numeric key")
        else:
            raw = key if isinstance(key, bytes) else str(key).encode(self.encoding)
            buf = ctypes.create_string_buffer(raw[: self.key_length], max(self.key_length, 8) + 1)
        return buf

    def _out(self):
        raw = self._key.raw[: self.key_length]
        if self.key_type == "C":
            return raw.rstrip(b" \0").decode(self.encoding, "surrogateescape")
        value = ctypes.c_double()
        check(lib.DBD3KEYTODOUBLE(ctypes.byref(value), self._key), "reading a numeric key")
        if self._dates:
            if value.value >= 1e99:
                return None
            text = ctypes.create_string_buffer(12)
            check(lib.DBD3KEYTODATE(text, _lib.DATE_STYLE, self._key), "reading a date key")
            t = text.value
            return datetime.date(int(t[:4]), int(t[4:6]), int(t[6:8]))
        return value.value

    def _step(self, name):
        h = self._enter()
        recno = ctypes.c_uint32(0)
        st = check(self._call(name, h, self._key, ctypes.byref(recno)), "walking " + self.path)
        return st == 0, recno.value

    def __iter__(self):
        ok, recno = self._step("GOFIRSTKEY")
        while ok:
            yield self._out(), recno
            ok, recno = self._step("GONEXTKEY")

    def reversed(self):
        ok, recno = self._step("GOLASTKEY")
        while ok:
            yield self._out(), recno
            ok, recno = self._step("GOPREVIOUSKEY")

    def seek(self, key):
        """Record number of the first key equal to `key` (beginning with it, for text), or None."""
        h = self._enter()
        probe = self._probe(key)
        recno = ctypes.c_uint32(0)
        st = check(self._call("KEYSEARCH", h, probe, ctypes.byref(recno), _SEARCH_KEY), "searching " + self.path)
        return recno.value if st == 0 else None

    def from_key(self, key):
        """(key, record number) from the first key at or above `key` to the end, in key order."""
        h = self._enter()
        probe = self._probe(key)
        recno = ctypes.c_uint32(0)
        st = check(self._call("KEYSEARCH", h, probe, ctypes.byref(recno), _SEARCH_AT_OR_ABOVE),
                   "searching " + self.path)
        if st != 0:  # 204: every key is below
            return
        ok, recno = self._step("GETCURRENTKEY")
        while ok:
            yield self._out(), recno
            ok, recno = self._step("GONEXTKEY")

    # ---- upkeep

    def add(self, table, recno):
        """Adds the key of the table's record `recno` (as the library evaluates the expression)."""
        key = self._make_key(table, recno)
        try:
            check(self._call("ADDKEY", self._handle, key, recno), "adding a key to " + self.path)
        finally:
            lib.DBFREEMEMORY(key)

    def remove(self, table, recno):
        """Deletes the key of the table's record `recno` as it stands now."""
        key = self._make_key(table, recno)
        try:
            check(self._call("DELETEKEY", self._handle, key, recno), "deleting a key from " + self.path)
        finally:
            lib.DBFREEMEMORY(key)

    def _make_key(self, table, recno):
        h = self._enter()
        th = table._enter()
        check(lib.DBGETRECORD(th, recno), f"reading record {recno}")
        key = ctypes.c_void_p()
        check(self._call("MAKEKEY", th, h, ctypes.byref(key)), "making a key")
        return key

    def flush(self):
        check(self._call("FLUSHINDEX", self._enter()), "flushing " + self.path)

    @contextlib.contextmanager
    def lock(self):
        """Locks the whole index for the `with` block (indexes opened with shared=True)."""
        check(self._call("LOCKINDEX", self._enter()), "locking " + self.path)
        try:
            yield self
        finally:
            self._call("UNLOCKINDEX", self._handle)

    @classmethod
    def build(cls, table, path, expression, *, key_type=None, key_length=0, decimals=0, unique=False,
              **open_options):
        """Builds an index of `expression` over every record of the open `table`; returns it open.
        The key type ("C", "N" or "D") and length come from the expression's value on the first
        record unless given."""
        path = os.fspath(path)
        th = table._enter()
        family = _family(path)
        if key_type is None or not key_length:
            if len(table):
                check(lib.DBGETRECORD(th, 1), "reading record 1")
            else:
                check(lib.DBCLEARBUFFER(th), "clearing the record buffer")
            result = _lib.EvalResult()
            text = ctypes.create_string_buffer(expression.encode("ascii"), 256)
            check(lib.DBEVALUATESTR(th, text, ctypes.byref(result)), f"evaluating {expression!r}")
            if result.value:
                lib.DBFREEMEMORY(result.value)
            etype = chr(result.type)
            key_type = key_type or ("N" if etype == "F" else etype)
            if not key_length:
                if key_type == "C":
                    key_length = result.length
                elif key_type == "D" or family == "D3":
                    key_length = 8
                else:
                    fields = {f.name: f for f in table.fields}
                    f = fields.get(expression.strip().upper())
                    key_length = f.width if f else 15
                    decimals = decimals or (f.decimals if f else 0)
        ktype = ord(key_type) | (0x80 if unique else 0)
        expr = ctypes.create_string_buffer(expression.encode("ascii"), 256)
        if family == "D3":
            check(lib.DBD3BUILDINDEX(th, path.encode(), ktype, expr, key_length), "building " + path)
        else:
            check(lib.DBCLBUILDINDEX(th, path.encode(), ktype, expr, key_length, decimals), "building " + path)
        return cls(path, dates=(key_type == "D"), **open_options)
