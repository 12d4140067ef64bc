// I/O-error sweeps over the index files whose tags share one file, one header and one free list:
// MDX (two tags), CDX (two tags, the second created in the middle of the work, a directory key
// added) and a FoxBase IDX. A failed add or delete must leave nothing half done: after a reopen
// every flushed key is found, the trees are sound, and more work on the reopened file (which takes
// pages from the free list the failed run left) keeps every tag sound.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "reclib/faults/sweep.hpp"
#include "reclib/mdx/mdx_util.hpp"

namespace faulttest {
namespace {

const bool kInMemoryTemp = [] {
  if (!std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 0);
  return true;
}();

enum class Kind { Mdx, Cdx, Idx };

constexpr std::uint16_t kLengthA = 40, kLengthB = 20;

// Tag A: blank-padded names (few keys per page in MDX); tag B: keys of mixed letters (few keys per
// compact leaf, which packs repeated and trailing bytes).
std::string key_a(int i, bool renamed) {
  std::string k = (renamed ? "Z" : "") + std::string("R") + std::to_string((i * 7) % 30) + "-" + std::to_string(i);
  k.resize(kLengthA, ' ');
  return k;
}
std::string key_b(int i, bool renamed) {
  std::uint32_t x = static_cast<std::uint32_t>(i + (renamed ? 1000 : 0)) * 2654435761u + 12345u;
  std::string k(kLengthB, 'A');
  for (char& c : k) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('A' + (x >> 16) % 26);
  }
  return k;
}

using Entries = std::set<std::pair<std::string, std::uint32_t>>;

// One open file of the kind, its tags A and B (an IDX has A only).
class Tagged {
 public:
  explicit Tagged(Kind k, std::uint16_t mode = 0) : k_(k), mode_(mode) {}
  ~Tagged() { close(); }
  Tagged(const Tagged&) = delete;
  Tagged& operator=(const Tagged&) = delete;

