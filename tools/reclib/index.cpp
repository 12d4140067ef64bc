/*
 * Opens, builds, rebuilds, lists, searches and checks dBASE, Clipper and FoxPro index files
 * through a C library, picking the library call by the family that the file name's extension
 * gives. An Index holds one open file or tag with its key length and key type, which the walking,
 * searching, editing and display methods share. Where the header does not settle the type,
 * infer_type has to evaluate the key expression on the table before typed searches and display
 * work. Keys travel as raw strings in the library's form: probe_key makes one from user text and
 * show_key turns one into text. The builders work from a table and a BuildSpec, and check_index
 * compares a walked index with its table.
 */
#include "index.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "values.hpp"

namespace rl {
namespace {

// The extension counts only when its dot comes after the last slash, so "dir.d/file" gives an
// empty string and "dir/A.CDX" gives "cdx".
std::string lower_ext(const std::string& path) {
  auto dot = path.find_last_of('.');
  auto slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string e = path.substr(dot + 1);
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// The value type and length of an expression on the table's current record.
EvalResult evaluate(Table& t, const std::string& expression) {
  // The library takes a pointer to changeable text, so it gets a copy and the caller's expression
  // stays untouched.
  std::string copy = expression;
  EvalResult r{};
  check(DBEVALUATESTR(t.handle(), copy.data(), &r), "evaluating the key expression \"" + expression + "\"");
  // The value is freed here, so callers may use only the type and length of the returned result;
  // its value pointer no longer points to live memory.
  if (r.value) DBFREEMEMORY(r.value);
  return r;
}

// Key expressions are evaluated on the current record, so one has to be in place first. An empty
// table has no record 1 to read and gets a cleared buffer instead. Either way the caller's earlier
// position in the table is lost.
void position_on_first(Table& t) {
  if (t.count() > 0)
    t.read(1);
  else
    check(DBCLEARBUFFER(t.handle()), "clearing the record buffer");
}

// ---- FoxPro helpers (IDX, CDX)

// The key type letter an index holds for a value of this type; 0 when none can hold it.
char key_type_for(const EvalResult& r, bool fox) {
  // Both numeric field types, N and F, share the key type N. Logical values are accepted for the
  // FoxPro families only; for the others they give 0, which build turns into an error.
  if (r.type == 'C') return 'C';
  if (r.type == 'D') return 'D';
  if (r.type == 'N' || r.type == 'F') return 'N';
  if (r.type == 'L' && fox) return 'L';
  return 0;
}

// A CDX tag's key type, from its expression's value on the table's first record; '?' when the
// expression cannot be evaluated there.
char cdx_key_type(Table& t, const std::string& expression) {
  // A tag whose expression fails still has to appear in the listing, so the error becomes a '?'
  // rather than ending the whole list. The table is left on its first record.
  try {
    position_on_first(t);
    char type = key_type_for(evaluate(t, expression), true);
    return type ? type : '?';
  } catch (const ToolError&) {
    return '?';
  }
}

// The key of the table's current record in the tag's form, key length bytes: a character value is
// cut or blank-padded to the key length.
std::string fox_make_key(DBFileHandle table, DBTagHandle tag, char type, int length) {
  // The library allocates the key, and it is freed before the status is checked, because check
  // throws and would otherwise leak it.
  void* key = nullptr;
  int16_t st = DBFPMAKEKEY(table, tag, &key);
  std::string out;
  if (key) {
    const char* k = static_cast<const char*>(key);
    const auto len = static_cast<std::size_t>(length);
    if (type == 'C' || type == '?') {
      // The value may end early, so it is read up to its NUL and then padded: "AB" with key length
      // 5 becomes "AB" and three blanks. An unknown type '?' is treated as character too.
      out.assign(k, ::strnlen(k, len));
      out.resize(len, ' ');
    } else {
      // Binary keys may contain zero bytes, so they are copied by length and not up to a NUL. A
      // logical key is a single byte.
      out.assign(k, type == 'L' ? 1 : len);
    }
    DBFREEMEMORY(key);
  }
  check(st, "making the key of record");
  return out;
}

// A search key of a date, numeric or logical tag from the user's text.
std::string fox_probe_key(const std::string& text, char type, int length) {
  // One byte more than the key and zero-filled, so whatever the conversion leaves unwritten is
  // NUL.
  std::string key(static_cast<std::size_t>(length) + 1, '\0');
  if (type == 'D') {
    std::string d = text;
    // Dates are accepted with or without dashes: "2024-03-15" becomes "20240315", and other text
    // goes to the library as it stands.
    if (d.size() == 10 && d[4] == '-' && d[7] == '-') d = d.substr(0, 4) + d.substr(5, 2) + d.substr(8, 2);
    check(DBFPDATETOKEY(key.data(), d.c_str(), 4), "making a date key of \"" + text + "\"");
    return key;
  }
  if (type == 'L') {
    // Only the first letter counts, in either case, so "yes" and "t" both give 'T'. Empty text
    // becomes '?', which falls through to the error below.
    char c = text.empty() ? '?' : static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (c == 'T' || c == 'Y') key[0] = 'T';
    else if (c == 'F' || c == 'N') key[0] = 'F';
    else throw ToolError("\"" + text + "\" is not a logical value (T or F)");
    return key;
  }
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Empty text needs its own test, because strtod returns 0 for it and leaves end on the NUL, as
  // after a good number. Trailing characters, as in "12x", leave end on the 'x' and are refused.
  if (text.empty() || *end) throw ToolError("\"" + text + "\" is not a number");
  check(DBFPDOUBLETOKEY(key.data(), v), "making a numeric key");
  return key;
}

// Readable form of a key of a tag whose type is not 'C'. Without the table the type is unknown
// ('?'): printable keys show as text, others in hex.
std::string fox_show_key(const std::string& k, char type, int length) {
  // Holds one formatted number, or one two-digit hex pair at a time further down.
  char buf[64];
  if (type == 'N') {
    double v = 0;
    DBFPKEYTODOUBLE(&v, k.data());
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
  }
  if (type == 'D') {
    char date[DB_DATE_TEXT_SIZE + 8] = {};
    // The blank date pattern is recognised before the conversion is tried. A date key the library
    // cannot convert falls through to the text or hex form below.
    if (static_cast<unsigned char>(k[0]) == 0x80 && k.compare(1, 7, std::string(7, '\0')) == 0) return "(blank)";
    if (DBFPKEYTODATE(date, 4, k.data()) >= 0) {
      std::string d = date;
      if (d.size() == 8) return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
      return d.empty() ? "(blank)" : d;
    }
  }
  // Trailing blanks and NULs are dropped only for the printable test and the text form. A key of
  // nothing but padding therefore shows as an empty string.
  std::string s = k.substr(0, static_cast<std::size_t>(length));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  bool text = std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  if (text) return s;
  std::string hex;
  // The hex form covers the full key length, padding included: the four bytes 01 00 00 00 show as
  // "01000000".
  for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(k[i]));
    hex += buf;
  }
  return hex;
}

// Builds a tag of an open CDX file from every record (a tag of that name is replaced); a failed
// build leaves no half tag.
void fill_cdx_tag(Table& t, DBFileHandle file, const std::string& name, uint16_t type_word, std::string expr, int length) {
  // The expression was taken by value, so the library can be given a changeable pointer without
  // touching the caller's string.
  check(DBFPBUILDINDEX(t.handle(), file, name.c_str(), type_word, expr.data(), static_cast<uint16_t>(length)),
        "building tag " + name);
}

}  // namespace

