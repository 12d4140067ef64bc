"""Loading libreclib, the C prototypes, errors and the per-thread task registration."""
import atexit
import ctypes
import glob
import os
import threading

_HERE = os.path.dirname(os.path.abspath(__file__))


def _candidates():
    env = os.environ.get("RECLIB_LIBRARY")
    if env:
        yield env
        return
    # Installed: PREFIX/lib/python3/dist-packages/reclib -> PREFIX/lib[/<multiarch>].
    prefix_lib = os.path.normpath(os.path.join(_HERE, "..", "..", ".."))
    yield os.path.join(prefix_lib, "libreclib.so.1")
    yield from sorted(glob.glob(os.path.join(prefix_lib, "*", "libreclib.so.1")))
    # The source tree: python/reclib -> build/lib.
    yield os.path.normpath(os.path.join(_HERE, "..", "..", "build", "lib", "libreclib.so"))
    yield "libreclib.so.1"


def _load():
    tried = []
    for path in _candidates():
        if "/" in path and not os.path.exists(path):
            tried.append(path)
            continue
        try:
            return ctypes.CDLL(path)
        except OSError as exc:
            tried.append(f"{path} ({exc})")
    raise ImportError("libreclib not found; set RECLIB_LIBRARY to its path. Tried: " + ", ".join(tried))


lib = _load()

i16, u16, u32 = ctypes.c_int16, ctypes.c_uint16, ctypes.c_uint32
p_i16, p_u16, p_u32 = ctypes.POINTER(i16), ctypes.POINTER(u16), ctypes.POINTER(u32)
vp, cp, dbl = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_double
p_vp = ctypes.POINTER(vp)


class FieldDesc(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("name", ctypes.c_char * 12), ("type", u16), ("width", u16), ("decimals", u16)]


class FileInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("flags", u16), ("name", ctypes.c_char * 80), ("table_type", u16), ("memo", u16),
                ("production", u16), ("transaction", u16), ("encryption", u16),
                ("lock_state", u16), ("lock_count", u16)]


class RecordInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("record_length", u16), ("field_count", u16), ("record_buffer", vp)]


class NdxInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("file_name", ctypes.c_char * 80), ("mode", ctypes.c_uint8), ("reserved", ctypes.c_uint8),
                ("key_length", u16), ("key_type", u16), ("key_flags", u16), ("lock_state", u16),
                ("expression_length", u16), ("expression", ctypes.c_char * 100)]


class NtxInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("file_name", ctypes.c_char * 80), ("mode", ctypes.c_uint8), ("reserved", ctypes.c_uint8),
                ("key_length", u16), ("key_type", u16), ("key_flags", u16), ("decimals", u16),
                ("lock_state", u16), ("expression_length", u16), ("expression", ctypes.c_char * 100)]


class EvalResult(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("value", vp), ("type", u16), ("length", u16)]


_PROTOTYPES = {
    "DBEVALUATESTR": [i16, cp, ctypes.POINTER(EvalResult)],
    "DBINITIALIZE": [u16, u16], "DBTERMINATE": [], "DBSETERRORCODE": [i16],
    "DBFREEMEMORY": [vp],
    "DBCREATEFILE": [cp, i16, ctypes.POINTER(FieldDesc), u16],
    "DBOPENFILE": [p_i16, cp, u16], "DBCLOSEFILE": [i16], "DBFLUSHFILE": [i16],
    "DBGETFILEINFO": [i16, ctypes.POINTER(FileInfo)],
    "DBGETFILEDESCRIPTION": [i16, p_u16, ctypes.POINTER(FieldDesc)],
    "DBGETRECORDINFO": [i16, ctypes.POINTER(RecordInfo)],
    "DBGETRECORD": [i16, u32], "DBGETRECORDTOBUFFER": [i16, vp, u32],
    "DBPUTRECORD": [i16, p_u32, u16], "DBCLEARBUFFER": [i16],
    "DBMARKRECORDINACTIVE": [i16, u32], "DBMARKRECORDACTIVE": [i16, u32],
    "DBGETRECORDCOUNT": [i16, p_u32], "DBISFIELDBLANK": [i16, u16],
    "DBGETSTRFIELD": [i16, u16, vp], "DBPUTSTRFIELD": [i16, u16, cp], "DBPUTFIELDDATA": [i16, u16, vp],
    "DBLOCKFILE": [i16], "DBLOCKHEADER": [i16], "DBLOCKRECORD": [i16, u32],
    "DBUNLOCKRECORD": [i16, u32], "DBUNLOCKHEADER": [i16], "DBUNLOCKALL": [i16],
    "DBPACKFILE": [p_i16],
    "DBXBCREATEMEMO": [cp, u16, u16], "DBXBOPENMEMO": [p_i16, cp, u16], "DBXBCLOSEMEMO": [i16],
    "DBXBGETMEMORECORD": [i16, u32, p_vp, u16], "DBXBPUTMEMORECORD": [i16, p_u32, cp, u16],
    "DBXBPACKMEMO": [i16, p_i16],
    "DBFPCREATEMEMO": [cp, u16], "DBFPOPENMEMO": [p_i16, cp, u16], "DBFPCLOSEMEMO": [i16],
    "DBFPGETMEMOTYPE": [i16, u32, p_u32, p_i16], "DBFPGETMEMORECORD": [i16, u32, p_vp, u32, u16],
    "DBFPPUTMEMORECORD": [i16, p_u32, vp, u32, u32, u16], "DBFPPACKMEMO": [i16, p_i16],
}
for _family in ("D3", "CL"):
    _PROTOTYPES.update({
        f"DB{_family}OPENINDEX": [p_i16, cp, u16], f"DB{_family}CLOSEINDEX": [i16],
        f"DB{_family}FLUSHINDEX": [i16],
        f"DB{_family}LOCKINDEX": [i16], f"DB{_family}UNLOCKINDEX": [i16],
        f"DB{_family}KEYSEARCH": [i16, vp, p_u32, u16],
        f"DB{_family}GOFIRSTKEY": [i16, vp, p_u32], f"DB{_family}GONEXTKEY": [i16, vp, p_u32],
        f"DB{_family}GOLASTKEY": [i16, vp, p_u32], f"DB{_family}GETCURRENTKEY": [i16, vp, p_u32], f"DB{_family}GOPREVIOUSKEY": [i16, vp, p_u32],
        f"DB{_family}MAKEKEY": [i16, i16, p_vp],
        f"DB{_family}ADDKEY": [i16, vp, u32], f"DB{_family}DELETEKEY": [i16, vp, u32],
    })