  static std::string path(const std::string& dir, Kind k) {
    return dir + (k == Kind::Mdx ? "/I.MDX" : k == Kind::Cdx ? "/I.CDX" : "/I.IDX");
  }
  static int16_t create(const std::string& p, Kind k) {
    std::string e = "NAME";
    if (k == Kind::Idx) return DBFBCREATEINDEX(p.c_str(), 'C', e.data(), kLengthA);
    DBFileHandle h = -1;
    if (k == Kind::Mdx) {
      FT_STEP(DBD4CREATEINDEX(p.c_str(), 1, 0));
      FT_STEP(DBD4OPENINDEX(&h, p.c_str(), 0));
      int16_t st = DBD4CREATETAG(h, "A", 'C', e.data(), kLengthA);
      DBD4CLOSEINDEX(h);
      return st;
    }
    FT_STEP(DBFPCREATEINDEX(p.c_str()));
    FT_STEP(DBFPOPENINDEX(&h, p.c_str(), 0));
    int16_t st = DBFPCREATETAG(h, "A", 'C' | DB_FP_COMPOUND, e.data(), kLengthA);
    DBFPCLOSEINDEX(h);
    return st;
  }
  int16_t open(const std::string& p) {
    if (k_ == Kind::Idx) {
      FT_STEP(DBFBOPENINDEX(&file_, p.c_str(), mode_));
      tag_[0] = file_;
      return 0;
    }
    FT_STEP(k_ == Kind::Mdx ? DBD4OPENINDEX(&file_, p.c_str(), mode_) : DBFPOPENINDEX(&file_, p.c_str(), mode_));
    return open_tag(0);
  }
  // Tag B: opened when `create` is false and it exists (-1 when it does not), else created.
  static constexpr int16_t kNoSuchTag = -250;
  int16_t tag_b(bool create) {
    if (create) {
      std::string e = "CODE";
      FT_STEP(k_ == Kind::Mdx ? DBD4CREATETAG(file_, "B", 'C', e.data(), kLengthB)
                              : DBFPCREATETAG(file_, "B", 'C' | DB_FP_COMPOUND, e.data(), kLengthB));
    }
    return open_tag(1);
  }
  bool has_b() const { return tag_[1] != -1; }
  // The cache of every open tag cut to `n` buffers (0: left as it is).
  int16_t set_buffers(std::uint16_t n) {
    for (int t = 0; t < tags() && n; ++t) {
      if (tag_[t] == -1) continue;
      std::uint16_t b = n;
      FT_STEP(k_ == Kind::Mdx ? DBD4GETSETCACHESIZE(tag_[t], &b, 0)
              : k_ == Kind::Cdx ? DBFPGETSETCACHESIZE(tag_[t], &b, 0) : DBFBGETSETCACHESIZE(file_, &b, 0));
    }
    return 0;
  }
  int tags() const { return k_ == Kind::Idx ? 1 : 2; }
  int16_t add(int t, const std::string& key, std::uint32_t r) {
    switch (k_) {
      case Kind::Mdx: return DBD4ADDKEY(tag_[t], key.c_str(), r);
      case Kind::Cdx: return DBFPADDKEY(tag_[t], key.c_str(), r);
      case Kind::Idx: return DBFBADDKEY(file_, key.c_str(), r);
    }
    return -1;
  }
  int16_t remove(int t, const std::string& key, std::uint32_t r) {
    switch (k_) {
      case Kind::Mdx: return DBD4DELETEKEY(tag_[t], key.c_str(), r);
      case Kind::Cdx: return DBFPDELETEKEY(tag_[t], key.c_str(), r);
      case Kind::Idx: return DBFBDELETEKEY(file_, key.c_str(), r);
    }
    return -1;
  }
  int16_t flush() {
    for (int t = 0; t < tags(); ++t) {
      if (tag_[t] == -1) continue;
      switch (k_) {
        case Kind::Mdx: FT_STEP(DBD4FLUSHINDEX(tag_[t])); break;
        case Kind::Cdx: FT_STEP(DBFPFLUSHINDEX(tag_[t])); break;
        case Kind::Idx: FT_STEP(DBFBFLUSHINDEX(file_)); break;
      }
    }
    return 0;
  }
  int16_t close() {
    if (file_ == -1) return 0;
    DBFileHandle h = file_;
    file_ = tag_[0] = tag_[1] = -1;
    return k_ == Kind::Mdx ? DBD4CLOSEINDEX(h) : k_ == Kind::Cdx ? DBFPCLOSEINDEX(h) : DBFBCLOSEINDEX(h);
  }
  // Every entry of tag t walked forward; an error text when the walk fails or meets them out of
  // order.
  std::string walk(int t, std::uint16_t length, Entries& out) {
    out.clear();
    std::vector<char> key(length + 1u);
    std::uint32_t r = 0;
    std::pair<std::string, std::uint32_t> last;
    int16_t st = first(t, key.data(), r);
    for (; st == 0; st = next(t, key.data(), r)) {
      std::pair<std::string, std::uint32_t> e{std::string(key.data(), length), r};
      if (!out.empty() && !(last < e)) return "tag " + std::to_string(t) + " out of order at " + e.first;
      out.insert(e);
      last = e;
      if (out.size() > 1000) return "tag " + std::to_string(t) + " walks without end";
    }
    if (st < 0) return "tag " + std::to_string(t) + " walk failed: " + std::to_string(st);
    return "";
  }