// The family comes from the file name alone; the file is not opened and need not exist, which lets
// build use this for a file it is about to create.
Family family_of(const std::string& path) {
  std::string e = lower_ext(path);
  if (e == "ndx") return Family::Ndx;
  if (e == "ntx") return Family::Ntx;
  if (e == "mdx") return Family::Mdx;
  if (e == "idx") return Family::Idx;
  if (e == "cdx") return Family::Cdx;
  throw ToolError(path + ": unknown index family (use a .ndx, .ntx, .mdx, .idx or .cdx file name)");
}

const char* family_name(Family f) {
  switch (f) {
    case Family::Ndx: return "NDX";
    case Family::Ntx: return "NTX";
    case Family::Mdx: return "MDX";
    case Family::Idx: return "IDX";
    case Family::Cdx: return "CDX";
  }
  return "?";
}

namespace {
// The name field is read with a bound, since a name that fills it need not end in a NUL.
std::string tag_name(const TagInfo& t) {
  std::string name(t.name, ::strnlen(t.name, sizeof t.name));
  while (!name.empty() && name.back() == ' ') name.pop_back();  // CDX directory keys are blank-padded
  return name;
}

// Gives one tab-separated line: number, name, key type, key length, flags and expression. The
// expression comes from the information record, so a long one shows only its start.
std::string tag_line(unsigned n, const TagInfo& t) {
  std::string flags;
  if (t.key_flags & 0x80) flags += " unique";
  if (t.key_flags & 0x100) flags += " descending";
  // Each flag was added with a leading blank, so substr(1) drops the first one: " unique
  // descending" prints as "unique descending". A tag without flags shows "-" so that its column is
  // not empty.
  return std::to_string(n) + "\t" + tag_name(t) + "\t" + static_cast<char>(t.key_type) + "\t" + std::to_string(t.key_length) +
         "\t" + (flags.empty() ? "-" : flags.substr(1)) + "\t" + std::string(t.expression, ::strnlen(t.expression, sizeof t.expression));
}
}  // namespace

// Throws for the single-index families. The table is optional and matters only for a CDX, where it
// supplies key types the file does not record; passing one leaves it on its first record.
std::vector<std::string> list_tags(const std::string& path, Table* table) {
  Family fam = family_of(path);
  if (fam != Family::Mdx && fam != Family::Cdx) throw ToolError(path + ": only an MDX or CDX file has tags");
  std::vector<std::string> out;
  unsigned n = 0;
  for (auto& tag : read_tags(path)) {
    if (fam == Family::Cdx && table) tag.info.key_type = static_cast<uint16_t>(cdx_key_type(*table, tag.expression));
    out.push_back(tag_line(++n, tag.info));
  }
  return out;
}

// Collects each tag's header information together with its whole key expression. The file is
// opened read-only and closed before returning, so the rebuilds can write to the same path
// afterwards.
std::vector<StoredTag> read_tags(const std::string& path) {
  const bool cdx = family_of(path) == Family::Cdx;
  DBFileHandle h = -1;
  check(cdx ? DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY) : DBD4OPENINDEX(&h, path.c_str(), DB_OPEN_READONLY),
        "opening index " + path);
  uint16_t count = 0;
  TagInfo* infos = nullptr;
  // From here on errors are kept in st and not thrown, so that the array and the file handle are
  // released before check reports them at the end.
  int16_t st = cdx ? DBFPGETALLTAGINFO(h, &count, &infos) : DBD4GETALLTAGINFO(h, &count, &infos);
  std::vector<StoredTag> tags;
  // Tag numbers run from 1 to count, and the same number indexes the information array, so element
  // 0 is not used here. A negative status ends the loop.
  for (unsigned n = 1; st >= 0 && n <= count; ++n) {
    char expr[512] = {};  // the whole expression: the information record holds only its start
    DBTagHandle th = -1;
    auto number = static_cast<uint16_t>(n);
    if ((st = cdx ? DBFPOPENTAG(&th, h, number) : DBD4OPENTAG(&th, h, number)) < 0) break;
    st = cdx ? DBFPGETINDEXKEYEXPR(th, expr) : DBD4GETINDEXKEYEXPR(th, expr);
    // The tag is closed before the status is looked at, so a failed expression read does not leave
    // it open.
    if (cdx)
      DBFPCLOSETAG(th);
    else
      DBD4CLOSETAG(th);
    if (st < 0) break;
    tags.push_back({infos[n], tag_name(infos[n]), expr});
  }
  // The array belongs to the library and has to be freed on the failing path too, hence ahead of
  // the check below.
  if (infos) DBFREEMEMORY(infos);
  if (cdx)
    DBFPCLOSEINDEX(h);
  else
    DBD4CLOSEINDEX(h);
  check(st, "reading the tags of " + path);
  return tags;
}

