"""Code pages of tables: the language-driver byte (header offset 29) and the .cpg file that GIS
programs keep beside a table whose byte is 0. The same table as the reclib command's
(docs/reclib-codepages.md), as Python codec names."""
import os
import re

DRIVERS = {
    0x01: "cp437", 0x02: "cp850", 0x03: "cp1252", 0x04: "mac_roman", 0x08: "cp865", 0x09: "cp437",
    0x0A: "cp850", 0x0B: "cp437", 0x0D: "cp437", 0x0E: "cp850", 0x0F: "cp437", 0x10: "cp850",
    0x11: "cp437", 0x12: "cp850", 0x13: "cp932", 0x14: "cp850", 0x15: "cp437", 0x16: "cp850",
    0x17: "cp865", 0x18: "cp437", 0x19: "cp437", 0x1A: "cp850", 0x1B: "cp437", 0x1C: "cp863",
    0x1D: "cp850", 0x1F: "cp852", 0x22: "cp852", 0x23: "cp852", 0x24: "cp860", 0x25: "cp850",
    0x26: "cp866", 0x37: "cp850", 0x40: "cp852", 0x4D: "cp936", 0x4E: "cp949", 0x4F: "cp950",
    0x50: "cp874", 0x57: "cp1252", 0x58: "cp1252", 0x59: "cp1252", 0x64: "cp852", 0x65: "cp866",
    0x66: "cp865", 0x67: "cp861", 0x6A: "cp737", 0x6B: "cp857", 0x6C: "cp863", 0x78: "cp950",
    0x79: "cp949", 0x7A: "cp936", 0x7B: "cp932", 0x7C: "cp874", 0x7D: "cp1255", 0x7E: "cp1256",
    0x86: "cp737", 0x87: "cp852", 0x88: "cp857", 0x96: "mac_cyrillic", 0x97: "mac_latin2",
    0xC8: "cp1250", 0xC9: "cp1251", 0xCA: "cp1254", 0xCB: "cp1253", 0xCC: "cp1257",
}


def find_sibling(table_path, extension):
    """The file beside a table with that extension: in the case of the table's extension when it
    exists, else any file of that name in another case (T.dbf finds T.FPT); the first form when
    there is none."""
    stem, ext = os.path.splitext(table_path)
    exact = stem + "." + (extension.upper() if ext[-1:].isupper() else extension.lower())
    if os.path.exists(exact):
        return exact
    folder, base = os.path.split(exact)
    try:
        names = sorted(os.listdir(folder or "."))
    except OSError:
        return exact
    want = base.lower()
    for name in names:
        if name.lower() == want and os.path.isfile(os.path.join(folder, name)):
            return os.path.join(folder, name)
    return exact


def codec_of_cpg(text):
    """The codec a .cpg file names ("UTF-8", "1252", "ANSI 1251", "CP1250", "ISO-8859-1",
    "88591", "OEM 866"); None when it names none."""
    s = re.sub(r"[\s_-]", "", text.splitlines()[0] if text else "").upper().lstrip("\ufeff")
    if s == "UTF8":
        return "utf-8"
    if s == "LATIN1":
        return "latin-1"
    alias = {"BIG5": "cp950", "SJIS": "cp932", "SHIFTJIS": "cp932", "GBK": "cp936", "GB2312": "cp936",
             "EUCKR": "cp949", "UHC": "cp949", "KOI8R": "koi8-r"}
    if s in alias:
        return alias[s]
    m = re.fullmatch(r"(?:ANSI|OEM|WINDOWS|CP|IBM|MS)?(\d+)", s)
    if m and not s.startswith("8859"):
        return "cp" + m.group(1) if _known("cp" + m.group(1)) else None
    m = re.fullmatch(r"(?:ISO)?8859(\d+)", s)
    if m:
        return "iso8859-" + m.group(1) if _known("iso8859-" + m.group(1)) else None
    return None


def _known(codec):
    import codecs
    try:
        codecs.lookup(codec)
        return True
    except LookupError:
        return False


def table_codec(path, default):
    """The codec of a table's text: its language-driver byte, else its .cpg file, else `default`."""
    try:
        with open(path, "rb") as f:
            head = f.read(30)
    except OSError:
        return default
    driver = head[29] if len(head) >= 30 else 0
    if driver in DRIVERS:
        return DRIVERS[driver]
    if driver == 0:
        cpg = find_sibling(path, "cpg")
        try:
            with open(cpg, "rb") as f:
                codec = codec_of_cpg(f.read(128).decode("latin-1"))
        except OSError:
            codec = None
        if codec:
            return codec
    return default