 private:
  int16_t open_tag(int t) {
    const char* name = t == 0 ? "A" : "B";
    int16_t st = k_ == Kind::Mdx ? DBD4OPENNAMEDTAG(&tag_[t], file_, name) : DBFPOPENNAMEDTAG(&tag_[t], file_, name);
    if (st != 0) tag_[t] = -1;
    return st == kNoSuchTag || st > 0 ? -1 : st;
  }
  int16_t first(int t, char* key, std::uint32_t& r) {
    switch (k_) {
      case Kind::Mdx: return DBD4GOFIRSTKEY(tag_[t], key, &r);
      case Kind::Cdx: return DBFPGOFIRSTKEY(tag_[t], key, &r);
      case Kind::Idx: return DBFBGOFIRSTKEY(file_, key, &r);
    }
    return -1;
  }
  int16_t next(int t, char* key, std::uint32_t& r) {
    switch (k_) {
      case Kind::Mdx: return DBD4GONEXTKEY(tag_[t], key, &r);
      case Kind::Cdx: return DBFPGONEXTKEY(tag_[t], key, &r);
      case Kind::Idx: return DBFBGONEXTKEY(file_, key, &r);
    }
    return -1;
  }
  Kind k_;
  std::uint16_t mode_;
  DBFileHandle file_ = -1;
  DBTagHandle tag_[2] = {-1, -1};
};

std::string key_of(int t, int i, bool renamed) { return t == 0 ? key_a(i, renamed) : key_b(i, renamed); }
std::uint16_t length_of(int t) { return t == 0 ? kLengthA : kLengthB; }

// 30 records get a key in each tag, then 10 of them are renamed (both keys deleted and new ones
// added), with a flush after every fifth step. Tag B is created after the first five steps, while
// tag A has pages in the cache and on the file. With 3 buffers per tag the updates read and write
// back pages in the middle of their splits and merges (FoxPro: 4, its fewest); written through,
// every page and header field goes to the file at once, so that a fault strikes between the
// writes of one update, which must then put back what it wrote.
class TaggedWork : public Scenario {
 public:
  TaggedWork(Kind k, std::uint16_t buffers, std::uint16_t mode = 0) : k_(k), buffers_(buffers), mode_(mode) {}
  static constexpr int kRecords = 30, kRenames = 10, kTagBAt = 5;

  void prepare(const std::string& dir) override { ASSERT_EQ(Tagged::create(Tagged::path(dir, k_), k_), 0); }

  int16_t act(const std::string& dir, int& level) override {
    Tagged x(k_, mode_);
    FT_STEP(x.open(Tagged::path(dir, k_)));
    FT_STEP(x.set_buffers(buffers_));
    for (int op = 0; op < kRecords + kRenames; ++op) {
      current_ = op;
      if (op == kTagBAt && x.tags() > 1) {
        FT_STEP(x.tag_b(true));
        FT_STEP(x.set_buffers(buffers_));
      }
      for (int t = 0; t < x.tags(); ++t) {
        if (t == 1 && !x.has_b()) continue;
        if (op < kRecords) {
          FT_STEP(x.add(t, key_of(t, op, false), static_cast<std::uint32_t>(op + 1)));
        } else {
          const int i = (op - kRecords) * 3;
          FT_STEP(x.remove(t, key_of(t, i, false), static_cast<std::uint32_t>(i + 1)));
          FT_STEP(x.add(t, key_of(t, i, true), static_cast<std::uint32_t>(i + 1)));
        }
      }
      if (op % 5 == 4) {
        FT_STEP(x.flush());
        level = op + 1;
      }
    }
    FT_STEP(x.close());
    return 0;
  }

  // The keys tag t must hold after `level` promised steps; `maybe` gets the keys of the step in
  // progress, which may be there or not.
  void expected(int t, int level, Entries& must, Entries& maybe) const {
    // Tag B gets the keys of the records added after it, and the new keys of every rename.
    const int first = t == 0 ? 0 : kTagBAt;
    for (int i = 0; i < std::min(level, kRecords); ++i) {
      const auto r = static_cast<std::uint32_t>(i + 1);
      const bool renamed = i % 3 == 0 && i / 3 < level - kRecords;
      if (i < first && !renamed) {
        maybe.insert({key_of(t, i, true), r});
        continue;
      }
      must.insert({key_of(t, i, renamed), r});
      // A rename after the last flush may be done; the failed one may be half done.
      if (!renamed && i % 3 == 0) maybe.insert({key_of(t, i, true), r});
    }
    for (int op = std::max(level, first); op <= current_ && op < kRecords; ++op)
      maybe.insert({key_of(t, op, false), static_cast<std::uint32_t>(op + 1)});
    for (int op = std::max(level, kRecords); op <= current_; ++op) {
      const int i = (op - kRecords) * 3;
      maybe.insert({key_of(t, i, false), static_cast<std::uint32_t>(i + 1)});
      maybe.insert({key_of(t, i, true), static_cast<std::uint32_t>(i + 1)});
      must.erase({key_of(t, i, false), static_cast<std::uint32_t>(i + 1)});
    }
  }