// The family is settled before anything is opened, so an unknown extension throws with no handle
// to release.
Index::Index(const std::string& path, bool read_only, const std::string& tag) : path_(path), family_(family_of(path)) {
  // A refusal after the open (a tag, the header's information) must not leave the file open: the
  // destructor of an object whose constructor threw does not run.
  try {
    open(read_only, tag);
  } catch (...) {
    close();
    throw;
  }
}

void Index::open(bool read_only, const std::string& tag) {
  // Mode 0 opens for reading and writing, which add and remove need.
  uint16_t mode = read_only ? DB_OPEN_READONLY : 0;
  if (fox()) {
    open_fox(tag, mode);
  } else if (family_ == Family::Mdx) {
    // An MDX holds several tags and this object works on one of them, so a missing name is refused
    // before the file is opened.
    if (tag.empty()) throw ToolError(path_ + ": an MDX file needs --tag NAME (see: reclib index tags " + path_ + ")");
    check(DBD4OPENINDEX(&handle_, path_.c_str(), mode), "opening index " + path_);
    check(DBD4OPENNAMEDTAG(&tag_, handle_, tag.c_str()), "opening tag " + tag + " of " + path_);
    TagInfo info{};
    check(DBD4GETTAGINFO(tag_, &info), "reading tag information");
    key_length_ = info.key_length;
    key_type_ = static_cast<char>(info.key_type);
    unique_ = (info.key_flags & 0x80) != 0;
    char expr[512] = {};
    check(DBD4GETINDEXKEYEXPR(tag_, expr), "reading the key expression");
    expression_ = expr;
  } else if (family_ == Family::Ndx) {
    check(DBD3OPENINDEX(&handle_, path_.c_str(), mode), "opening index " + path_);
    NdxIndexInfo info{};
    check(DBD3GETINDEXINFO(handle_, &info), "reading index information");
    key_length_ = info.key_length;
    // The type recorded here only separates character keys from the rest. A date index therefore
    // counts as numeric until infer_type evaluates the expression and finds 'D'.
    key_type_ = info.key_type == 'C' ? 'C' : 'N';
    unique_ = (info.key_flags & 0x80) != 0;
    char expr[512] = {};
    check(DBD3GETINDEXKEYEXPR(handle_, expr), "reading the key expression");
    expression_ = expr;
  } else {
    check(DBCLOPENINDEX(&handle_, path_.c_str(), mode), "opening index " + path_);
    IndexInfo info{};
    check(DBCLGETINDEXINFO(handle_, &info), "reading index information");
    key_length_ = info.key_length;
    // A provisional type: NTX keys are taken as character until infer_type learns from the table
    // whether they are numbers or dates. Until then probe_key and show_key treat them as text.
    key_type_ = 'C';
    unique_ = (info.key_flags & 0x80) != 0;
    decimals_ = info.decimals;
    char expr[512] = {};
    check(DBCLGETINDEXKEYEXPR(handle_, expr), "reading the key expression");
    expression_ = expr;
  }
}

Index::~Index() { close(); }

void Index::close() {
  // A negative handle means nothing is open, which makes a second call harmless: the constructor's
  // failure path and the destructor both come here.
  if (handle_ < 0) return;
  if (fox())
    DBFPCLOSEINDEX(handle_);  // closes its tags too
  else if (family_ == Family::Mdx)
    DBD4CLOSEINDEX(handle_);
  else if (family_ == Family::Ndx)
    DBD3CLOSEINDEX(handle_);
  else
    DBCLCLOSEINDEX(handle_);
  handle_ = -1;
}

// Learns the key type by evaluating the key expression, and takes the table's code page so that
// text searches and display convert between UTF-8 and the stored bytes. For families other than
// MDX it moves the table to its first record. The table's code page object is kept by pointer, so
// it must outlive the use of this index.
void Index::infer_type(Table& t) {
  codepage_ = &t.codepage();
  if (family_ == Family::Mdx) return;  // the tag records its key type
  position_on_first(t);
  EvalResult r = evaluate(t, expression_);
  key_type_ = key_type_for(r, fox());
  // A value type no index can hold leaves the keys readable as plain text.
  if (key_type_ == 0) key_type_ = 'C';
  // A FoxPro tag decodes its compressed keys with the pad of its type: blanks only for 'C'.
  if (fox()) check(DBFPSETDEFAULTKEYTYPE(tag_, static_cast<uint16_t>(key_type_)), "setting the key type");
}

