/*
 * Wraps the library's C calls in objects that give back their handle or file in the destructor,
 * and turns negative statuses into exceptions through check(). A Session registers the task that
 * tables and memos work under. Table takes code page and dialect from the file's own bytes, opens
 * it through the library and lays out the fields; read() then fills one record buffer that raw()
 * and buffer() look into. The free functions find companion files and translate .cpg text, and
 * WorkFile holds a name until it is renamed over its target or removed.
 */
#include "api.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cerrno>

namespace rl {

// Setting the code first makes DBGETERRORSTR describe st and not whichever call failed last; it
// also overwrites the library's current error code. A null text becomes "unknown error".
std::string library_message(int16_t st) {
  DBSETERRORCODE(st);
  const char* text = DBGETERRORSTR();
  std::string msg = text ? text : "unknown error";
  return msg + " (" + std::to_string(st) + ")";
}

// Zero and positive statuses are returned, not thrown: Table keeps a positive one from DBOPENFILE
// as its open warning.
int16_t check(int16_t st, const std::string& what) {
  if (st < 0) throw ToolError(what + ": " + library_message(st), st);
  return st;
}

PageFile::PageFile(const std::string& path, bool writable) : fd_(::open(path.c_str(), writable ? O_RDWR : O_RDONLY)) {
  if (fd_ < 0) throw ToolError(path + ": cannot open");
}
PageFile::~PageFile() {
  if (fd_ >= 0) ::close(fd_);
}

Session::Session() {
  check(DBINITIALIZE(64, 4), "registering with the library");
  // Key expressions of real files use UPPER, DTOS, STR, IIF ...: the library's function set.
  check(reclib_ext_register_functions(), "registering the xBase functions");
}
// Declare a Session ahead of the tables and memos that use it: destruction runs in reverse, so
// their close calls then come before DBTERMINATE.
Session::~Session() { DBTERMINATE(); }

std::string type_name(int type) {
  if (type >= 'A' && type <= 'Z') return std::string(1, static_cast<char>(type));
  return std::to_string(type);
}

MemoKind memo_kind_for_type(int type) { return (type == 4 || type == 8) ? MemoKind::Fpt : MemoKind::Dbt; }

// A dot starts an extension only after the last slash, so "a.b/table" becomes "a.b/table.fpt". The
// last character of the table's extension sets the case: "T.DBF" gives "T.FPT", "T.Dbf" gives
// "T.fpt".
std::string sibling_path(const std::string& table, const char* extension) {
  auto slash = table.find_last_of('/');
  auto dot = table.find_last_of('.');
  std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? table.substr(0, dot) : table;
  std::string ext = table.substr(stem.size());
  bool upper = !ext.empty() && std::isupper(static_cast<unsigned char>(ext.back()));
  std::string e = extension;
  if (upper)
    for (auto& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return stem + "." + e;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string find_sibling(const std::string& table, const char* extension) {
  const std::string exact = sibling_path(table, extension);
  if (file_exists(exact)) return exact;
  // Files copied from DOS and Windows keep their upper-case names: look for the name in any case.
  const std::filesystem::path p(exact);
  // A bare file name has an empty parent path, which cannot be listed, so the current folder
  // stands in; the final return leaves the "./" out again.
  const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  auto fold = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string want = fold(p.filename().string());
  std::string found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (fold(name) != want || !it->is_regular_file(ec)) continue;
    if (found.empty() || name < found) found = name;  // the same answer whatever order the folder lists
  }
  if (found.empty()) return exact;
  return p.has_parent_path() ? (dir / found).string() : found;
}

std::string memo_path_for(const std::string& table, MemoKind kind) {
  return find_sibling(table, kind == MemoKind::Fpt ? "fpt" : "dbt");
}

std::string codepage_of_cpg(std::string_view text) {
  // The first line, without blanks, dashes and underscores, upper case: "ANSI 1251" -> ANSI1251.
  std::string s;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') break;
    if (c == ' ' || c == '\t' || c == '-' || c == '_') continue;
    s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF) s.erase(0, 3);  // a byte-order mark
  if (s == "UTF8") return "utf-8";
  if (s == "LATIN1") return "latin1";
  // The East Asian names GIS programs write for the double-byte code pages, and KOI8-R.
  if (s == "BIG5") return "cp950";
  if (s == "SJIS" || s == "SHIFTJIS") return "cp932";
  if (s == "GBK" || s == "GB2312") return "cp936";
  if (s == "EUCKR" || s == "UHC") return "cp949";
  if (s == "KOI8R") return "koi8-r";
  // The digit test leaves a bare prefix intact, so it fails the all-digits check further down;
  // "WINDOWS1252" becomes "1252".
  for (const char* prefix : {"ANSI", "OEM", "WINDOWS", "CP", "IBM", "MS"})
    if (s.rfind(prefix, 0) == 0 && s.size() > std::strlen(prefix) &&
        std::isdigit(static_cast<unsigned char>(s[std::strlen(prefix)]))) {
      s.erase(0, std::strlen(prefix));
      break;
    }
  std::string iso;
  // The dashes are gone by now: "ISO-8859-15" arrives as ISO885915 and leaves "15", a bare "88591"
  // leaves "1". This must come before the plain-number case, which would turn the latter into
  // cp88591.
  if (s.rfind("ISO8859", 0) == 0) iso = s.substr(7);
  else if (s.rfind("8859", 0) == 0) iso = s.substr(4);  // ESRI's 88591 .. 885915
  if (!iso.empty()) {
    if (!std::all_of(iso.begin(), iso.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) return {};
    std::string name = iso == "1" ? "latin1" : "iso-8859-" + iso;
    // A name missing from the code page tables comes back empty, so the Table constructor can warn
    // and fall back where Codepage would throw.
    return codepage_named(name) ? name : std::string();
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return {};
  std::string name = "cp" + s;
  return codepage_named(name) ? name : std::string();
}

std::string cpg_text_for(std::string_view codepage) {
  const CodepageInfo* info = codepage_named(codepage);
  if (!info) return std::string(codepage);
  std::string n = info->name;
  if (n == "utf-8") return "UTF-8";
  if (n == "latin1") return "ISO-8859-1";
  if (n.rfind("iso-", 0) == 0) {
    for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
  }
  if (n.rfind("cp", 0) == 0) return n.substr(2);  // "1252": what GIS programs write and read
  return n;
}

int detect_table_type(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char v = 0;
  if (!in.read(reinterpret_cast<char*>(&v), 1)) return 1;
  if (v == 0x8B) return 2;
  if (v == 0xF5) return 4;
  if (v == 0x30 || v == 0x31 || v == 0x32) return 4;  // Visual FoxPro: FPT memos
  if (v == 0x04 || v == 0x8C) return 2;               // dBASE 7: DBT memos, dBASE IV layout
  return 1;
}

// ---- Memo

Memo::Memo(const std::string& path, MemoKind kind, int table_type, bool read_only)
    : path_(path), kind_(kind) {
  uint16_t ro = read_only ? DB_OPEN_READONLY : 0;
  if (kind == MemoKind::Fpt) {
    // Table types other than 4 and 8 are opened as 4 here, because the caller's kind, not the
    // table type, decides that this is an FPT file.
    int t = (table_type == 4 || table_type == 8) ? table_type : 4;
    check(DBFPOPENMEMO(&handle_, path.c_str(), static_cast<uint16_t>(t | ro)), "opening memo file " + path);
  } else {
    check(DBXBOPENMEMO(&handle_, path.c_str(), static_cast<uint16_t>(table_type | ro)), "opening memo file " + path);
  }
}

Memo::~Memo() {
  if (handle_ < 0) return;
  if (kind_ == MemoKind::Fpt)
    DBFPCLOSEMEMO(handle_);
  else
    DBXBCLOSEMEMO(handle_);
}

void Memo::create(const std::string& path, MemoKind kind, int table_type) {
  if (kind == MemoKind::Fpt)
    check(DBFPCREATEMEMO(path.c_str(), 64), "creating memo file " + path);
  else
    check(DBXBCREATEMEMO(path.c_str(), 1, static_cast<uint16_t>(table_type)), "creating memo file " + path);
}

std::string Memo::read(uint32_t block) {
  std::string out;
  if (kind_ == MemoKind::Fpt) {
    uint32_t length = 0;
    int16_t picture = 0;
    check(DBFPGETMEMOTYPE(handle_, block, &length, &picture), "reading memo block " + std::to_string(block));
    char* data = nullptr;
    int16_t st = DBFPGETMEMORECORD(handle_, block, &data, length, 0);
    // The library's buffer is copied and freed before the status is checked, because check() may
    // throw and the buffer would then leak.
    if (data) {
      out.assign(data, length);
      DBFREEMEMORY(data);
    }
    check(st, "reading memo block " + std::to_string(block));
  } else {
    char* text = nullptr;
    int16_t st = DBXBGETMEMORECORD(handle_, block, &text, 0);
    if (text) {
      // A DBT text comes back without a length, so the copy ends at its first zero byte; the FPT
      // branch copies by length and keeps zero bytes.
      out = text;
      DBFREEMEMORY(text);
    }
    check(st, "reading memo block " + std::to_string(block));
  }
  return out;
}

// Returns the block number the library stores in block, which read() takes to fetch the memo
// again. FPT text is passed with its length, DBT text as a zero-terminated string.
uint32_t Memo::write(const std::string& text) {
  uint32_t block = 0;
  if (kind_ == MemoKind::Fpt) {
    auto n = static_cast<uint32_t>(text.size());
    check(DBFPPUTMEMORECORD(handle_, &block, text.data(), n, n, 0), "writing a memo");
  } else {
    check(DBXBPUTMEMORECORD(handle_, &block, text.c_str(), 0), "writing a memo");
  }
  return block;
}

// ---- Table

uint8_t read_driver(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[30] = {};
  if (!in.read(head, sizeof head)) return 0;
  return static_cast<uint8_t>(head[29]);
}

void write_driver(const std::string& path, uint8_t driver) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw ToolError(path + ": " + std::strerror(errno));
  char b = static_cast<char>(driver);
  bool ok = ::pwrite(fd, &b, 1, 29) == 1;
  // close() stands on the left so that it runs even after a failed write; on the right, && would
  // skip it.
  ok = (::close(fd) == 0) && ok;
  if (!ok) throw ToolError(path + ": cannot write the language-driver byte");
}

Table::Table(const std::string& path, int type, bool read_only, const std::string& encoding) : path_(path) {
  if (path.size() > 79) throw ToolError(path + ": file name longer than 79 characters", -214);
  driver_ = read_driver(path);
  {
    // The inner block closes this stream before the library opens the same file. version_ stays 0
    // when no byte can be read.
    std::ifstream in(path, std::ios::binary);
    char v = 0;
    if (in.read(&v, 1)) version_ = static_cast<uint8_t>(v);
  }
  if (version_ == 0x30 || version_ == 0x31 || version_ == 0x32) dialect_ = 'V';
  if (version_ == 0x04 || version_ == 0x8C) dialect_ = '7';
  const CodepageInfo* named = codepage_for_driver(driver_);
  if (named) {
    codepage_ = std::make_unique<Codepage>(named->name);
    codepage_from_driver_ = true;
  } else {
    // Byte 29 is 0 (or unknown): the caller's --encoding, else the .cpg file GIS programs keep
    // beside the table, else the DOS code page.
    std::string chosen = encoding;
    // The .cpg file is consulted when the header byte is 0 and the caller chose nothing. An
    // unknown non-zero byte skips it and takes the caller's encoding or cp437, with a warning.
    if (chosen.empty() && driver_ == 0) {
      const std::string cpg = find_sibling(path, "cpg");
      std::ifstream in(cpg, std::ios::binary);
      char text[128] = {};
      // A file shorter than the buffer puts the stream in a fail state on read(), so the byte
      // count, not the stream, tells whether there is text.
      if (in && (in.read(text, sizeof text - 1), in.gcount() > 0)) {
        chosen = codepage_of_cpg(std::string_view(text, static_cast<std::size_t>(in.gcount())));
        if (chosen.empty())
          std::fprintf(stderr, "reclib: %s: code page \"%s\" of the .cpg file is not known; text taken as cp437\n",
                       cpg.c_str(), std::string(text, ::strcspn(text, "\r\n")).c_str());
        else
          cpg_path_ = cpg;
      }
    }
    if (chosen.empty()) chosen = "cp437";
    if (driver_ != 0)
      std::fprintf(stderr, "reclib: %s: unknown language driver 0x%02X; text taken as %s\n", path.c_str(), driver_, chosen.c_str());
    codepage_ = std::make_unique<Codepage>(chosen);
  }
  if (type < 0) type = detect_table_type(path);
  // The command reads every dialect the library knows (read-only for those beyond the ten types).
  uint16_t options = static_cast<uint16_t>(type | DB_OPEN_DIALECTS | (read_only ? DB_OPEN_READONLY : 0));
  open_status_ = check(DBOPENFILE(&handle_, path.c_str(), options), "opening table " + path);
  DBFILEINFO info{};
  check(DBGETFILEINFO(handle_, &info), "reading table information");
  type_ = info.table_type;
  has_memo_ = info.memo != 0;
  DBRECORDINFO ri{};
  check(DBGETRECORDINFO(handle_, &ri), "reading record information");
  record_length_ = ri.record_length;
  buffer_ = static_cast<const char*>(ri.record_buffer);
  std::vector<DBFIELDDESC> desc(ri.field_count);
  uint16_t widest = 0;
  if (ri.field_count) check(DBGETFILEDESCRIPTION(handle_, &widest, desc.data()), "reading field descriptions");
  // Field data starts at 1, after the deletion flag: widths 10 and 5 give offsets 1 and 11. That
  // leaves 0 free to mean that no _NullFlags field was found.
  int offset = 1, nulls_offset = 0, nulls_width = 0;
  for (const auto& d : desc) {
    Field f;
    f.name = codepage_->to_utf8(std::string_view(d.name, strnlen(d.name, sizeof d.name)));
    // The low byte is the type and, for Visual FoxPro, the high byte holds the flags: 0x0243 is
    // type 'C' (0x43) with the nullable flag 0x02.
    f.type = d.type & 0xFF;
    f.width = d.width;
    f.decimals = (f.type == 'N' || f.type == 'F' || (f.type == 'B' && dialect_ == 'V')) ? d.decimals : 0;
    f.offset = offset;
    f.dialect = dialect_;
    if (dialect_ == 'V') f.flags = static_cast<uint8_t>(d.type >> 8);
    // Advanced before the system-field test, so that fields after a skipped one still get their
    // true position in the record.
    offset += f.width;
    // Visual FoxPro's system field _NullFlags holds the null and length bits of other fields.
    if (dialect_ == 'V' && (f.flags & 0x01)) {
      if (f.type == '0') {
        nulls_offset = f.offset;
        nulls_width = f.width;
      }
      continue;
    }
    fields_.push_back(f);
  }
  if (nulls_offset) {
    // Bits in field order: a V or Q field's length bit, then a nullable field's null bit.
    int bit = 0;
    // Bits are numbered without gaps across the whole table. A nullable V field followed by a
    // nullable C field gives V the length bit 0 and null bit 1, and C the null bit 2.
    for (auto& f : fields_) {
      f.nulls_offset = nulls_offset;
      f.nulls_width = nulls_width;
      if (f.type == 'V' || f.type == 'Q') f.varlen_bit = bit++;
      if (f.flags & 0x02) f.null_bit = bit++;
    }
  }
}

Table::~Table() { close(); }

// May be called early and again by the destructor: the handle becomes -1 after the first close, so
// a second call does nothing.
void Table::close() {
  if (handle_ >= 0) {
    DBCLOSEFILE(handle_);
    handle_ = -1;
  }
}

uint32_t Table::count() {
  uint32_t n = 0;
  check(DBGETRECORDCOUNT(handle_, &n), "counting records");
  return n;
}

// Overwrites the buffer that raw() and buffer() expose, so a pointer kept from buffer() shows the
// new record afterwards.
bool Table::read(uint32_t record) {
  check(DBGETRECORD(handle_, record), "reading record " + std::to_string(record));
  return buffer_[0] == '*';
}

// Does not close the former handle. The record buffer is asked for again because the old pointer
// belonged to the earlier opening; fields, offsets and record length are kept, so the reopened
// table must have the same structure.
void Table::set_handle(DBFileHandle h) {
  handle_ = h;
  DBRECORDINFO ri{};
  check(DBGETRECORDINFO(handle_, &ri), "reading record information");
  buffer_ = static_cast<const char*>(ri.record_buffer);
}

std::string Table::raw(const Field& f) { return std::string(buffer() + f.offset, static_cast<std::size_t>(f.width)); }

// The first of several equal names wins. Visual FoxPro system fields are not found, because the
// constructor leaves them out of fields_.
int Table::field_index(const std::string& name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const auto& n = fields_[i].name;
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < n.size() && same; ++k)
      same = std::toupper(static_cast<unsigned char>(n[k])) == std::toupper(static_cast<unsigned char>(name[k]));
    if (same) return static_cast<int>(i);
  }
  return -1;
}