  std::string verify(const std::string& dir, int level, bool finished, bool) override {
    const std::string p = Tagged::path(dir, k_);
    if (finished) level = kRecords + kRenames;
    if (k_ == Kind::Mdx)
      if (std::string e = mdx_pages(p, finished); !e.empty()) return e;
    Tagged x(k_);
    if (int16_t st = x.open(p); st < 0) return "the file does not open: " + std::to_string(st);
    if (x.tags() > 1) {
      int16_t st = x.tag_b(false);
      if (st < 0 && st != -1) return "tag B does not open: " + std::to_string(st);
      if (!x.has_b() && (level > kTagBAt || finished)) return "tag B lost";
    }
    for (int t = 0; t < x.tags(); ++t) {
      if (t == 1 && !x.has_b()) continue;
      Entries have, must, maybe;
      if (std::string e = x.walk(t, length_of(t), have); !e.empty()) return e;
      expected(t, level, must, maybe);
      for (const auto& m : must)
        if (!have.count(m)) return "tag " + std::to_string(t) + ": flushed key of record " + std::to_string(m.second) + " lost";
      for (const auto& h : have)
        if (!must.count(h) && !maybe.count(h)) return "tag " + std::to_string(t) + ": stray key of record " + std::to_string(h.second);
      if (finished && have != must) return "tag " + std::to_string(t) + ": " + std::to_string(have.size()) + " entries";
    }
    // More work on what the run left: new pages come from its free list and end of file.
    for (int t = 0; t < x.tags(); ++t) {
      if (t == 1 && !x.has_b()) continue;
      Entries before, after;
      if (std::string e = x.walk(t, length_of(t), before); !e.empty()) return e;
      for (int i = 100; i < 130; ++i)
        if (int16_t st = x.add(t, key_of(t, i, false), static_cast<std::uint32_t>(i)); st != 0)
          return "tag " + std::to_string(t) + ": a later add fails: " + std::to_string(st);
      for (int i = 100; i < 130; i += 2)
        if (int16_t st = x.remove(t, key_of(t, i, false), static_cast<std::uint32_t>(i)); st != 0)
          return "tag " + std::to_string(t) + ": a later delete fails: " + std::to_string(st);
      if (std::string e = x.walk(t, length_of(t), after); !e.empty()) return "after more work: " + e;
      for (int i = 101; i < 130; i += 2) before.insert({key_of(t, i, false), static_cast<std::uint32_t>(i)});
      if (after != before) return "tag " + std::to_string(t) + ": later work went wrong";
    }
    if (int16_t st = x.close(); st < 0) return "close after more work: " + std::to_string(st);
    if (k_ == Kind::Mdx) return mdx_pages(p, finished);
    return "";
  }

  // The MDX file read independently: every tag's tree sound, the free list sound, no page both
  // free and in use. A run that failed may leave pages it took that nothing uses.
  static std::string mdx_pages(const std::string& p, bool strict) {
    mdxtest::FileView f = mdxtest::view(p);
    std::string error;
    std::vector<std::uint32_t> list = f.free_list(error);
    if (!error.empty()) return "free list: " + error;
    std::set<std::uint32_t> seen(list.begin(), list.end());
    for (unsigned t = 1; t <= f.tag_count(); ++t) {
      mdxtest::TreeReport rep = mdxtest::check_tree(f, t, false);
      if (!rep.error.empty()) return "tag " + f.entry(t).name + ": " + rep.error;
      for (std::uint32_t pg : rep.pages)
        if (!seen.insert(pg).second) return "page " + std::to_string(pg) + " used twice";
    }
    if (strict && seen.size() != (f.next_free() - 4) / f.blocks())
      return std::to_string(seen.size()) + " pages accounted for";
    return "";
  }