// Works out the key type, length and decimals and passes them to the builder of the family. A
// length of 0 or negative decimals in the spec ask for the defaults worked out here. The table is
// left on another record than it was.
void Index::build(Table& t, const std::string& path, const BuildSpec& spec) {
  Family fam = family_of(path);
  position_on_first(t);
  EvalResult r = evaluate(t, spec.expression);
  // A result of 0 or more means the whole expression is a plain field name, whose width and
  // decimals can then serve as defaults.
  int field = t.field_index(spec.expression);
  const bool fox = fam == Family::Idx || fam == Family::Cdx;
  char type = key_type_for(r, fox);
  if (type == 0) throw ToolError("the key expression \"" + spec.expression + "\" gives a value of type " + type_name(r.type) + ", which no index can hold");
  int length = spec.length;
  int decimals = spec.decimals;
  // For a numeric NTX key on a field 10 wide with 2 decimals this gives length 10 and decimals 2.
  // A computed expression such as a product of two fields gets 15 and 2. NDX and FoxPro numeric
  // keys take 8 whatever the field's width.
  if (length == 0) {
    if (type == 'C') length = r.length;
    else if (type == 'D') length = 8;
    else if (type == 'L') length = 1;
    else if (fam == Family::Ndx || fox) length = 8;
    else if (field >= 0) length = t.fields()[static_cast<std::size_t>(field)].width;
    else length = 15;
  }
  if (decimals < 0) decimals = (field >= 0 && type == 'N') ? t.fields()[static_cast<std::size_t>(field)].decimals : (type == 'N' ? 2 : 0);
  // Catches a character expression whose value is empty on the record used, as well as a negative
  // length in the spec.
  if (length <= 0) throw ToolError("the key expression \"" + spec.expression + "\" gives an empty key");
  if (fam == Family::Mdx) {
    build_tag(t, path, spec, type, length);
    return;
  }
  if (fox) {
    build_fox(t, path, spec, type, length);
    return;
  }
  // The index is built beside the target and moved over it by commit, so a build that throws does
  // not reach the step that replaces the existing file.
  WorkFile work(path);
  std::string expr = spec.expression;
  // The key type letter sits in the low bits and 0x80 marks a unique index; a unique character
  // index is 'C' (0x43) with 0x80, giving 0xC3.
  auto key_type = static_cast<uint16_t>(type | (spec.unique ? 0x80 : 0));
  if (fam == Family::Ndx) {
    check(DBD3BUILDINDEX(t.handle(), work.path().c_str(), key_type, expr.data(), static_cast<uint16_t>(length)),
          "building index " + path);
  } else {
    check(DBCLBUILDINDEX(t.handle(), work.path().c_str(), key_type, expr.data(), static_cast<uint16_t>(length),
                         static_cast<uint16_t>(decimals)),
          "building index " + path);
  }
  work.commit(path);
}

// A tag is built in place: the file is created when missing and the tag built by the library (a
// tag of that name replaced). A failed build leaves no such tag, and no file it created.
void Index::build_tag(Table& t, const std::string& path, const BuildSpec& spec, char type, int length) {
  if (spec.tag.empty()) throw ToolError(path + ": an MDX file needs --tag NAME");
  // Noted before the file is created, because the cleanup below must delete only a file this call
  // made and not one that already held other tags.
  const bool created = !std::filesystem::exists(path);
  if (created) check(DBD4CREATEINDEX(path.c_str(), 2, 0), "creating index " + path);
  DBFileHandle h = -1;
  try {
    check(DBD4OPENINDEX(&h, path.c_str(), 0), "opening index " + path);
    std::string expr = spec.expression;
    auto key_type = static_cast<uint16_t>(type | (spec.unique ? DB_D4_UNIQUE : 0) | (spec.descending ? DB_D4_DESCENDING : 0));
    check(DBD4BUILDINDEX(t.handle(), h, spec.tag.c_str(), key_type, expr.data(), static_cast<uint16_t>(length)),
          "building tag " + spec.tag + " in " + path);
    // The handle is cleared before the close is checked. If the close fails, the handler then sees
    // -1 and does not close the same handle twice.
    DBFileHandle closing = h;
    h = -1;
    check(DBD4CLOSEINDEX(closing), "closing index " + path);
  } catch (...) {
    if (h >= 0) DBD4CLOSEINDEX(h);
    if (created) std::filesystem::remove(path);
    throw;
  }
}

// Builds the index again from what the file itself records. The families differ in how: a CDX goes
// whole into a new file, an MDX tag by tag in place, and a single index through build and a work
// file.
void Index::rebuild(Table& t, const std::string& path) {
  if (family_of(path) == Family::Cdx) {
    rebuild_cdx(t, path);
    return;
  }
  if (family_of(path) == Family::Mdx) {
    // Every tag again, each under its number, with what its header records.
    for (const auto& tag : read_tags(path)) {
      BuildSpec spec;
      spec.expression = tag.expression;
      spec.tag = tag.name;
      spec.unique = (tag.info.key_flags & 0x80) != 0;
      spec.descending = (tag.info.key_flags & 0x100) != 0;
      // Type and length come straight from the header, so the defaults in build are not consulted.
      // Each tag is finished in the file before the next starts, so an error leaves the earlier
      // tags already rebuilt.
      build_tag(t, path, spec, static_cast<char>(tag.info.key_type), tag.info.key_length);
    }
    return;
  }
  BuildSpec spec;
  {
    // The inner block closes the old index before build replaces the file of the same path.
    Index old(path, true);
    old.infer_type(t);
    spec.expression = old.expression();
    // A recorded length is not 0, so build keeps it and does not derive a new one, which could
    // differ when the index was made with an explicit length.
    spec.length = old.key_length();
    spec.decimals = old.decimals();
    spec.unique = old.unique();
    spec.descending = old.descending();
    // Keeps an old-format IDX in that format; build_fox would otherwise make it compact.
    spec.foxbase = old.family() == Family::Idx && !old.compact();
  }
  build(t, path, spec);
}

// Turns a status into the loop condition of the walks. Errors throw in check; a nonzero status
// that check lets through means there is no entry to return.
bool Index::walk(int16_t st, const char* what) {
  check(st, std::string(what) + " in " + path_);
  return st == 0;
}