MemoKind Table::memo_kind() const { return has_memo_ ? memo_kind_for_type(type_) : MemoKind::None; }
std::string Table::memo_path() const { return memo_path_for(path_, memo_kind_for_type(type_)); }

// ---- WorkFile

WorkFile::WorkFile(const std::string& target) {
  // O_EXCL makes creation fail when the name is taken, so two processes cannot get the same file.
  // EEXIST alone moves on to the next number: with T.dbf.~0 present the result is T.dbf.~1, while
  // a missing folder ends the loop at once.
  for (int n = 0; n < 1000; ++n) {
    std::string p = target + ".~" + std::to_string(n);
    int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      path_ = p;
      return;
    }
    if (errno != EEXIST) break;
  }
  throw ToolError("cannot create a work file beside " + target);
}

WorkFile::~WorkFile() {
  if (!done_ && !path_.empty()) ::unlink(path_.c_str());
}

void WorkFile::commit(const std::string& target) {
  // When target is the path given to the constructor, both names lie in one folder and the rename
  // replaces the old file in a single step. On failure done_ stays false, so the destructor
  // removes the work file.
  if (::rename(path_.c_str(), target.c_str()) != 0) throw ToolError("cannot rename " + path_ + " to " + target);
  done_ = true;
}

}  // namespace rl