 private:
  Kind k_;
  std::uint16_t buffers_;
  std::uint16_t mode_;
  int current_ = -1;  // the step in progress
};

// A tag of a deep tree replaced by a tag of the same name (DBD4CREATETAG, or DBD4BUILDINDEX over
// a table), beside a tag that stays. Whatever call fails, or every call from one on (a stop),
// the file reopened holds the old tag whole or the new one (or, after a failed build, no tag of
// that name), never a tag over pages on the free list; the other tag is whole, and more work on
// both keeps the file sound.
class ReplaceWork : public Scenario {
 public:
  ReplaceWork(bool by_build, std::uint16_t mode) : by_build_(by_build), mode_(mode) {}
  static constexpr int kOld = 150, kOther = 30, kNew = 20;

  static std::string table(const std::string& dir) { return dir + "/T.DBF"; }

  void prepare(const std::string& dir) override {
    const std::string p = Tagged::path(dir, Kind::Mdx);
    ASSERT_EQ(Tagged::create(p, Kind::Mdx), 0);
    DBFileHandle h = -1;
    ASSERT_EQ(DBD4OPENINDEX(&h, p.c_str(), 0), 0);
    std::string e = "CODE";
    ASSERT_EQ(DBD4CREATETAG(h, "B", 'C', e.data(), kLengthB), 0);
    DBTagHandle a = -1, b = -1;
    ASSERT_EQ(DBD4OPENNAMEDTAG(&a, h, "A"), 0);
    ASSERT_EQ(DBD4OPENNAMEDTAG(&b, h, "B"), 0);
    for (const auto& [k, r] : entries(0, kOld, false, false)) ASSERT_EQ(DBD4ADDKEY(a, k.c_str(), r), 0);
    for (const auto& [k, r] : entries(0, kOther, false, true)) ASSERT_EQ(DBD4ADDKEY(b, k.c_str(), r), 0);
    ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
    if (!by_build_) return;
    DBFIELDDESC f[1] = {{"NEWA", 'C', kLengthA, 0}};
    ASSERT_EQ(DBCREATEFILE(table(dir).c_str(), 1, f, 0), 0);
    DBFileHandle t = -1;
    ASSERT_EQ(DBOPENFILE(&t, table(dir).c_str(), 0), 0);
    for (int i = 0; i < kNew; ++i) {
      ASSERT_EQ(DBCLEARBUFFER(t), 0);
      ASSERT_EQ(DBPUTNAMEDSTR(t, "NEWA", key_a(i, true).c_str()), 0);
      std::uint32_t r = 0;
      ASSERT_EQ(DBPUTRECORD(t, &r, DB_PUT_APPEND), 0);
    }
    ASSERT_EQ(DBCLOSEFILE(t), 0);
  }

  // Promise 1: the replacement returned.
  int16_t act(const std::string& dir, int& level) override {
    DBFileHandle mdx = -1, dbf = -1;
    std::string e = "NEWA";
    int16_t st = DBD4OPENINDEX(&mdx, Tagged::path(dir, Kind::Mdx).c_str(), mode_);
    if (st >= 0 && by_build_ && (st = DBOPENFILE(&dbf, table(dir).c_str(), 0)) >= 0) {
      st = DBD4BUILDINDEX(dbf, mdx, "A", 'C', e.data(), kLengthA);
    } else if (st >= 0) {
      st = DBD4CREATETAG(mdx, "A", 'C', e.data(), kLengthA);
    }
    if (st >= 0) level = 1;
    for (int16_t closed : {dbf != -1 ? DBCLOSEFILE(dbf) : int16_t{0}, mdx != -1 ? DBD4CLOSEINDEX(mdx) : int16_t{0}})
      if (closed < 0 && st >= 0) st = closed;
    return st < 0 ? st : 0;
  }

  static Entries entries(int from, int to, bool renamed, bool b) {
    Entries out;
    for (int i = from; i < to; ++i)
      out.insert({b ? key_b(i, renamed) : key_a(i, renamed), static_cast<std::uint32_t>(i + 1)});
    return out;
  }