// Puts the library's cursor on the first entry, from where next goes on. The call gets a buffer
// one byte longer than the key, and the key is then cut to exactly key_length_. When the result is
// false, key and record hold nothing usable.
bool Index::first(std::string& key, uint32_t& record) {
  key.assign(static_cast<std::size_t>(key_length_) + 1, '\0');
  bool ok = walk(fox() ? DBFPGOFIRSTKEY(tag_, key.data(), &record) : family_ == Family::Mdx ? DBD4GOFIRSTKEY(tag_, key.data(), &record) : family_ == Family::Ndx ? DBD3GOFIRSTKEY(handle_, key.data(), &record) : DBCLGOFIRSTKEY(handle_, key.data(), &record), "going to the first key");
  key.resize(static_cast<std::size_t>(key_length_));
  return ok;
}
bool Index::last(std::string& key, uint32_t& record) {
  key.assign(static_cast<std::size_t>(key_length_) + 1, '\0');
  bool ok = walk(fox() ? DBFPGOLASTKEY(tag_, key.data(), &record) : family_ == Family::Mdx ? DBD4GOLASTKEY(tag_, key.data(), &record) : family_ == Family::Ndx ? DBD3GOLASTKEY(handle_, key.data(), &record) : DBCLGOLASTKEY(handle_, key.data(), &record), "going to the last key");
  key.resize(static_cast<std::size_t>(key_length_));
  return ok;
}
// Moves on from the cursor the library keeps for the open index or tag. A seek or find_exact
// between two calls moves that cursor too, so a walk must not be mixed with searches.
bool Index::next(std::string& key, uint32_t& record) {
  key.assign(static_cast<std::size_t>(key_length_) + 1, '\0');
  bool ok = walk(fox() ? DBFPGONEXTKEY(tag_, key.data(), &record) : family_ == Family::Mdx ? DBD4GONEXTKEY(tag_, key.data(), &record) : family_ == Family::Ndx ? DBD3GONEXTKEY(handle_, key.data(), &record) : DBCLGONEXTKEY(handle_, key.data(), &record), "going to the next key");
  key.resize(static_cast<std::size_t>(key_length_));
  return ok;
}
bool Index::previous(std::string& key, uint32_t& record) {
  key.assign(static_cast<std::size_t>(key_length_) + 1, '\0');
  bool ok = walk(fox() ? DBFPGOPREVIOUSKEY(tag_, key.data(), &record) : family_ == Family::Mdx ? DBD4GOPREVIOUSKEY(tag_, key.data(), &record) : family_ == Family::Ndx ? DBD3GOPREVIOUSKEY(handle_, key.data(), &record) : DBCLGOPREVIOUSKEY(handle_, key.data(), &record), "going to the previous key");
  key.resize(static_cast<std::size_t>(key_length_));
  return ok;
}

// Turns user text into a search key of the index's type. Text that does not fit the type throws. A
// FoxPro tag must have had its type set first, since the '?' it opens with would be handled as a
// number here.
std::string Index::probe_key(const std::string& text) {
  std::string key(static_cast<std::size_t>(key_length_) + 1, '\0');
  if (fox() && key_type_ != 'C') return fox_probe_key(text, key_type_, key_length_);
  if (key_type_ == 'C') {
    // Character keys hold the table's code page; a character it lacks cannot be in any key.
    std::string stored = codepage_ ? codepage_->from_utf8(text) : text;
    // Text longer than the key is cut, since no stored key holds more. With key length 10, "AB"
    // gives an NDX probe of "AB", eight blanks and a NUL, but for the other families just "AB" and
    // a NUL.
    std::string t = stored.substr(0, static_cast<std::size_t>(key_length_));
    std::memcpy(key.data(), t.data(), t.size());
    if (family_ == Family::Ndx)  // NDX compares whole keys: pad as the stored keys are padded (MDX and NTX search by the text's length)
      std::memset(key.data() + t.size(), ' ', static_cast<std::size_t>(key_length_) - t.size());
    else
      key.resize(t.size() + 1);
    return key;
  }
  if (key_type_ == 'D') {
    std::string d = text;
    if (d.size() == 10 && d[4] == '-' && d[7] == '-') d = d.substr(0, 4) + d.substr(5, 2) + d.substr(8, 2);
    if (family_ == Family::Mdx)
      check(DBD4DATETOKEY(key.data(), d.c_str(), 4), "making a date key of \"" + text + "\"");
    else if (family_ == Family::Ndx)
      check(DBD3DATETOKEY(key.data(), d.c_str(), 4), "making a date key of \"" + text + "\"");
    else
      check(DBCLDATETOKEY(key.data(), d.c_str(), 4), "making a date key of \"" + text + "\"");
    return key;
  }
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end) throw ToolError("\"" + text + "\" is not a number");
  if (family_ == Family::Mdx)
    check(DBD4DOUBLETOKEY(key.data(), v), "making a numeric key");
  else if (family_ == Family::Ndx)
    check(DBD3DOUBLETOKEY(key.data(), v), "making a numeric key");
  else
    check(DBCLDOUBLETOKEY(handle_, key.data(), v), "making a numeric key");
  return key;
}

// Finds the first entry at or above the text and returns the key and record actually stored there.
// True therefore does not mean a match: a search for "M" may return "Nolan", and key_matches has
// to decide. On false, key still holds the probe.
bool Index::seek(const std::string& text, std::string& key, uint32_t& record) {
  key = probe_key(text);
  // A prefix ends at its NUL; the buffer still takes a whole key back.
  if (key.size() < static_cast<std::size_t>(key_length_) + 1) key.resize(static_cast<std::size_t>(key_length_) + 1, '\0');
  record = 0;
  int16_t st = fox() ? DBFPKEYSEARCH(tag_, key.data(), &record, DB_CL_SEARCH_AT_OR_ABOVE)
               : family_ == Family::Mdx   ? DBD4KEYSEARCH(tag_, key.data(), &record, DB_D3_SEARCH_AT_OR_ABOVE)
               : family_ == Family::Ndx ? DBD3KEYSEARCH(handle_, key.data(), &record, DB_D3_SEARCH_AT_OR_ABOVE)
                                        : DBCLKEYSEARCH(handle_, key.data(), &record, DB_CL_SEARCH_AT_OR_ABOVE);
  check(st, "searching " + path_);
  // Both 0 and 204 leave the cursor on an entry worth reading; other statuses that check lets
  // through mean there is nothing at or above the text.
  if (st != 0 && st != 204) return false;
  std::string cur(static_cast<std::size_t>(key_length_) + 1, '\0');
  uint32_t rec = 0;
  // The search buffer holds what was asked for, so the entry under the cursor is read separately
  // to learn the stored key.
  int16_t c = fox() ? DBFPGETCURRENTKEY(tag_, cur.data(), &rec)
              : family_ == Family::Mdx   ? DBD4GETCURRENTKEY(tag_, cur.data(), &rec)
              : family_ == Family::Ndx ? DBD3GETCURRENTKEY(handle_, cur.data(), &rec)
                                       : DBCLGETCURRENTKEY(handle_, cur.data(), &rec);
  if (c != 0) return false;
  cur.resize(static_cast<std::size_t>(key_length_));
  key = cur;
  record = rec;
  return true;
}