_PROTOTYPES.update({
    "DBD3GETINDEXINFO": [i16, ctypes.POINTER(NdxInfo)], "DBCLGETINDEXINFO": [i16, ctypes.POINTER(NtxInfo)],
    "DBD3BUILDINDEX": [i16, cp, u16, cp, u16], "DBCLBUILDINDEX": [i16, cp, u16, cp, u16, u16],
    "DBD3DATETOKEY": [vp, cp, u16], "DBD3KEYTODATE": [vp, u16, vp],
    "DBD3DOUBLETOKEY": [vp, dbl], "DBD3KEYTODOUBLE": [ctypes.POINTER(dbl), vp],
    "DBCLDATETOKEY": [vp, cp, u16], "DBCLDOUBLETOKEY": [i16, vp, dbl],
})
for _name, _args in _PROTOTYPES.items():
    _fn = getattr(lib, _name)
    _fn.argtypes = _args
    _fn.restype = i16
lib.DBGETERRORSTR.argtypes = []
lib.DBGETERRORSTR.restype = cp
lib.reclib_ext_register_functions.argtypes = []
lib.reclib_ext_register_functions.restype = i16


class ReclibError(Exception):
    """A failed library call: `code` is the library's (negative) code, `message` its text."""

    def __init__(self, code, message, what=""):
        self.code = code
        self.message = message
        super().__init__(f"{what + ': ' if what else ''}{message} ({code})")


def error_text(code):
    lib.DBSETERRORCODE(code)
    text = lib.DBGETERRORSTR()
    return text.decode("latin-1") if text else "unknown error"


def check(status, what=""):
    """Raises ReclibError for a negative status; warnings (201..211) and 0 pass through."""
    if status < 0:
        raise ReclibError(status, error_text(status), what)
    return status


# Each thread is a task of the library: registered on its first call, with date style 4
# (yyyymmdd), the form dates travel in between Python and the library.
DATE_STYLE = 4
_FILE_SLOTS = 250
_local = threading.local()


class _Task:
    def __init__(self):
        self.thread = threading.get_ident()
        self.pending = []  # closes asked for by other threads (finalizers), run by the owner
        self.guard = threading.Lock()


def task():
    """The calling thread's task, registering the thread with the library on first use."""
    t = getattr(_local, "task", None)
    if t is None:
        check(lib.DBINITIALIZE(_FILE_SLOTS + 5, DATE_STYLE), "registering the thread with libreclib")
        # Key expressions of real files use UPPER, DTOS, STR, IIF ...: the library's function set.
        check(lib.reclib_ext_register_functions(), "registering the xBase functions")
        t = _local.task = _Task()
    elif t.pending:
        with t.guard:
            pending, t.pending = t.pending, []
        for close in pending:
            close()
    return t


def terminate():
    """Ends the calling thread's task: the library flushes and closes everything it opened."""
    t = getattr(_local, "task", None)
    if t is None:
        return
    lib.DBTERMINATE()
    _local.task = None


def defer_close(owner, close):
    """Runs `close` now when called in the owner's thread, else on the owner's next call."""
    if threading.get_ident() == owner.thread:
        close()
    else:
        with owner.guard:
            owner.pending.append(close)


atexit.register(terminate)