  static std::string walk(DBTagHandle t, std::uint16_t length, Entries& out) {
    out.clear();
    std::vector<char> key(length + 1u);
    std::uint32_t r = 0;
    int16_t st = DBD4GOFIRSTKEY(t, key.data(), &r);
    for (; st == 0 && out.size() <= 1000; st = DBD4GONEXTKEY(t, key.data(), &r))
      out.insert({std::string(key.data(), length), r});
    if (st < 0) return "walk failed: " + std::to_string(st);
    return "";
  }

  std::string verify(const std::string& dir, int level, bool finished, bool) override {
    const std::string p = Tagged::path(dir, Kind::Mdx);
    if (std::string e = TaggedWork::mdx_pages(p, finished); !e.empty()) return e;
    DBFileHandle h = -1;
    if (int16_t st = DBD4OPENINDEX(&h, p.c_str(), 0); st < 0) return "the file does not open: " + std::to_string(st);
    std::string problem = check_tags(h, finished ? 1 : level);
    if (int16_t st = DBD4CLOSEINDEX(h); st < 0 && problem.empty()) problem = "close: " + std::to_string(st);
    if (!problem.empty()) return problem;
    return TaggedWork::mdx_pages(p, false);
  }

 private:
  std::string check_tags(DBFileHandle h, int level) {
    DBTagHandle a = -1, b = -1;
    if (int16_t st = DBD4OPENNAMEDTAG(&b, h, "B"); st != 0) return "tag B does not open: " + std::to_string(st);
    Entries have;
    if (std::string e = walk(b, kLengthB, have); !e.empty()) return "tag B: " + e;
    if (have != entries(0, kOther, false, true)) return "tag B changed";
    int16_t st = DBD4OPENNAMEDTAG(&a, h, "A");
    if (st == -250) {
      // Only a failed build takes the name out.
      if (!by_build_ || level > 0) return "tag A lost";
    } else if (st != 0) {
      return "tag A does not open: " + std::to_string(st);
    } else {
      char expr[221] = {};
      if ((st = DBD4GETINDEXKEYEXPR(a, expr)) != 0) return "tag A expression: " + std::to_string(st);
      if (std::string e = walk(a, kLengthA, have); !e.empty()) return "tag A: " + e;
      if (std::strcmp(expr, "NAME") == 0) {
        if (level > 0) return "the old tag A is still there after its replacement returned";
        if (have != entries(0, kOld, false, false)) return "the old tag A is not whole";
      } else if (std::strcmp(expr, "NEWA") == 0) {
        const Entries all = entries(0, kNew, true, false);
        if (!std::includes(all.begin(), all.end(), have.begin(), have.end())) return "stray keys in the new tag A";
        if (!by_build_ && !have.empty()) return "keys in the new tag A";
        if (by_build_ && level > 0 && have != all) return "the new tag A misses keys";
      } else {
        return std::string("tag A has the expression ") + expr;
      }
    }
    // More work on what the run left: new pages come from its free list and end of file.
    for (DBTagHandle t : {a, b}) {
      if (t == -1) continue;
      const bool is_b = t == b;
      Entries before, after;
      if (std::string e = walk(t, is_b ? kLengthB : kLengthA, before); !e.empty()) return e;
      Entries more = entries(200, 240, false, is_b);
      for (const auto& [k, r] : more)
        if ((st = DBD4ADDKEY(t, k.c_str(), r)) != 0) return "a later add fails: " + std::to_string(st);
      if (std::string e = walk(t, is_b ? kLengthB : kLengthA, after); !e.empty()) return e;
      before.insert(more.begin(), more.end());
      if (after != before) return std::string("later work on tag ") + (is_b ? "B" : "A") + " went wrong";
    }
    return "";
  }