// Character keys match by prefix, compared in the table's code page, so "Sm" matches "Smith" and
// empty text matches any key. Other types must match as a whole.
bool Index::key_matches(const std::string& key, const std::string& text) const {
  if (key_type_ == 'C') {
    std::string stored = codepage_ ? codepage_->from_utf8(text) : text;
    return key.compare(0, stored.size(), stored) == 0;
  }
  // Both sides are compared in their displayed form, so "5", "5.0" and a stored numeric 5 agree.
  // Text that is not valid for the key type throws from probe_key.
  return show_key(key) == show_key(const_cast<Index*>(this)->probe_key(text).substr(0, static_cast<std::size_t>(key_length_)));
}

// Looks for the exact pair of key and record number, which tells apart entries that share a key.
// The record the library hands back is compared as well as the status.
bool Index::find_exact(const std::string& key, uint32_t record) {
  std::string k = key;
  k.resize(static_cast<std::size_t>(key_length_) + 1, '\0');
  uint32_t rec = record;
  int16_t st = fox() ? DBFPKEYSEARCH(tag_, k.data(), &rec, DB_CL_SEARCH_KEY_RECNO)
               : family_ == Family::Mdx   ? DBD4KEYSEARCH(tag_, k.data(), &rec, DB_D3_SEARCH_KEY_RECNO)
               : family_ == Family::Ndx ? DBD3KEYSEARCH(handle_, k.data(), &rec, DB_D3_SEARCH_KEY_RECNO)
                                        : DBCLKEYSEARCH(handle_, k.data(), &rec, DB_CL_SEARCH_KEY_RECNO);
  check(st, "searching " + path_);
  return st == 0 && rec == record;
}

// Makes the key for the table's current record, so the caller must have read the wanted record
// first. The result is exactly key_length_ bytes, fit for add, remove, find_exact and compare.
std::string Index::make_key(Table& t) {
  if (fox()) return fox_make_key(t.handle(), tag_, key_type_, key_length_);
  void* key = nullptr;
  int16_t st = family_ == Family::Mdx   ? DBD4MAKEKEY(t.handle(), tag_, &key)
               : family_ == Family::Ndx ? DBD3MAKEKEY(t.handle(), handle_, &key)
                                        : DBCLMAKEKEY(t.handle(), handle_, &key);
  std::string out;
  if (key) {
    // A character key comes back as long as the expression's value, which may be shorter than the
    // index's keys (a longer --length): read it to its end and pad it as the index stores it.
    const char* k = static_cast<const char*>(key);
    const auto len = static_cast<std::size_t>(key_length_);
    if (key_type_ == 'C') {
      out.assign(k, ::strnlen(k, len));
      out.resize(len, ' ');
    } else {
      out.assign(k, len);
    }
    DBFREEMEMORY(key);
  }
  check(st, "making the key of record");
  return out;
}

// The key is copied because the library takes a changeable pointer, and extended to key length
// plus a NUL. The caller supplies it in stored form, as make_key gives it.
void Index::add(const std::string& key, uint32_t record) {
  std::string k = key;
  k.resize(static_cast<std::size_t>(key_length_) + 1, '\0');
  check(fox() ? DBFPADDKEY(tag_, k.data(), record)
        : family_ == Family::Mdx   ? DBD4ADDKEY(tag_, k.data(), record)
        : family_ == Family::Ndx ? DBD3ADDKEY(handle_, k.data(), record)
                                 : DBCLADDKEY(handle_, k.data(), record),
        "adding a key to " + path_);
}

// Sets the type without a table, for callers that already know it. Unlike infer_type it does not
// set a code page, so text is then searched and shown unconverted.
void Index::set_key_type(char type) {
  key_type_ = type;
  if (fox()) check(DBFPSETDEFAULTKEYTYPE(tag_, static_cast<uint16_t>(key_type_)), "setting the key type");
}

// Needs the record number as well as the key, since several records may share a key.
void Index::remove(const std::string& key, uint32_t record) {
  std::string k = key;
  k.resize(static_cast<std::size_t>(key_length_) + 1, '\0');
  check(fox() ? DBFPDELETEKEY(tag_, k.data(), record)
        : family_ == Family::Mdx   ? DBD4DELETEKEY(tag_, k.data(), record)
        : family_ == Family::Ndx ? DBD3DELETEKEY(handle_, k.data(), record)
                                 : DBCLDELETEKEY(handle_, k.data(), record),
        "deleting a key from " + path_);
}

