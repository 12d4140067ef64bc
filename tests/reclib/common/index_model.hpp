// The model every index form is driven against: the six forms (NDX, NTX, MDX, FoxBase IDX,
// compact IDX, CDX) behind one table of calls through the public exports, the keys a host makes
// (composite names with inner blanks, shared prefixes and long runs of one key; numbers through
// each family's own key maker), an ordered model of each tag's entries, and the checks of every
// call's status, of both walks and of exact searches against that model. The depth model tests
// and the differential fuzz targets share it, so it knows no test framework: a disagreement is
// returned as a text, empty when index and model agree.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "reclib.h"

namespace indexmodel {

// A tag handle, or an NDX/NTX file handle widened to one.
using Tag = std::int32_t;

struct KeySpec {
  std::uint16_t length = 20;  // character keys; a numeric key has its form's own length
  bool numeric = false;
  bool unique = false;
};

// One open index file: its handle and the handles of its tags (a single index is its own tag).
struct Opened {
  DBFileHandle file = -1;
  Tag tag[2] = {-1, -1};
  // Where each tag lives in the file, for the readers below: a FoxPro header's offset, an MDX
  // tag's number (NDX and NTX: 0).
  std::uint32_t header[2] = {0, 0};
  int tags = 0;
};

enum class Kind { kNdx, kNtx, kMdx, kFoxBase, kCompactIdx, kCdx };

// One index form: how to create, open and close it and the calls on its tags.
struct Form {
  const char* name;
  Kind kind;
  const char* file_name;
  int most_tags;          // 1, or 2 for the files of several tags
  bool insertion_order;   // equal keys lie in the order they were added (NTX), else by record number
  bool negative_numbers;  // numeric keys of negative values sort by value
  std::uint16_t numeric_length;
  bool compact;  // compact leaves whose record numbers may outgrow their entries
  std::int16_t (*create)(const std::string& path, const KeySpec* specs, int count);
  std::int16_t (*open)(const std::string& path, std::uint16_t mode, const KeySpec* specs, int count, Opened& o);
  std::int16_t (*close)(DBFileHandle file);
  std::int16_t (*numeric_key)(Tag t, double value, char* out);
  std::int16_t (*add)(Tag t, const char* key, std::uint32_t recno);
  std::int16_t (*remove)(Tag t, const char* key, std::uint32_t recno);
  std::int16_t (*search)(Tag t, char* key, std::uint32_t* recno, std::uint16_t type);
  std::int16_t (*first)(Tag t, char* key, std::uint32_t* recno);
  std::int16_t (*last)(Tag t, char* key, std::uint32_t* recno);
  std::int16_t (*next)(Tag t, char* key, std::uint32_t* recno);
  std::int16_t (*previous)(Tag t, char* key, std::uint32_t* recno);
  std::int16_t (*flush)(Tag t);
  std::int16_t (*lock)(DBFileHandle file);
  std::int16_t (*unlock)(DBFileHandle file);
  // Read from the file's bytes: the levels from the tag's root to its first leaf (-1 when the
  // bytes do not lead there), and the nodes on the file's free list (-1: the form keeps none).
  int (*depth)(const std::string& bytes, std::uint32_t header);
  long (*free_nodes)(const std::string& bytes);
};

// ---- reading the files ------------------------------------------------------------------------

inline std::uint32_t le32(const std::string& b, std::size_t at) {
  if (at + 4 > b.size()) return 0xFFFFFFFFu;
  auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint32_t be32(const std::string& b, std::size_t at) {
  if (at + 4 > b.size()) return 0xFFFFFFFFu;
  auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
inline std::uint16_t le16(const std::string& b, std::size_t at) {
  if (at + 2 > b.size()) return 0xFFFF;
  auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr int kDeepest = 64;

inline int ndx_depth(const std::string& f, std::uint32_t) {
  std::uint32_t page = le32(f, 0);
  for (int depth = 1; depth <= kDeepest; ++depth) {
    std::size_t base = std::size_t{page} * 512;
    if (page == 0 || base + 512 > f.size()) return -1;
    std::uint32_t child = le32(f, base + 4);  // item 0's child: 0 in a leaf
    if (child == 0) return depth;
    page = child;
  }
  return -1;
}

inline int ntx_depth(const std::string& f, std::uint32_t) {
  std::uint32_t page = le32(f, 4);
  for (int depth = 1; depth <= kDeepest; ++depth) {
    if (page == 0 || page % 1024 != 0 || std::size_t{page} + 1024 > f.size()) return -1;
    std::uint32_t child = le32(f, std::size_t{page} + le16(f, std::size_t{page} + 2));
    if (child == 0) return depth;
    page = child;
  }
  return -1;
}

inline int mdx_depth(const std::string& f, std::uint32_t tag) {
  std::size_t header = std::size_t{le32(f, 512 + 32 * std::size_t{tag})} * 512;
  std::uint32_t page = le32(f, header);
  std::size_t item = le16(f, header + 18);
  for (int depth = 1; depth <= kDeepest; ++depth) {
    std::size_t base = std::size_t{page} * 512;
    if (page == 0 || base + 512 > f.size()) return -1;
    // Item n's number is 0 in a leaf, the rightmost child in an interior node.
    if (le32(f, base + 8 + le16(f, base) * item) == 0) return depth;
    page = le32(f, base + 8);
  }
  return -1;
}

inline int fox_depth(const std::string& f, std::uint32_t header) {
  std::uint32_t node = le32(f, header);
  std::size_t key_length = le16(f, std::size_t{header} + 12);
  bool compact = header + 14 < f.size() && static_cast<unsigned char>(f[header + 14]) >= 0x20;
  for (int depth = 1; depth <= kDeepest; ++depth) {
    if (node == 0 || node % 512 != 0 || std::size_t{node} + 512 > f.size()) return -1;
    if (le16(f, node) & 0x02) return depth;
    node = be32(f, std::size_t{node} + 12 + key_length + (compact ? 4 : 0));
  }
  return -1;
}

inline long no_free_list(const std::string&) { return -1; }

// Follows a list of freed pages whose next link is the first four bytes of each.
inline long count_chain(const std::string& f, std::uint32_t head, std::size_t page_size, std::size_t scale) {
  long n = 0;
  for (std::uint32_t at = head; at != 0 && at != 0xFFFFFFFFu; at = le32(f, std::size_t{at} * scale)) {
    if (std::size_t{at} * scale + page_size > f.size() || n > static_cast<long>(f.size() / page_size)) return -2;
    ++n;
  }
  return n;
}
inline long ntx_free(const std::string& f) { return count_chain(f, le32(f, 8), 1024, 1); }
inline long mdx_free(const std::string& f) { return le32(f, 40); }
inline long fox_free(const std::string& f) { return count_chain(f, le32(f, 4), 512, 1); }

// ---- the forms --------------------------------------------------------------------------------

inline const char* tag_name(int i) { return i == 0 ? "A" : "B"; }

inline std::uint16_t char_or_numeric(const KeySpec& s) { return s.numeric ? 'N' : 'C'; }

// Each family's calls on a tag; the single-index families take their file handle as the tag.
namespace calls {
inline DBFileHandle fh(Tag t) { return static_cast<DBFileHandle>(t); }

inline std::int16_t ndx_create(const std::string& path, const KeySpec* s, int) {
  char expr[] = "LAST+FIRST";
  return DBD3CREATEINDEX(path.c_str(), static_cast<std::uint16_t>(char_or_numeric(*s) | (s->unique ? DB_D3_UNIQUE : 0)),
                         expr, s->length);
}
inline std::int16_t ndx_open(const std::string& path, std::uint16_t mode, const KeySpec*, int, Opened& o) {
  o = Opened{};
  std::int16_t st = DBD3OPENINDEX(&o.file, path.c_str(), mode);
  o.tag[0] = o.file;
  o.tags = st >= 0 ? 1 : 0;
  return st;
}

inline std::int16_t ntx_create(const std::string& path, const KeySpec* s, int) {
  char expr[] = "LAST+FIRST";
  return DBCLCREATEINDEX(path.c_str(), static_cast<std::uint16_t>(char_or_numeric(*s) | (s->unique ? DB_CL_UNIQUE : 0)),
                         expr, s->numeric ? 12 : s->length, s->numeric ? 2 : 0);
}
inline std::int16_t ntx_open(const std::string& path, std::uint16_t mode, const KeySpec*, int, Opened& o) {
  o = Opened{};
  std::int16_t st = DBCLOPENINDEX(&o.file, path.c_str(), mode);
  o.tag[0] = o.file;
  o.tags = st >= 0 ? 1 : 0;
  return st;
}

inline std::int16_t mdx_create(const std::string& path, const KeySpec* s, int count) {
  std::int16_t st = DBD4CREATEINDEX(path.c_str(), 1, 0);
  if (st != 0) return st;
  DBFileHandle h = -1;
  if ((st = DBD4OPENINDEX(&h, path.c_str(), 0)) != 0) return st;
  for (int i = 0; i < count && st == 0; ++i) {
    char expr[] = "LAST+FIRST";
    st = DBD4CREATETAG(h, tag_name(i),
                       static_cast<std::uint16_t>(char_or_numeric(s[i]) | (s[i].unique ? DB_D4_UNIQUE : 0)), expr,
                       s[i].length);
  }
  std::int16_t closed = DBD4CLOSEINDEX(h);
  return st != 0 ? st : closed;
}
inline std::int16_t mdx_open(const std::string& path, std::uint16_t mode, const KeySpec*, int count, Opened& o) {
  o = Opened{};
  std::int16_t st = DBD4OPENINDEX(&o.file, path.c_str(), mode);
  if (st < 0) return st;
  for (int i = 0; i < count; ++i) {
    DBTagHandle t = -1;
    std::int16_t s = DBD4OPENNAMEDTAG(&t, o.file, tag_name(i));
    if (s != 0) {
      DBD4CLOSEINDEX(o.file);
      o = Opened{};
      return s;
    }
    o.tag[i] = t;
    o.header[i] = static_cast<std::uint32_t>(t) >> 16;
  }
  o.tags = count;
  return st;
}

inline std::int16_t fox_set_types(Opened& o, const KeySpec* s, int count) {
  for (int i = 0; i < count; ++i) {
    std::int16_t st = DBFPSETDEFAULTKEYTYPE(o.tag[i], char_or_numeric(s[i]));
    if (st != 0) return st;
  }
  return 0;
}
inline std::int16_t idx_create(const std::string& path, const KeySpec* s, std::uint16_t form) {
  char expr[] = "LAST+FIRST";
  return DBFBCREATEINDEX(path.c_str(),
                         static_cast<std::uint16_t>(char_or_numeric(*s) | (s->unique ? DB_FP_UNIQUE : 0) | form), expr,
                         s->length);
}
inline std::int16_t foxbase_create(const std::string& path, const KeySpec* s, int) { return idx_create(path, s, 0); }
inline std::int16_t compact_create(const std::string& path, const KeySpec* s, int) {
  return idx_create(path, s, DB_FP_COMPACT);
}
inline std::int16_t idx_open(const std::string& path, std::uint16_t mode, const KeySpec* s, int, Opened& o) {
  o = Opened{};
  std::int16_t st = DBFPOPENINDEX(&o.file, path.c_str(), mode);
  if (st < 0) return st;
  o.tag[0] = DB_TAG_HANDLE(o.file, 0);
  o.tags = 1;
  std::int16_t typed = fox_set_types(o, s, 1);
  if (typed != 0) {
    DBFPCLOSEINDEX(o.file);
    o = Opened{};
    return typed;
  }
  return st;
}
inline std::int16_t cdx_create(const std::string& path, const KeySpec* s, int count) {
  std::int16_t st = DBFPCREATEINDEX(path.c_str());
  if (st != 0) return st;
  DBFileHandle h = -1;
  if ((st = DBFPOPENINDEX(&h, path.c_str(), 0)) != 0) return st;
  for (int i = 0; i < count && st == 0; ++i) {
    char expr[] = "LAST+FIRST";
    st = DBFPCREATETAG(h, tag_name(i),
                       static_cast<std::uint16_t>(char_or_numeric(s[i]) | (s[i].unique ? DB_FP_UNIQUE : 0)), expr,
                       s[i].length);
  }
  std::int16_t closed = DBFPCLOSEINDEX(h);
  return st != 0 ? st : closed;
}
inline std::int16_t cdx_open(const std::string& path, std::uint16_t mode, const KeySpec* s, int count, Opened& o) {
  o = Opened{};
  std::int16_t st = DBFPOPENINDEX(&o.file, path.c_str(), mode);
  if (st < 0) return st;
  auto fail = [&](std::int16_t code) {
    DBFPCLOSEINDEX(o.file);
    o = Opened{};
    return code;
  };
  // The directory's record number of a tag is the offset of its header.
  char name[12] = {};
  std::uint32_t at = 0;
  const Tag directory = DB_TAG_HANDLE(o.file, 0);
  for (std::int16_t w = DBFPGOFIRSTKEY(directory, name, &at); w == 0; w = DBFPGONEXTKEY(directory, name, &at))
    for (int i = 0; i < count; ++i)
      if (name[0] == tag_name(i)[0] && name[1] == ' ') o.header[i] = at;
  for (int i = 0; i < count; ++i) {
    DBTagHandle t = -1;
    std::int16_t r = DBFPOPENNAMEDTAG(&t, o.file, tag_name(i));
    if (r != 0) return fail(r);
    o.tag[i] = t;
  }
  o.tags = count;
  std::int16_t typed = fox_set_types(o, s, count);
  return typed != 0 ? fail(typed) : st;
}
}  // namespace calls

// The three FoxPro forms share every call but their create and open.
inline Form fox_form(const char* name, Kind kind, const char* file, int tags, bool compact,
                     decltype(Form::create) create, decltype(Form::open) open) {
  return Form{.name = name,
              .kind = kind,
              .file_name = file,
              .most_tags = tags,
              .insertion_order = false,
              .negative_numbers = true,
              .numeric_length = 8,
              .compact = compact,
              .create = create,
              .open = open,
              .close = DBFPCLOSEINDEX,
              .numeric_key = [](Tag, double v, char* out) { return DBFPDOUBLETOKEY(out, v); },
              .add = DBFPADDKEY,
              .remove = DBFPDELETEKEY,
              .search = DBFPKEYSEARCH,
              .first = DBFPGOFIRSTKEY,
              .last = DBFPGOLASTKEY,
              .next = DBFPGONEXTKEY,
              .previous = DBFPGOPREVIOUSKEY,
              .flush = DBFPFLUSHINDEX,
              .lock = DBFPLOCKINDEX,
              .unlock = DBFPUNLOCKINDEX,
              .depth = fox_depth,
              .free_nodes = fox_free};
}

inline const std::vector<Form>& forms() {
  using namespace calls;
  static const std::vector<Form> table = {
      Form{.name = "ndx",
           .kind = Kind::kNdx,
           .file_name = "MODEL.NDX",
           .most_tags = 1,
           .insertion_order = false,
           .negative_numbers = true,
           .numeric_length = 8,
           .compact = false,
           .create = ndx_create,
           .open = ndx_open,
           .close = DBD3CLOSEINDEX,
           .numeric_key = [](Tag, double v, char* out) { return DBD3DOUBLETOKEY(out, v); },
           .add = [](Tag t, const char* k, std::uint32_t r) { return DBD3ADDKEY(fh(t), k, r); },
           .remove = [](Tag t, const char* k, std::uint32_t r) { return DBD3DELETEKEY(fh(t), k, r); },
           .search = [](Tag t, char* k, std::uint32_t* r, std::uint16_t y) { return DBD3KEYSEARCH(fh(t), k, r, y); },
           .first = [](Tag t, char* k, std::uint32_t* r) { return DBD3GOFIRSTKEY(fh(t), k, r); },
           .last = [](Tag t, char* k, std::uint32_t* r) { return DBD3GOLASTKEY(fh(t), k, r); },
           .next = [](Tag t, char* k, std::uint32_t* r) { return DBD3GONEXTKEY(fh(t), k, r); },
           .previous = [](Tag t, char* k, std::uint32_t* r) { return DBD3GOPREVIOUSKEY(fh(t), k, r); },
           .flush = [](Tag t) { return DBD3FLUSHINDEX(fh(t)); },
           .lock = DBD3LOCKINDEX,
           .unlock = DBD3UNLOCKINDEX,
           .depth = ndx_depth,
           .free_nodes = no_free_list},
      Form{.name = "ntx",
           .kind = Kind::kNtx,
           .file_name = "MODEL.NTX",
           .most_tags = 1,
           .insertion_order = true,
           .negative_numbers = false,
           .numeric_length = 12,
           .compact = false,
           .create = ntx_create,
           .open = ntx_open,
           .close = DBCLCLOSEINDEX,
           .numeric_key = [](Tag t, double v, char* out) { return DBCLDOUBLETOKEY(fh(t), out, v); },
           .add = [](Tag t, const char* k, std::uint32_t r) { return DBCLADDKEY(fh(t), k, r); },
           .remove = [](Tag t, const char* k, std::uint32_t r) { return DBCLDELETEKEY(fh(t), k, r); },
           .search = [](Tag t, char* k, std::uint32_t* r, std::uint16_t y) { return DBCLKEYSEARCH(fh(t), k, r, y); },
           .first = [](Tag t, char* k, std::uint32_t* r) { return DBCLGOFIRSTKEY(fh(t), k, r); },
           .last = [](Tag t, char* k, std::uint32_t* r) { return DBCLGOLASTKEY(fh(t), k, r); },
           .next = [](Tag t, char* k, std::uint32_t* r) { return DBCLGONEXTKEY(fh(t), k, r); },
           .previous = [](Tag t, char* k, std::uint32_t* r) { return DBCLGOPREVIOUSKEY(fh(t), k, r); },
           .flush = [](Tag t) { return DBCLFLUSHINDEX(fh(t)); },
           .lock = DBCLLOCKINDEX,
           .unlock = DBCLUNLOCKINDEX,
           .depth = ntx_depth,
           .free_nodes = ntx_free},
      Form{.name = "mdx",
           .kind = Kind::kMdx,
           .file_name = "MODEL.MDX",
           .most_tags = 2,
           .insertion_order = false,
           .negative_numbers = true,
           .numeric_length = 12,
           .compact = false,
           .create = mdx_create,
           .open = mdx_open,
           .close = DBD4CLOSEINDEX,
           .numeric_key = [](Tag, double v, char* out) { return DBD4DOUBLETOKEY(out, v); },
           .add = [](Tag t, const char* k, std::uint32_t r) { return DBD4ADDKEY(t, k, r); },
           .remove = [](Tag t, const char* k, std::uint32_t r) { return DBD4DELETEKEY(t, k, r); },
           .search = [](Tag t, char* k, std::uint32_t* r, std::uint16_t y) { return DBD4KEYSEARCH(t, k, r, y); },
           .first = [](Tag t, char* k, std::uint32_t* r) { return DBD4GOFIRSTKEY(t, k, r); },
           .last = [](Tag t, char* k, std::uint32_t* r) { return DBD4GOLASTKEY(t, k, r); },
           .next = [](Tag t, char* k, std::uint32_t* r) { return DBD4GONEXTKEY(t, k, r); },
           .previous = [](Tag t, char* k, std::uint32_t* r) { return DBD4GOPREVIOUSKEY(t, k, r); },
           .flush = DBD4FLUSHINDEX,
           .lock = DBD4LOCKINDEX,
           .unlock = DBD4UNLOCKINDEX,
           .depth = mdx_depth,
           .free_nodes = mdx_free},
      fox_form("foxbase_idx", Kind::kFoxBase, "MODEL.IDX", 1, false, foxbase_create, idx_open),
      fox_form("compact_idx", Kind::kCompactIdx, "MODEL.IDX", 1, true, compact_create, idx_open),
      fox_form("cdx", Kind::kCdx, "MODEL.CDX", 2, true, cdx_create, cdx_open),
  };
  return table;
}

// How a test framework prints a form: its name.
inline void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

inline const Form& form(Kind k) {
  for (const Form& f : forms())
    if (f.kind == k) return f;
  return forms().front();
}

// The greatest record number the leaves of a new compact tag hold: their entries give the
// record number what the duplicate and trailing counts (each as many bits as the key length
// needs) leave of 2, 3 or 4 bytes. 0: no limit (fixed items of 32-bit record numbers).
inline std::uint32_t record_limit(const Form& f, const KeySpec& s) {
  if (!f.compact) return 0;
  unsigned length = s.numeric ? 8u : s.length;
  unsigned bits = static_cast<unsigned>(std::bit_width(length));
  unsigned entry = bits == 1 ? 2u : bits <= 5 ? 3u : 4u;
  unsigned r = 8 * entry - 2 * bits;
  return r >= 32 ? 0xFFFFFFFFu : (1u << r) - 1;
}

inline std::uint16_t key_length(const Form& f, const KeySpec& s) { return s.numeric ? f.numeric_length : s.length; }

// ---- keys -------------------------------------------------------------------------------------

// A source of choices: a seeded generator in the tests, the input's bytes in the fuzz targets.
class Choice {
 public:
  virtual ~Choice() = default;
  virtual std::uint32_t below(std::uint32_t n) = 0;  // 0 to n - 1 (0 when n is 0)
  bool percent(std::uint32_t p) { return below(100) < p; }
};

class SeededChoice : public Choice {
 public:
  explicit SeededChoice(std::uint64_t seed) : rng_(seed) {}
  std::uint32_t below(std::uint32_t n) override { return n ? static_cast<std::uint32_t>(rng_() % n) : 0; }

 private:
  std::mt19937_64 rng_;
};

// The bytes of a fuzz input, one or more per choice; zeros once they run out.
class ByteChoice : public Choice {
 public:
  ByteChoice(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t below(std::uint32_t n) override {
    if (n <= 1) return 0;
    std::uint32_t v = next();
    if (n > 256) v = v << 8 | next();
    if (n > 65536) v = v << 8 | next();
    return v % n;
  }
  bool done() const { return at_ >= size_; }

 private:
  std::uint32_t next() { return at_ < size_ ? data_[at_++] : 0u; }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A key as the index stores it, and the bytes by which the model orders it.
struct Key {
  std::string bytes;
  std::string order;
};

// The order of a double as unsigned bytes (the sign bit set for a value not below 0, every bit
// turned for a negative one).
inline std::string value_order(double v) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v);
  bits = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
  return out;
}

// Keys as a host's expressions make them: LAST+FIRST (and, in long keys, CITY and STREET), each
// field blank-padded, so that keys have inner blanks and blank fields; family names that share
// prefixes; a few people who occur again and again (long runs of one key); numbers with many
// repeats through the family's own key maker.
class KeyMaker {
 public:
  KeyMaker(const Form& form, const KeySpec& spec) : form_(form), spec_(spec), length_(key_length(form, spec)) {
    if (spec.length >= 70) {
      widths_ = {30, 20, 20, static_cast<std::size_t>(spec.length) - 70};
    } else if (spec.length >= 20) {
      widths_ = {spec.length * 3u / 5u, spec.length - spec.length * 3u / 5u};
    } else {
      widths_ = {spec.length - spec.length * 3u / 8u, spec.length * 3u / 8u};
    }
  }

  std::uint16_t length() const { return length_; }

  // A key of a numeric value; for a character key, the text made into a key.
  Key number(Tag t, double v, std::int16_t& st) const {
    std::vector<char> buf(length_ + 2u, '\0');
    st = form_.numeric_key(t, v, buf.data());
    return {std::string(buf.data(), length_), value_order(v)};
  }
  Key text(std::string s) const {
    s.resize(length_, ' ');
    return {s, s};
  }

  Key make(Choice& c, Tag t, std::int16_t& st) const {
    st = 0;
    if (spec_.numeric) {
      // Quarter steps over a small range: many repeats, both signs where they sort.
      double v = static_cast<double>(c.below(4000)) / 4.0;
      // Never -0.0: every family stores it as a key of its own below 0.0 (its sign bit).
      if (form_.negative_numbers && v != 0 && c.percent(40)) v = -v;
      if (c.percent(10)) v = static_cast<double>(c.below(3));  // the runs
      if (c.percent(2)) v = 1.0e6 + static_cast<double>(c.below(1000)) * 0.125;
      return number(t, v, st);
    }
    return text(composite(c));
  }

 private:
  std::string field(const std::string& s, std::size_t width) const {
    std::string f = s.substr(0, width);
    f.resize(width, ' ');
    return f;
  }
  // Up to `most` letters, from two choices (a length and a seed), so that a fuzz input's bytes
  // go into the sequence of operations rather than into the letters of long keys.
  std::string letters(Choice& c, std::uint32_t most) const {
    std::string s;
    const std::uint32_t n = c.below(most + 1);
    std::uint32_t x = 2 * c.below(65536) + 1;
    for (std::uint32_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      s.push_back(static_cast<char>('A' + x % 26));
    }
    return s;
  }
  std::string composite(Choice& c) const {
    static const char* const kLast[] = {"SMITH",   "SMITHE",    "SMITHERS", "SMITHSON",  "SMYTH", "SMYTHE",
                                        "SMALL",   "SMALLWOOD", "JONES",    "JONESTON",  "JOHN",  "JOHNS",
                                        "JOHNSON", "JOHNSTON",  "MAC",      "MACDONALD", "MACK",  "MACKAY",
                                        "O",       "OBRIEN",    "A",        "AA",        "AAB"};
    static const char* const kFirst[] = {"JOHN", "JO",   "JOAN",    "JOANNA", "ANN",  "ANNA",
                                         "A",    "MARY", "MARYANN", "PETER",  "PETE", "Z"};
    std::string key;
    const std::uint32_t hot = c.below(100);
    if (hot < 12) {
      // The people met again and again: "SMITH JOHN", "SMITH" with no first name, "JOHN SMITH".
      static const char* const kHot[][2] = {{"SMITH", "JOHN"}, {"SMITH", ""}, {"JOHN", "SMITH"}};
      const auto& h = kHot[hot % 3];
      key = field(h[0], widths_[0]) + field(h[1], widths_[1]);
    } else {
      std::string last = c.percent(3) ? "" : kLast[c.below(std::size(kLast))];
      if (c.percent(70)) last += letters(c, 4);
      std::string first = c.percent(15) ? "" : kFirst[c.below(std::size(kFirst))];
      if (c.percent(30)) first += letters(c, 2);
      key = field(last, widths_[0]) + field(first, widths_[1]);
      for (std::size_t i = 2; i < widths_.size(); ++i)
        key += field(c.percent(20) ? "" : letters(c, static_cast<std::uint32_t>(widths_[i])), widths_[i]);
    }
    return key;
  }

  const Form& form_;
  KeySpec spec_;
  std::uint16_t length_;
  std::vector<std::size_t> widths_;
};

// ---- the model --------------------------------------------------------------------------------

struct Entry {
  std::string order;
  std::string key;
  std::uint32_t recno = 0;
  std::uint64_t seq = 0;            // when it was added
  mutable std::size_t pick_at = 0;  // its place in the model's list for picks
};

struct EntryOrder {
  bool insertion = false;
  bool operator()(const Entry& a, const Entry& b) const {
    if (a.order != b.order) return a.order < b.order;
    return insertion ? a.seq < b.seq : a.recno < b.recno;
  }
};

inline std::string printable(const std::string& key) {
  std::string out;
  for (unsigned char ch : key) {
    if (ch >= 0x20 && ch < 0x7F) {
      out.push_back(static_cast<char>(ch));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    }
  }
  while (out.size() > 1 && out.back() == ' ') out.pop_back();
  return "\"" + out + "\"";
}
inline std::string describe(const std::string& key, std::uint32_t recno) {
  return printable(key) + " #" + std::to_string(recno);
}

// One tag's entries in the order the index keeps them.
class TagModel {
 public:
  using Set = std::set<Entry, EntryOrder>;
  TagModel(const Form& form, const KeySpec& spec) : spec_(spec), entries_(EntryOrder{form.insertion_order}) {}
  TagModel(const TagModel& o) : spec_(o.spec_), entries_(o.entries_), seq_(o.seq_) { list_all(); }
  TagModel& operator=(const TagModel& o) {
    spec_ = o.spec_;
    entries_ = o.entries_;
    seq_ = o.seq_;
    list_all();
    return *this;
  }

  const KeySpec& spec() const { return spec_; }
  const Set& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // The first entry of a key, or end.
  Set::const_iterator first_of(const std::string& order) const {
    auto it = entries_.lower_bound(Entry{order, {}, 0, 0});
    return it != entries_.end() && it->order == order ? it : entries_.end();
  }
  // The entry an add would meet (same key, and same record number unless unique), or end.
  Set::const_iterator find(const std::string& order, std::uint32_t recno) const {
    for (auto it = first_of(order); it != entries_.end() && it->order == order; ++it)
      if (spec_.unique || it->recno == recno) return it;
    return entries_.end();
  }
  void insert(const Key& k, std::uint32_t recno) {
    auto [it, added] = entries_.insert(Entry{k.order, k.bytes, recno, ++seq_, all_.size()});
    if (added) all_.push_back(it);
  }
  void erase(Set::const_iterator it) {
    // The last of the pick list takes the erased entry's place there.
    std::size_t at = it->pick_at;
    all_[at] = all_.back();
    all_[at]->pick_at = at;
    all_.pop_back();
    entries_.erase(it);
  }

  // An entry picked uniformly by the choice (end when there is none).
  Set::const_iterator pick(Choice& c) const {
    if (all_.empty()) return entries_.end();
    return all_[c.below(static_cast<std::uint32_t>(all_.size()))];
  }

 private:
  void list_all() {
    all_.clear();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      it->pick_at = all_.size();
      all_.push_back(it);
    }
  }

  KeySpec spec_;
  Set entries_;
  std::vector<Set::const_iterator> all_;  // every entry once, in no order: uniform picks
  std::uint64_t seq_ = 0;
};

// ---- the calls against the model ---------------------------------------------------------------

inline std::string status_text(const char* what, std::int16_t got, const char* want) {
  return std::string(what) + " returned " + std::to_string(got) + ", expected " + want;
}

// Every call on one tag of the index, its status checked against the model and the model kept in
// step. A text tells the first disagreement.
class Checker {
 public:
  Checker(const Form& form, const KeySpec& spec) : form_(form), length_(key_length(form, spec)) {}

  // add: 0 when new, 211 when present.
  std::string add(Tag t, TagModel& m, const Key& k, std::uint32_t recno) const {
    bool present = m.find(k.order, recno) != m.entries().end();
    std::int16_t st = form_.add(t, k.bytes.c_str(), recno);
    if (st != (present ? 211 : 0))
      return status_text(("add " + describe(k.bytes, recno)).c_str(), st, present ? "211 (present)" : "0");
    if (!present) m.insert(k, recno);
    return {};
  }

  // delete: 0 when present; otherwise nothing deleted, 202 on an empty index, else 203 or 204.
  std::string remove(Tag t, TagModel& m, const Key& k, std::uint32_t recno) const {
    auto it = m.find(k.order, recno);
    std::int16_t st = form_.remove(t, k.bytes.c_str(), recno);
    auto what = [&] { return "delete " + describe(k.bytes, recno); };
    if (it != m.entries().end()) {
      if (st != 0) return status_text(what().c_str(), st, "0 (present)");
      m.erase(it);
    } else if (m.empty()) {
      if (st != 202) return status_text(what().c_str(), st, "202 (empty)");
    } else if (st != 203 && st != 204) {
      return status_text(what().c_str(), st, "203 or 204 (absent)");
    }
    return {};
  }

  // Both walks, entry by entry, with the status of every step.
  std::string walks(Tag t, const TagModel& m) const {
    std::vector<char> key(length_ + 2u);
    std::uint32_t r = 0;
    const auto& e = m.entries();
    std::int16_t st = form_.first(t, key.data(), &r);
    if (e.empty()) return st == 202 ? std::string() : status_text("first on an empty tag", st, "202");
    std::size_t i = 0;
    for (auto it = e.begin(); it != e.end(); ++it, ++i) {
      if (st != 0)
        return status_text(("forward walk at entry " + std::to_string(i) + " of " + std::to_string(e.size()) + " (" +
                            describe(it->key, it->recno) + ")")
                               .c_str(),
                           st, "0");
      if (std::memcmp(key.data(), it->key.data(), length_) != 0 || r != it->recno)
        return "forward walk: entry " + std::to_string(i) + " of " + std::to_string(e.size()) + " is " +
               describe(std::string(key.data(), length_), r) + ", the model has " + describe(it->key, it->recno) +
               around(m, it);
      st = form_.next(t, key.data(), &r);
    }
    if (st != 203)
      return status_text(("next after the last of " + std::to_string(e.size()) + " entries").c_str(), st, "203");
    st = form_.last(t, key.data(), &r);
    i = e.size();
    for (auto it = e.end(); it != e.begin();) {
      --it;
      --i;
      if (st != 0) return status_text(("backward walk at entry " + std::to_string(i)).c_str(), st, "0");
      if (std::memcmp(key.data(), it->key.data(), length_) != 0 || r != it->recno)
        return "backward walk: entry " + std::to_string(i) + " of " + std::to_string(e.size()) + " is " +
               describe(std::string(key.data(), length_), r) + ", the model has " + describe(it->key, it->recno);
      st = form_.previous(t, key.data(), &r);
    }
    if (st != 203) return status_text("previous before the first entry", st, "203");
    return {};
  }

  // Exact searches of a present entry: by key and record number, and by key (the first of its
  // run); a step forward from there.
  std::string search_present(Tag t, const TagModel& m, TagModel::Set::const_iterator it) const {
    std::vector<char> key(length_ + 2u, '\0');
    std::memcpy(key.data(), it->key.data(), length_);
    std::uint32_t r = it->recno;
    auto what = [&] { return "search (key, record) for " + describe(it->key, it->recno); };
    std::int16_t st = form_.search(t, key.data(), &r, 2);
    if (st != 0) return status_text(what().c_str(), st, "0");
    if (std::memcmp(key.data(), it->key.data(), length_) != 0 || r != it->recno)
      return what() + " found " + describe(std::string(key.data(), length_), r);
    auto after = std::next(it);
    st = form_.next(t, key.data(), &r);
    if (after == m.entries().end()) {
      if (st != 203) return status_text(("next after " + what()).c_str(), st, "203");
    } else if (st != 0 || std::memcmp(key.data(), after->key.data(), length_) != 0 || r != after->recno) {
      return "next after " + what() + ": " + std::to_string(st) + " " + describe(std::string(key.data(), length_), r) +
             ", the model has " + describe(after->key, after->recno);
    }
    auto first = m.first_of(it->order);
    std::memset(key.data(), 0, key.size());
    std::memcpy(key.data(), it->key.data(), length_);
    r = 0;
    auto by_key = [&] { return "search (key) for " + printable(it->key); };
    st = form_.search(t, key.data(), &r, 1);
    if (st != 0) return status_text(by_key().c_str(), st, "0");
    if (std::memcmp(key.data(), first->key.data(), length_) != 0 || r != first->recno)
      return by_key() + " found " + describe(std::string(key.data(), length_), r) + ", the first of the key is " +
             describe(first->key, first->recno);
    return {};
  }

  // A window of the order: the entry found by key and record number, then `steps` entries on
  // either side of it by next and previous steps. A cheap check of a large tag.
  std::string window(Tag t, const TagModel& m, TagModel::Set::const_iterator it, int steps) const {
    std::vector<char> key(length_ + 2u, '\0');
    for (int direction = 0; direction < 2; ++direction) {
      std::memset(key.data(), 0, key.size());
      std::memcpy(key.data(), it->key.data(), length_);
      std::uint32_t r = it->recno;
      auto what = [&] { return "search (key, record) for " + describe(it->key, it->recno); };
      std::int16_t st = form_.search(t, key.data(), &r, 2);
      if (st != 0 || r != it->recno)
        return status_text(what().c_str(), st, "0") + " on " + describe(std::string(key.data(), length_), r);
      auto at = it;
      for (int i = 0; i < steps; ++i) {
        const bool forward = direction == 0;
        const bool end = forward ? std::next(at) == m.entries().end() : at == m.entries().begin();
        st = forward ? form_.next(t, key.data(), &r) : form_.previous(t, key.data(), &r);
        if (end) {
          if (st != 203)
            return status_text(
                (std::string(forward ? "next" : "previous") + " at the end of the order after " + what()).c_str(), st,
                "203");
          break;
        }
        at = forward ? std::next(at) : std::prev(at);
        if (st != 0 || std::memcmp(key.data(), at->key.data(), length_) != 0 || r != at->recno)
          return std::string(forward ? "next" : "previous") + " step " + std::to_string(i + 1) + " from " + what() +
                 ": " + std::to_string(st) + " " + describe(std::string(key.data(), length_), r) + ", the model has " +
                 describe(at->key, at->recno);
      }
    }
    return {};
  }

  // A search for a key not present: 204 on the greatest entry below it, or 203 on the first entry
  // when none is below; 202 when the tag is empty.
  std::string search_absent(Tag t, const TagModel& m, const Key& k) const {
    if (m.first_of(k.order) != m.entries().end()) return {};
    std::vector<char> key(length_ + 2u, '\0');
    std::memcpy(key.data(), k.bytes.data(), length_);
    std::uint32_t r = 0;
    auto what = [&] { return "search (key) for the absent " + printable(k.bytes); };
    std::int16_t st = form_.search(t, key.data(), &r, 1);
    if (m.empty()) return st == 202 ? std::string() : status_text(what().c_str(), st, "202");
    auto above = m.entries().lower_bound(Entry{k.order, {}, 0, 0});
    const bool below_all = above == m.entries().begin();
    const Entry& want = below_all ? *above : *std::prev(above);
    if (st != (below_all ? 203 : 204)) return status_text(what().c_str(), st, below_all ? "203" : "204");
    if (std::memcmp(key.data(), want.key.data(), length_) != 0 || r != want.recno)
      return what() + " ended on " + describe(std::string(key.data(), length_), r) + ", the model has " +
             describe(want.key, want.recno);
    return {};
  }

  // Walks and a sample of searches.
  std::string check(Tag t, const TagModel& m, const KeyMaker& keys, Choice& c, int samples) const {
    std::string e = walks(t, m);
    for (int i = 0; e.empty() && i < samples && !m.empty(); ++i) e = search_present(t, m, m.pick(c));
    for (int i = 0; e.empty() && i < samples / 4 + 1; ++i) {
      std::int16_t st = 0;
      Key k = keys.make(c, t, st);
      if (st != 0) return status_text("numeric key", st, "0");
      e = search_absent(t, m, k);
    }
    return e;
  }

 private:
  // The model's entries around a place, for a message.
  static std::string around(const TagModel& m, TagModel::Set::const_iterator it) {
    std::string s = " (model around it:";
    auto from = it;
    for (int i = 0; i < 2 && from != m.entries().begin(); ++i) --from;
    for (int i = 0; i < 5 && from != m.entries().end(); ++i, ++from) s += " " + describe(from->key, from->recno);
    return s + ")";
  }

  const Form& form_;
  std::uint16_t length_;
};

// Compares an index read back (entries in walk order) with a model; "" when equal.
inline std::string same_entries(const std::vector<std::pair<std::string, std::uint32_t>>& got, const TagModel& m) {
  std::size_t i = 0;
  for (auto it = m.entries().begin(); it != m.entries().end(); ++it, ++i) {
    if (i >= got.size())
      return "ends after " + std::to_string(got.size()) + " of " + std::to_string(m.size()) + " entries";
    if (got[i].first != it->key || got[i].second != it->recno)
      return "entry " + std::to_string(i) + " is " + describe(got[i].first, got[i].second) + ", not " +
             describe(it->key, it->recno);
  }
  if (got.size() != m.size())
    return std::to_string(got.size() - m.size()) + " entries more than the model's " + std::to_string(m.size());
  return {};
}

// A forward walk, stopping at the first status other than 0 (kept in `status`: 203 at the end,
// 202 when empty) or after `most` entries.
inline std::vector<std::pair<std::string, std::uint32_t>> read_walk(const Form& f, Tag t, std::uint16_t length,
                                                                    std::int16_t& status, std::size_t most) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  std::vector<char> key(length + 2u);
  std::uint32_t r = 0;
  for (status = f.first(t, key.data(), &r); status == 0 && out.size() <= most; status = f.next(t, key.data(), &r))
    out.emplace_back(std::string(key.data(), length), r);
  return out;
}

// ---- a session: the index under test with its models -------------------------------------------

constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

// One index file under test with a model per tag and one or more opens of the file. The choices of
// its operations and those of its checks come from two sources (a check takes its own, so that it
// does not change the sequence of operations).
class Session {
 public:
  Session(const Form& f, std::vector<KeySpec> tag_specs, std::string origin, std::string file,
          std::shared_ptr<Choice> operations, std::shared_ptr<Choice> checks)
      : form(f),
        specs(std::move(tag_specs)),
        path(std::move(file)),
        origin_(std::move(origin)),
        sources_{std::move(operations), std::move(checks)},
        choice(*sources_[0]),
        probe(*sources_[1]) {
    for (const KeySpec& s : specs) {
      models.emplace_back(form, s);
      keys.emplace_back(form, s);
      checkers.emplace_back(form, s);
      std::uint32_t limit = record_limit(form, s);
      limits.push_back(limit ? limit : kNoLimit);
    }
  }

  const Form& form;
  std::vector<KeySpec> specs;
  std::string path;
  std::vector<TagModel> models;
  std::vector<KeyMaker> keys;
  std::vector<Checker> checkers;
  std::vector<std::uint32_t> limits;  // record numbers the tags take without widening
  std::vector<Opened> handles;
  std::uint16_t mode = 0;

  int tag_count() const { return static_cast<int>(specs.size()); }

  // Where a failure happened, enough to repeat it.
  std::string where() const {
    return std::string(form.name) + ", " + origin_ + ", after " + std::to_string(ops) +
           " operations (last: " + last_op() + ")";
  }

  std::string create() {
    std::int16_t st = form.create(path, specs.data(), tag_count());
    return st == 0 ? std::string() : status_text("create", st, "0");
  }
  std::string open(std::uint16_t open_mode, int count = 1) {
    mode = open_mode;
    handles.assign(static_cast<std::size_t>(count), Opened{});
    for (Opened& o : handles) {
      std::int16_t st = form.open(path, mode, specs.data(), tag_count(), o);
      if (st != 0) return status_text("open", st, "0");
    }
    return {};
  }
  std::string close() {
    for (Opened& o : handles) {
      std::int16_t st = form.close(o.file);
      if (st != 0) return status_text("close", st, "0");
    }
    handles.clear();
    return {};
  }
  std::string reopen(std::uint16_t open_mode) {
    std::size_t count = std::max<std::size_t>(handles.size(), 1);
    std::string e = close();
    return e.empty() ? open(open_mode, static_cast<int>(count)) : e;
  }

  Opened& via(int which) {
    return handles[which >= 0 ? static_cast<std::size_t>(which)
                              : choice.below(static_cast<std::uint32_t>(handles.size()))];
  }

  // One add (add_percent of the time, always on an empty tag) or delete on a tag, mostly of a
  // present entry. When `execute` is false only the model moves, as another process's turn would
  // move it; the choices are taken all the same, so that every process keeps the same model.
  std::string step(int tag, unsigned add_percent, bool execute = true, int which = -1) {
    Opened& h = via(which);
    const Tag t = h.tag[tag];
    TagModel& m = models[static_cast<std::size_t>(tag)];
    ++ops;
    std::int16_t st = 0;
    if (m.empty() || choice.percent(add_percent)) {
      Key k = keys[static_cast<std::size_t>(tag)].make(choice, t, st);
      if (st != 0) return status_text("numeric key", st, "0");
      std::uint32_t r = record(tag);
      last("add to", tag, k.bytes, r);
      if (execute) return checkers[static_cast<std::size_t>(tag)].add(t, m, k, r);
      if (m.find(k.order, r) == m.entries().end()) m.insert(k, r);
      return {};
    }
    Key k;
    std::uint32_t r = 0;
    if (choice.percent(90)) {
      auto it = m.pick(choice);
      k = Key{it->key, it->order};
      r = it->recno;
    } else {
      k = keys[static_cast<std::size_t>(tag)].make(choice, t, st);
      if (st != 0) return status_text("numeric key", st, "0");
      r = 1 + choice.below(std::min<std::uint32_t>(limits[static_cast<std::size_t>(tag)], 1u << 20));
    }
    last("delete from", tag, k.bytes, r);
    if (execute) return checkers[static_cast<std::size_t>(tag)].remove(t, m, k, r);
    auto it = m.find(k.order, r);
    if (it != m.entries().end()) m.erase(it);
    return {};
  }

  // Walks and searches of a tag (through a random open), with the choices of `probe`, so that
  // a check does not change the sequence of operations.
  std::string check(int tag, int samples = 12) {
    Opened& h = handles[probe.below(static_cast<std::uint32_t>(handles.size()))];
    std::string e = checkers[static_cast<std::size_t>(tag)].check(h.tag[tag], models[static_cast<std::size_t>(tag)],
                                                                  keys[static_cast<std::size_t>(tag)], probe, samples);
    return e.empty() ? e : std::string("tag ") + tag_name(tag) + ": " + e;
  }
  std::string check_all(int samples = 12) {
    for (int t = 0; t < tag_count(); ++t) {
      std::string e = check(t, samples);
      if (!e.empty()) return e;
    }
    return {};
  }

  // The cheap check of large tags: `samples` windows of the order around random entries of each
  // tag (a search by key and record number, then steps both ways).
  std::string check_windows(int samples = 12, int steps = 8) {
    for (int t = 0; t < tag_count(); ++t) {
      const TagModel& m = models[static_cast<std::size_t>(t)];
      Opened& h = handles[probe.below(static_cast<std::uint32_t>(handles.size()))];
      for (int i = 0; i < samples && !m.empty(); ++i) {
        std::string e = checkers[static_cast<std::size_t>(t)].window(h.tag[t], m, m.pick(probe), steps);
        if (!e.empty()) return std::string("tag ") + tag_name(t) + ": " + e;
      }
    }
    return {};
  }

  std::string flush(int tag, int which = 0) {
    std::int16_t st = form.flush(via(which).tag[tag]);
    // Write-through without commit (0x1000) means nothing to an MDX file.
    const std::uint16_t through =
        DB_OPEN_WRITETHROUGH | DB_OPEN_NETWORK | (form.kind == Kind::kMdx ? 0 : DB_OPEN_NOCOMMIT);
    const bool written_through = (mode & through) != 0;
    if (st != (written_through ? 208 : 0)) return status_text("flush", st, written_through ? "208" : "0");
    return {};
  }

  // The depth of a tag's tree in the file's bytes (after a flush).
  int depth(const std::string& bytes, int tag) const { return form.depth(bytes, handles.at(0).header[tag]); }

  long ops = 0;
  // Notes the operation under way, for where() (formatted only when a failure asks for it).
  void last(const char* verb, int tag, const std::string& key, std::uint32_t recno) {
    last_verb_ = verb;
    last_tag_ = tag;
    last_key_ = key;
    last_recno_ = recno;
  }

  // A new record mostly; now and then the record of a present entry (its key changes); past the
  // record numbers a compact tag's entries hold, numbers it already has.
  std::uint32_t record(int tag) {
    const TagModel& m = models[static_cast<std::size_t>(tag)];
    const std::uint32_t limit = limits[static_cast<std::size_t>(tag)];
    if (!m.empty() && choice.percent(20)) return m.pick(choice)->recno;
    if (next_recno_ <= limit) return next_recno_++;
    return 1 + choice.below(limit);
  }

 private:
  std::string last_op() const {
    if (!last_verb_) return "none";
    return std::string(last_verb_) + " " + tag_name(last_tag_) + " " + describe(last_key_, last_recno_);
  }

  std::string origin_;
  const char* last_verb_ = nullptr;
  int last_tag_ = 0;
  std::string last_key_;
  std::uint32_t last_recno_ = 0;
  std::uint32_t next_recno_ = 1;
  std::shared_ptr<Choice> sources_[2];

 public:
  Choice& choice;  // the operations
  Choice& probe;   // the checks
};

}  // namespace indexmodel