  bool by_build_;
  std::uint16_t mode_;
};

struct ReplaceCase {
  const char* name;
  std::function<std::unique_ptr<Scenario>()> make;
};

// By creation in exclusive and network mode; by a build (the build itself writes its pages
// before the header that takes them off the free list, as delayed writes do: only its failures,
// not a stop in its middle, are within what a build promises).
const std::vector<ReplaceCase>& replace_cases() {
  static const std::vector<ReplaceCase> all{
      {"ByCreation", [] { return std::make_unique<ReplaceWork>(false, 0); }},
      {"ByCreationNetwork", [] { return std::make_unique<ReplaceWork>(false, DB_OPEN_NETWORK); }},
      {"ByBuild", [] { return std::make_unique<ReplaceWork>(true, 0); }},
  };
  return all;
}
const std::vector<ReplaceCase>& replace_stop_cases() {
  static const std::vector<ReplaceCase> all(replace_cases().begin(), replace_cases().begin() + 2);
  return all;
}

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

struct ReplaceSweep : ::testing::TestWithParam<ReplaceCase> {};
struct ReplaceStopSweep : ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceSweep, EioAtEachCall) { sweep(GetParam().make, Call::Any, Fault::Eio, false); }
TEST_P(ReplaceSweep, DiskFullFromEachWrite) { sweep(GetParam().make, Call::Write, Fault::Enospc, true); }
// Every call from the chosen one on fails, as if the program had stopped there.
TEST_P(ReplaceStopSweep, EioFromEachCall) { sweep(GetParam().make, Call::Any, Fault::Eio, true); }

INSTANTIATE_TEST_SUITE_P(Work, ReplaceSweep, ::testing::ValuesIn(replace_cases()),
                         [](const ::testing::TestParamInfo<ReplaceCase>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Work, ReplaceStopSweep, ::testing::ValuesIn(replace_stop_cases()),
                         [](const ::testing::TestParamInfo<ReplaceCase>& i) { return std::string(i.param.name); });

struct TaggedCase {
  const char* name;
  std::function<std::unique_ptr<Scenario>()> make;
};

const std::vector<TaggedCase>& tagged_cases() {
  static const std::vector<TaggedCase> all{
      {"MdxTwoTags", [] { return std::make_unique<TaggedWork>(Kind::Mdx, 0); }},
      {"CdxTwoTags", [] { return std::make_unique<TaggedWork>(Kind::Cdx, 0); }},
      {"Idx", [] { return std::make_unique<TaggedWork>(Kind::Idx, 0); }},
      {"MdxTwoTagsFewBuffers", [] { return std::make_unique<TaggedWork>(Kind::Mdx, 3); }},
      {"CdxTwoTagsFewBuffers", [] { return std::make_unique<TaggedWork>(Kind::Cdx, 4); }},
      {"IdxFewBuffers", [] { return std::make_unique<TaggedWork>(Kind::Idx, 4); }},
      {"MdxTwoTagsWriteThrough", [] { return std::make_unique<TaggedWork>(Kind::Mdx, 0, DB_OPEN_WRITETHROUGH); }},
      {"CdxTwoTagsWriteThrough", [] { return std::make_unique<TaggedWork>(Kind::Cdx, 0, DB_OPEN_WRITETHROUGH); }},
      {"IdxWriteThrough", [] { return std::make_unique<TaggedWork>(Kind::Idx, 0, DB_OPEN_WRITETHROUGH); }},
  };
  return all;
}

void PrintTo(const TaggedCase& c, std::ostream* os) { *os << c.name; }

struct TaggedSweep : ::testing::TestWithParam<TaggedCase> {};

TEST_P(TaggedSweep, EioAtEachCall) { sweep(GetParam().make, Call::Any, Fault::Eio, false); }
// An IDX grows by setting its length, which a full disk does not refuse (the file is sparse): its
// node writes into the new length are the ones that need space.
TEST_P(TaggedSweep, DiskFullFromEachWrite) { sweep(GetParam().make, Call::Write, Fault::Enospc, true); }
TEST_P(TaggedSweep, EagainAtEachCall) { sweep(GetParam().make, Call::Any, Fault::Eagain, false); }
TEST_P(TaggedSweep, InterruptedCallsAreRetried) { sweep(GetParam().make, Call::Any, Fault::Eintr, false); }
TEST_P(TaggedSweep, ShortTransfersAreRetried) { sweep(GetParam().make, Call::Any, Fault::Short, false); }

INSTANTIATE_TEST_SUITE_P(Work, TaggedSweep, ::testing::ValuesIn(tagged_cases()),
                         [](const ::testing::TestParamInfo<TaggedCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace faulttest