// Readable form of a stored key. The typed cases come first; whatever they do not handle ends as
// text with its trailing blanks removed and converted to UTF-8 when the code page is known.
std::string Index::show_key(const std::string& key) const {
  std::string k = key;
  k.resize(static_cast<std::size_t>(key_length_) + 1, '\0');
  if (fox() && key_type_ != 'C') return fox_show_key(k, key_type_, key_length_);
  if (family_ == Family::Mdx && key_type_ == 'N') {
    double v = 0;
    DBD4KEYTODOUBLE(&v, k.data());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
  }
  // Dates of an MDX are decoded with the NDX functions, as compare does for them. A date that
  // cannot be converted falls on to the number below, so a damaged key still shows something.
  if ((family_ == Family::Ndx && key_type_ != 'C') || (family_ == Family::Mdx && key_type_ == 'D')) {
    if (key_type_ == 'D') {
      char date[DB_DATE_TEXT_SIZE + 8] = {};
      if (DBD3KEYTODATE(date, 4, k.data()) >= 0) {
        std::string d = date;
        if (d.size() == 8) return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
        return d.empty() ? "(blank)" : d;
      }
    }
    double v = 0;
    DBD3KEYTODOUBLE(&v, k.data());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
  }
  if (family_ == Family::Ntx && key_type_ == 'N') {
    double v = 0;
    // A numeric NTX key the library cannot read is not an error here; it falls through and is
    // shown as the text it holds.
    if (DBCLKEYTODOUBLE(&v, k.data()) >= 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*f", decimals_, v);
      return buf;
    }
  }
  // NTX dates are plain digits, so "20240315" only needs its dashes. A blank date is left out and
  // ends as an empty string.
  if (family_ == Family::Ntx && key_type_ == 'D' && key.size() == 8 && key != "        ")
    return key.substr(0, 4) + "-" + key.substr(4, 2) + "-" + key.substr(6, 2);
  std::string s = key;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return codepage_ ? codepage_->to_utf8(s) : s;
}

// Negative, zero or positive as a sorts before, with or after b. Both keys must hold at least
// key_length_ bytes. MDX numbers are decoded first and NDX keys go to the library's own
// comparison; NTX and FoxPro keys are compared byte by byte.
int Index::compare(const std::string& a, const std::string& b) const {
  if (family_ == Family::Mdx && key_type_ == 'N') {
    double x = 0, y = 0;
    DBD4KEYTODOUBLE(&x, a.data());
    DBD4KEYTODOUBLE(&y, b.data());
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (family_ == Family::Mdx && key_type_ == 'D') return _DBD3COMPAREKEYS(a.data(), b.data(), 1, 8);
  if (family_ == Family::Ndx)
    return _DBD3COMPAREKEYS(a.data(), b.data(), key_type_ == 'C' ? 0 : 1, static_cast<uint16_t>(key_length_));
  return std::memcmp(a.data(), b.data(), static_cast<std::size_t>(key_length_));
}


// ---- FoxPro IDX and CDX

// Tag 0 of an IDX is the index itself; a CDX file's tags are opened by name. The files do not
// record key types: infer_type learns it from the table.
void Index::open_fox(const std::string& tag, uint16_t mode) {
  check(DBFPOPENINDEX(&handle_, path_.c_str(), mode), "opening index " + path_);
  if (family_ == Family::Cdx) {
    if (tag.empty()) throw ToolError(path_ + ": a CDX file needs --tag NAME (see: reclib index tags " + path_ + ")");
    check(DBFPOPENNAMEDTAG(&tag_, handle_, tag.c_str()), "opening tag " + tag + " of " + path_);
  } else {
    tag_ = DB_TAG_HANDLE(handle_, 0);
  }
  TagInfo info{};
  check(DBFPGETTAGINFO(tag_, &info), "reading tag information");
  key_length_ = info.key_length;
  // Stays unknown until infer_type or set_key_type is called, which also tells the library how the
  // tag's keys are padded.
  key_type_ = '?';
  unique_ = (info.key_flags & DB_FP_FLAG_UNIQUE) != 0;
  descending_ = (info.key_flags & DB_FP_FLAG_DESCENDING) != 0;
  compact_ = (info.key_flags & DB_FP_FLAG_COMPACT) != 0;
  char expr[512] = {};
  check(DBFPGETINDEXKEYEXPR(tag_, expr), "reading the key expression");
  expression_ = expr;
}

// An IDX is built whole into a work file and renamed into place; a CDX tag is built in the file,
// which is created when missing (and removed again when that build fails).
void Index::build_fox(Table& t, const std::string& path, const BuildSpec& spec, char type, int length) {
  // The key type letter and the option flags share one word; the compact and compound flags are
  // added further down, depending on the kind of file.
  auto word = static_cast<uint16_t>(type | (spec.unique ? DB_FP_UNIQUE : 0) | (spec.descending ? DB_FP_DESCENDING : 0));
  std::string expr = spec.expression;
  if (family_of(path) == Family::Idx) {
    // Refused before the work file is made, so an impossible combination changes nothing on disk.
    if (spec.foxbase && spec.descending) throw ToolError(path + ": a FoxBase (non-compact) IDX cannot be descending");
    if (!spec.foxbase) word |= DB_FP_COMPACT;
    WorkFile work(path);
    check(DBFBBUILDINDEX(t.handle(), work.path().c_str(), word, expr.data(), static_cast<uint16_t>(length)),
          "building index " + path);
    work.commit(path);
    return;
  }
  if (spec.tag.empty()) throw ToolError(path + ": a CDX file needs --tag NAME");
  if (spec.foxbase) throw ToolError(path + ": --foxbase makes a single .idx file; CDX tags are always compact");
  const bool created = !std::filesystem::exists(path);
  if (created) check(DBFPCREATEINDEX(path.c_str()), "creating index " + path);
  DBFileHandle h = -1;
  try {
    check(DBFPOPENINDEX(&h, path.c_str(), 0), "opening index " + path);
    fill_cdx_tag(t, h, spec.tag, word | DB_FP_COMPOUND, expr, length);
    // As in build_tag, the handle is given up before the close is checked, so the handler cannot
    // close it a second time.
    DBFileHandle closing = h;
    h = -1;
    check(DBFPCLOSEINDEX(closing), "closing index " + path);
  } catch (...) {
    if (h >= 0) DBFPCLOSEINDEX(h);
    if (created) std::filesystem::remove(path);
    throw;
  }
}

// Every tag again with what its header records, into a new file that replaces the old one only
// when all tags are built. The key type comes from the expression's value on the table.
void Index::rebuild_cdx(Table& t, const std::string& path) {
  // The old file is read and closed at this point; from here on only the list is used until commit
  // replaces the file.
  const std::vector<StoredTag> tags = read_tags(path);
  std::vector<uint16_t> words;
  position_on_first(t);
  for (const auto& tag : tags) {
    // All types are found before any file is created, so a tag whose expression fails or gives an
    // unsuitable value stops the rebuild with the old file untouched.
    char type = key_type_for(evaluate(t, tag.expression), true);
    if (type == 0) throw ToolError(path + ": tag " + tag.name + ": its expression gives no value an index can hold");
    // The words are stored in the same order as the tags, and the build loop below pairs the two
    // by index.
    words.push_back(static_cast<uint16_t>(DB_FP_COMPOUND | type | (tag.info.key_flags & (DB_FP_FLAG_UNIQUE | DB_FP_FLAG_DESCENDING))));
  }
  WorkFile work(path);
  check(DBFPCREATEINDEX(work.path().c_str()), "creating index " + work.path());
  DBFileHandle h = -1;
  check(DBFPOPENINDEX(&h, work.path().c_str(), 0), "opening index " + work.path());
  try {
    for (std::size_t i = 0; i < tags.size(); ++i) fill_cdx_tag(t, h, tags[i].name, words[i], tags[i].expression, tags[i].info.key_length);
  } catch (...) {
    DBFPCLOSEINDEX(h);
    throw;
  }
  // The new file must be closed successfully before commit moves it into place.
  check(DBFPCLOSEINDEX(h), "closing index " + work.path());
  work.commit(path);
}

// Reports what is wrong and repairs nothing. The index should have its key type set before this is
// called, because comparing, making and showing keys depend on it. The table's current record and
// the index cursor are both moved.
CheckReport check_index(Index& ix, Table& t, std::size_t limit) {
  CheckReport rep;
  // Keeps a badly damaged index from flooding the report: with a limit of 20 it holds at most 21
  // lines, the last saying that more were found. Later calls add nothing.
  auto problem = [&](std::string s) {
    if (rep.problems.size() < limit) rep.problems.push_back(std::move(s));
    else if (rep.problems.size() == limit) rep.problems.push_back("... further problems not listed");
  };
  uint32_t n = t.count();
  rep.records = n;
  // One element more than there are records, so that a record number, which starts at 1, can be
  // the index directly.
  std::vector<uint8_t> seen(static_cast<std::size_t>(n) + 1, 0);
  // The total is twice the record count: the forward walk fills the first half and the search for
  // each record the second.
  Progress bar("checking", uint64_t{n} * 2);
  // 1. Forward walk: order, record numbers in range, each record once.
  std::string key, prev;
  uint32_t rec = 0;
  uint64_t forward = 0;
  for (bool ok = ix.first(key, rec); ok; ok = ix.next(key, rec)) {
    ++forward;
    bar.step(std::min<uint64_t>(forward, n));
    // A damaged tree may link back on itself and never end. The allowance above the record count
    // lets an index with many surplus entries be walked fully before it is called a cycle.
    if (forward > uint64_t{n} + 1000000) {
      problem("the walk does not end: the tree has a cycle");
      break;
    }
    if (forward > 1) {
      // The first entry has nothing ahead of it, so comparing starts with the second. Equal
      // neighbours are normal unless the index is unique.
      int c = ix.compare(prev, key);
      if (c > 0) problem("entry " + std::to_string(forward) + " (record " + std::to_string(rec) + ", key \"" + ix.show_key(key) + "\") sorts before the entry ahead of it (\"" + ix.show_key(prev) + "\")");
      else if (c == 0 && ix.unique()) problem("unique index holds the key \"" + ix.show_key(key) + "\" twice");
    }
    // The range test must come first, since rec indexes the seen array in the next branch. There
    // the old count is tested: 0 on the first visit, and nonzero on a repeat, which is reported.
    if (rec == 0 || rec > n) problem("entry " + std::to_string(forward) + " points at record " + std::to_string(rec) + ", which the table (" + std::to_string(n) + " records) does not have");
    else if (seen[rec]++) problem("record " + std::to_string(rec) + " appears more than once");
    prev = key;
  }
  rep.entries = forward;
  // 2. Backward walk sees the same number of entries.
  uint64_t backward = 0;
  // The bound stops a backward cycle: after 100 forward entries the count goes no further than
  // 102, which is already enough to show a difference.
  for (bool ok = ix.last(key, rec); ok && backward <= forward + 1; ok = ix.previous(key, rec)) ++backward;
  if (backward != forward) problem("walking backwards finds " + std::to_string(backward) + " entries, forwards " + std::to_string(forward));
  // 3. Every record's key is where a search finds it.
  for (uint32_t r = 1; r <= n; ++r) {
    bar.step(uint64_t{n} + r);
    t.read(r);
    std::string k = ix.make_key(t);
    if (!seen[r]) {
      // A unique index holds one entry per key, so a record left out may simply share its key with
      // another; only an ordinary index must hold every record.
      if (!ix.unique()) problem("record " + std::to_string(r) + " (key \"" + ix.show_key(k) + "\") is missing from the index");
      continue;
    }
    // The walk showed that the record has an entry; this shows whether that entry carries the key
    // the table gives now. It fails when the record was changed without the index, or when the
    // search path through the tree is damaged.
    if (!ix.find_exact(k, r)) problem("record " + std::to_string(r) + " is indexed, but not under its key \"" + ix.show_key(k) + "\" (stale or damaged entry)");
  }
  return rep;
}

}  // namespace rl
