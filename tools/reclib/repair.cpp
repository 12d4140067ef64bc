// Stale entries and unused pages of NDX, NTX and MDX files, found and mended on the pages.
//
// An add or delete writes a new page first, then the parent that points to it, then the page
// that gave up keys, then the pages freed (the header where the root moved). A crash between two
// of these writes loses no completed key but can leave (a) a page that still holds the entries it
// had given up, or a parent that still points to children another page now owns: copies that
// lie outside the key range the parent gives the page, which no search reaches and a walk meets
// out of order; (b) a page taken for the update that nothing points to. The repair keeps each
// page's entries and children that lie inside its range, drops the others (adding back through
// the library any entry that has no other copy), and gives unused pages back.
#include "repair.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "api.hpp"
#include "frame/frame.hpp"  // the library's byte-order helpers
#include "foxpages.hpp"
#include "index.hpp"
#include "mdx/mdx.hpp"  // the library's tag table bound

namespace rl {
namespace {

using reclib::get_le16;
using reclib::get_le32;
using reclib::put_le16;
using reclib::put_le32;

using Page = std::vector<std::uint8_t>;
using Entry = std::pair<std::string, std::uint32_t>;  // key bytes, record number

// A key with the record number of the item that carries it (0 where interior items carry none).
struct Bound {
  std::string key;
  std::uint32_t recno;
};

// MDX file header and tag table offsets.
constexpr std::size_t kMdxBlocks = 20, kMdxTagCount = 28, kMdxNextFree = 32, kMdxFreeHead = 36, kMdxFreeCount = 40;
constexpr std::uint32_t kMdxBlock = 512, kMdxFirstPage = 4, kMdxTable = 512, kMdxEntry = 32;

// One NDX or NTX file, or one tag of an MDX file, read and written page by page. An MDX page is
// named by its first block; items start at offset 8 and carry one number (the child in an
// interior page, the record number in a leaf, 0 after a leaf's last key).
class TreeFile {
 public:
  // `tag`: the tag number of an MDX file (1 to its tag count; 0 for the file's header and free
  // list only).
  TreeFile(const std::string& path, bool writable, unsigned tag = 0) : path_(path), file_(path, writable) {
    Family f = family_of(path);
    if (f != Family::Ndx && f != Family::Ntx && f != Family::Mdx)
      throw ToolError(path + ": page checks cover NDX, NTX and MDX files");
    ntx_ = f == Family::Ntx;
    mdx_ = f == Family::Mdx;
    size_ = ntx_ ? 1024 : 512;
    header_ = Page(mdx_ ? kMdxFirstPage * kMdxBlock : size_);
    off_t len = ::lseek(file_.fd(), 0, SEEK_END);
    if (len < static_cast<off_t>(header_.size()) ||
        ::pread(file_.fd(), header_.data(), header_.size(), 0) != static_cast<ssize_t>(header_.size()))
      throw ToolError(path + ": the header does not read");
    file_length_ = static_cast<std::uint64_t>(len);
    if (mdx_) {
      size_ = blocks() * kMdxBlock;
      if (tag_count() > reclib::mdx::kMaxTags)  // tag entries past the header's blocks
        throw ToolError(path + ": the header's tag count is damaged");
      if (tag != 0) read_tag(tag);  // else the file's own pages only: its header and free list
      return;
    }
    key_length_ = get_le16(&header_[ntx_ ? 14 : 12]);
    item_size_ = get_le16(&header_[ntx_ ? 12 : 18]);
    key_type_ = ntx_ ? 0 : get_le16(&header_[16]);
    if (key_length_ == 0 || item_size_ < key_length_ + 8u || item_size_ > size_)
      throw ToolError(path + ": the header's key or item size is damaged");
  }
  // MDX: the number of tags, a tag's name and its header page.
  unsigned tag_count() const { return mdx_ ? get_le16(&header_[kMdxTagCount]) : 0; }
  std::string tag_name(unsigned t) const {
    const char* e = reinterpret_cast<const char*>(&header_[kMdxTable + kMdxEntry * t + 4]);
    return std::string(e, ::strnlen(e, 11));
  }
  std::uint32_t tag_header(unsigned t) const { return get_le32(&header_[kMdxTable + kMdxEntry * t]); }
  TreeFile(const TreeFile&) = delete;
  TreeFile& operator=(const TreeFile&) = delete;

  bool ntx() const { return ntx_; }
  bool mdx() const { return mdx_; }
  std::uint32_t root() const { return mdx_ ? root_ : get_le32(&header_[ntx_ ? 4 : 0]); }
  std::uint32_t free_head() const { return mdx_ ? get_le32(&header_[kMdxFreeHead]) : ntx_ ? get_le32(&header_[8]) : 0; }
  // The next page of the free list after page `a` (NTX: its first bytes; MDX: bytes 4 to 7).
  std::uint32_t free_link(const Page& p) const { return get_le32(p.data() + (mdx_ ? 4 : 0)); }
  // Every page address of the file, header excluded (NDX: page numbers; NTX: offsets; MDX:
  // first blocks).
  std::vector<std::uint32_t> all_pages() const {
    std::vector<std::uint32_t> out;
    if (mdx_) {
      for (std::uint32_t a = kMdxFirstPage; a + blocks() <= next_free() && end_of(a) <= file_length_; a += blocks())
        out.push_back(a);
    } else if (ntx_) {
      for (std::uint64_t a = size_; a + size_ <= file_length_; a += size_) out.push_back(static_cast<std::uint32_t>(a));
    } else {
      std::uint32_t n = get_le32(&header_[4]);
      for (std::uint32_t p = 1; p < n && std::uint64_t{p + 1} * size_ <= file_length_; ++p) out.push_back(p);
    }
    return out;
  }
  bool valid(std::uint32_t a) const {
    if (mdx_) return a >= kMdxFirstPage && a < next_free() && (a - kMdxFirstPage) % blocks() == 0 && end_of(a) <= file_length_;
    if (ntx_) return a >= size_ && a % size_ == 0 && std::uint64_t{a} + size_ <= file_length_;
    return a >= 1 && a < get_le32(&header_[4]) && std::uint64_t{a + 1} * size_ <= file_length_;
  }
  // A tree page (`node`: its count and item offsets checked), or any page.
  std::optional<Page> read(std::uint32_t a, bool node = true) const {
    if (!valid(a)) return std::nullopt;
    Page p(size_);
    if (::pread(file_.fd(), p.data(), size_, offset(a)) != static_cast<ssize_t>(size_)) return std::nullopt;
    if (!node) return p;
    if (count(p) < 0 || count(p) > max_items()) return std::nullopt;  // an NDX count byte is signed
    // An NTX item must lie past the table entries the page uses: a repair writes the page's last
    // child into item n and then reorders entries 0 to n, which must not move under it.
    if (ntx_)
      for (int i = 0; i <= count(p); ++i) {
        const std::size_t at = get_le16(&p[2 + 2 * static_cast<std::size_t>(i)]);
        if (at < 2 + 2 * static_cast<std::size_t>(count(p) + 1) || at + item_size_ > size_) return std::nullopt;
      }
    return p;
  }
  void write(std::uint32_t a, const Page& p) {
    if (::pwrite(file_.fd(), p.data(), size_, offset(a)) != static_cast<ssize_t>(size_)) throw ToolError(path_ + ": a page write failed");
  }

  int count(const Page& p) const { return mdx_ ? get_le16(p.data()) : ntx_ ? p[0] : static_cast<std::int8_t>(p[0]); }
  // NDX: after the count word, the items and the last child's number must fit in the page.
  int max_items() const { return mdx_ ? max_keys_ : ntx_ ? (size_ - 4) / 2 - 1 : (size_ - 8) / item_size_; }
  std::size_t item_at(const Page& p, int i) const {
    if (ntx_) return get_le16(&p[2 + 2 * static_cast<std::size_t>(i)]);
    return (mdx_ ? 8 : 4) + static_cast<std::size_t>(i) * item_size_;
  }
  std::uint32_t child(const Page& p, int i) const { return get_le32(&p[item_at(p, i)]); }
  std::uint32_t recno(const Page& p, int i) const { return get_le32(&p[item_at(p, i) + (mdx_ ? 0 : 4)]); }
  std::string key(const Page& p, int i) const {
    return std::string(reinterpret_cast<const char*>(&p[item_at(p, i) + (mdx_ ? 4 : 8)]), key_length_);
  }
  bool leaf(const Page& p) const { return mdx_ ? child(p, count(p)) == 0 : child(p, 0) == 0; }

  int compare(const std::string& a, const std::string& b) const {
    if (mdx_ && key_type_ != 'C') {
      if (key_type_ == 'D') return _DBD3COMPAREKEYS(a.data(), b.data(), 1, 8);
      double x = 0, y = 0;
      DBD4KEYTODOUBLE(&x, a.data());
      DBD4KEYTODOUBLE(&y, b.data());
      return x < y ? -1 : x > y;
    }
    if (mdx_ || key_type_ == 0 || key_length_ != 8) {
      int c = std::memcmp(a.data(), b.data(), key_length_);
      return c < 0 ? -1 : c > 0;
    }
    double x = 0, y = 0;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    return x < y ? -1 : x > y;
  }

  // Keeps items [a, b) and, in an interior page, children a .. b (NDX: keys a .. b - 1 with their
  // children and child b after them; NTX: items a .. b - 1 with their left children, child b last).
  void keep(Page& p, int a, int b) const {
    const int n = count(p);
    if (ntx_) {
      put_le32(&p[item_at(p, n)], child(p, b));  // the child after the kept items goes last
      std::vector<std::uint16_t> offs;
      for (int i = 0; i <= max_items(); ++i) offs.push_back(get_le16(&p[2 + 2 * static_cast<std::size_t>(i)]));
      std::vector<std::uint16_t> order;
      for (int i = a; i < b; ++i) order.push_back(offs[static_cast<std::size_t>(i)]);
      order.push_back(offs[static_cast<std::size_t>(n)]);
      for (int i = 0; i <= max_items(); ++i)
        if ((i < a || i >= b) && i != n) order.push_back(offs[static_cast<std::size_t>(i)]);
      for (std::size_t i = 0; i < order.size(); ++i) put_le16(&p[2 + 2 * i], order[i]);
      p[0] = static_cast<std::uint8_t>(b - a);
      return;
    }
    // An MDX leaf ends with a 0 after its last key.
    std::uint32_t after = mdx_ && leaf(p) ? 0 : child(p, b);
    std::memmove(&p[item_at(p, 0)], &p[item_at(p, a)], static_cast<std::size_t>(b - a) * item_size_);
    put_le32(&p[item_at(p, b - a)], after);
    if (mdx_)
      put_le16(p.data(), static_cast<std::uint16_t>(b - a));
    else
      p[0] = static_cast<std::uint8_t>(b - a);
  }

  // NTX: the page goes to the head of the free list (its link in its first four bytes). MDX: its
  // link in bytes 4 to 7, and the list's head and count in the header.
  void free_page(std::uint32_t a) {
    Page p(size_, 0);
    put_le32(p.data() + (mdx_ ? 4 : 0), free_head());
    write(a, p);
    if (mdx_) {
      put_le32(&header_[kMdxFreeHead], a);
      put_le32(&header_[kMdxFreeCount], get_le32(&header_[kMdxFreeCount]) + 1);
      write_header(kMdxFreeHead, 8);
      return;
    }
    put_le32(&header_[8], a);
    write_header(8, 4);
  }
  // NDX: the file ends after page `n - 1`.
  void cut(std::uint32_t n) {
    put_le32(&header_[4], n);
    write_header(4, 4);
    if (::ftruncate(file_.fd(), static_cast<off_t>(n) * size_) != 0) throw ToolError(path_ + ": cannot cut the file");
    file_length_ = std::uint64_t{n} * size_;
  }

 private:
  off_t offset(std::uint32_t a) const {
    return ntx_ ? static_cast<off_t>(a) : static_cast<off_t>(a) * (mdx_ ? kMdxBlock : size_);
  }
  std::uint32_t blocks() const { return std::max<std::uint32_t>(1, get_le16(&header_[kMdxBlocks])); }
  std::uint32_t next_free() const { return get_le32(&header_[kMdxNextFree]); }
  std::uint64_t end_of(std::uint32_t a) const { return std::uint64_t{a} * kMdxBlock + size_; }
  // The tag's header: root, key type, key length, maximum keys and item length.
  void read_tag(unsigned tag) {
    if (tag > tag_count()) throw ToolError(path_ + ": no tag " + std::to_string(tag));
    Page h(kMdxBlock);
    std::uint32_t at = tag_header(tag);
    if (at < kMdxFirstPage || at >= next_free() ||
        ::pread(file_.fd(), h.data(), h.size(), static_cast<off_t>(at) * kMdxBlock) != static_cast<ssize_t>(h.size()))
      throw ToolError(path_ + ": the header of tag " + tag_name(tag) + " does not read");
    root_ = get_le32(&h[0]);
    key_type_ = h[9];
    key_length_ = get_le16(&h[12]);
    max_keys_ = get_le16(&h[14]);
    item_size_ = get_le16(&h[18]);
    // A node holds its count and a link, the items, and the last child after them.
    if (key_length_ == 0 || item_size_ < key_length_ + 4u || 8u + std::uint64_t{max_keys_} * item_size_ + 4u > size_)
      throw ToolError(path_ + ": the header of tag " + tag_name(tag) + " is damaged");
  }
  void write_header(std::size_t at, std::size_t n) {
    if (::pwrite(file_.fd(), &header_[at], n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
      throw ToolError(path_ + ": the header write failed");
  }
  std::string path_;
  bool ntx_ = false, mdx_ = false;
  std::uint32_t root_ = 0;
  std::uint16_t max_keys_ = 0;
  PageFile file_;
  std::uint32_t size_ = 512;
  std::uint64_t file_length_ = 0;
  Page header_;
  std::uint16_t key_length_ = 0, item_size_ = 0, key_type_ = 0;
};

// One pass over the tree from the root, each page checked against the range its parent gives it.
class Walk {
 public:
  Walk(TreeFile& f, bool mend) : f_(f), mend_(mend) {}

  void run() {
    census(f_.root(), 0);
    visit(f_.root(), std::nullopt, std::nullopt, 0, true);
  }
  std::vector<std::string> problems;
  std::set<std::uint32_t> reached;     // pages the mended tree reaches
  std::multiset<Entry> kept;           // entries the mended tree holds
  std::vector<Entry> dropped;          // entries taken out (to be added back where no copy stays)

 private:
  static constexpr int kDeepest = 40;

  // How often each page is named as a child, and how often each entry occurs, over every page
  // reachable by any path.
  void census(std::uint32_t a, int depth) {
    if (depth > kDeepest || !seen_.insert(a).second) return;
    auto p = f_.read(a);
    if (!p) return;
    const int n = f_.count(*p);
    if (f_.leaf(*p) || f_.ntx())
      for (int i = 0; i < n; ++i) ++copies_[{f_.key(*p, i), f_.recno(*p, i)}];
    if (f_.leaf(*p)) return;
    for (int i = 0; i <= n; ++i) {
      ++named_[f_.child(*p, i)];
      census(f_.child(*p, i), depth + 1);
    }
  }

  bool shared(std::uint32_t c) const {
    auto it = named_.find(c);
    return it != named_.end() && it->second > 1;
  }
  bool copied(const Entry& e) const {
    auto it = copies_.find(e);
    return it != copies_.end() && it->second > 1;
  }

  // An entry of a page whose range is [lo, hi] (as the parent's keys give it) that no search
  // reaches: outside the range, the very entry the parent carries, or a copy on the range's edge.
  bool stale_entry(const Entry& e, const std::optional<Bound>& lo, const std::optional<Bound>& hi) const {
    for (const auto* b : {&lo, &hi}) {
      if (!*b) continue;
      int c = f_.compare(e.first, (*b)->key);
      if (b == &lo ? c < 0 : c > 0) return true;
      if (c == 0 && ((*b)->recno == e.second || copied(e))) return true;
    }
    return false;
  }

  void visit(std::uint32_t a, std::optional<Bound> lo, std::optional<Bound> hi, int depth, bool is_root) {
    // A page the tree names stays in use even when it cannot be walked: giving it back would
    // let the next add take a page that its parent still points to.
    const bool new_here = reached.insert(a).second;
    if (depth > kDeepest || !new_here) {
      problems.push_back("page " + std::to_string(a) + " is reached twice or the tree is too deep (rebuild the index)");
      return;
    }
    auto read = f_.read(a);
    if (!read) {
      problems.push_back("page " + std::to_string(a) + " is damaged (rebuild the index)");
      return;
    }
    Page p = *read;
    const int n = f_.count(p);
    const bool leaf = f_.leaf(p);
    // The kept run [first, last) of items.
    int first = 0, last = n;
    if (leaf || f_.ntx()) {
      std::vector<bool> stale;
      for (int i = 0; i < n; ++i) stale.push_back(stale_entry({f_.key(p, i), f_.recno(p, i)}, lo, hi));
      while (first < n && stale[static_cast<std::size_t>(first)]) ++first;
      while (last > first && stale[static_cast<std::size_t>(last - 1)]) --last;
      if (std::find(stale.begin() + first, stale.begin() + last, true) != stale.begin() + last) {
        problems.push_back("page " + std::to_string(a) + " holds stale entries among sound ones (rebuild the index)");
        first = 0, last = n;
      }
    } else {
      // NDX interior: child i holds keys up to key i; a child that starts above the range, or
      // that another page also names from the range's edge, is not this page's.
      auto key = [&](int i) { return f_.key(p, i); };
      while (last > 0 && hi && (f_.compare(key(last - 1), hi->key) > 0 ||
                                (f_.compare(key(last - 1), hi->key) == 0 && shared(f_.child(p, last)))))
        --last;
      while (first < last && lo && (f_.compare(key(first), lo->key) < 0 ||
                                    (f_.compare(key(first), lo->key) == 0 && shared(f_.child(p, first)))))
        ++first;
    }
    if (first > 0 || last < n) {
      problems.push_back("page " + std::to_string(a) + ": " + std::to_string(n - (last - first)) +
                         " stale entries (left by an update cut short)");
      if (leaf && first == last && !is_root) {
        problems.back() += "; the page would be empty (rebuild the index)";
        first = 0, last = n;
      } else if (mend_) {
        note_dropped(p, first, last, leaf);
        f_.keep(p, first, last);
        f_.write(a, p);
      }
    }
    const int m = f_.count(p);
    if (leaf) {
      for (int i = 0; i < m; ++i) kept.insert({f_.key(p, i), f_.recno(p, i)});
      return;
    }
    for (int i = 0; i <= m; ++i) {
      std::optional<Bound> clo = lo, chi = hi;
      if (i > 0) clo = Bound{f_.key(p, i - 1), f_.ntx() ? f_.recno(p, i - 1) : 0};
      if (i < m) chi = Bound{f_.key(p, i), f_.ntx() ? f_.recno(p, i) : 0};
      if (f_.ntx() && i < m) kept.insert({f_.key(p, i), f_.recno(p, i)});
      visit(f_.child(p, i), clo, chi, depth + 1, false);
    }
  }

  // What a page edit takes out: entries, and children no other page names (their whole subtree).
  void note_dropped(const Page& p, int first, int last, bool leaf) {
    const int n = f_.count(p);
    for (int i = 0; i < n; ++i) {
      bool out = i < first || i >= last;
      if (out && (leaf || f_.ntx())) dropped.push_back({f_.key(p, i), f_.recno(p, i)});
      if (leaf) continue;
      bool child_out = i < first || i > last;
      if (child_out && !shared(f_.child(p, i))) collect(f_.child(p, i), 0);
      if (child_out) --named_[f_.child(p, i)];
    }
    if (!leaf && last < n && !shared(f_.child(p, n))) collect(f_.child(p, n), 0);
  }
  // Each page once: a damaged subtree can name one page many times, or itself.
  void collect(std::uint32_t a, int depth) {
    auto p = depth <= kDeepest && collected_.insert(a).second ? f_.read(a) : std::nullopt;
    if (!p) return;
    const int n = f_.count(*p);
    if (f_.leaf(*p) || f_.ntx())
      for (int i = 0; i < n; ++i) dropped.push_back({f_.key(*p, i), f_.recno(*p, i)});
    if (!f_.leaf(*p))
      for (int i = 0; i <= n; ++i) collect(f_.child(*p, i), depth + 1);
  }

  TreeFile& f_;
  bool mend_;
  std::set<std::uint32_t> seen_, collected_;
  std::map<std::uint32_t, int> named_;
  std::map<Entry, int> copies_;
};

// NTX, MDX: the pages on the free list (a damaged list ends where it leaves the file or loops).
std::set<std::uint32_t> free_list(const TreeFile& f) {
  std::set<std::uint32_t> out;
  for (std::uint32_t a = f.free_head(); a != 0 && f.valid(a) && out.insert(a).second;) {
    auto read = f.read(a, false);
    if (!read) break;
    a = f.free_link(*read);
  }
  return out;
}

// Pages neither reached (`reached`: the trees, and an MDX file's tag headers) nor free.
std::vector<std::uint32_t> unused_pages(const TreeFile& f, const std::set<std::uint32_t>& reached) {
  std::set<std::uint32_t> free = free_list(f);
  std::vector<std::uint32_t> out;
  for (std::uint32_t a : f.all_pages())
    if (!reached.count(a) && !free.count(a)) out.push_back(a);
  return out;
}

PageReport report_of(TreeFile& f) {
  PageReport rep;
  Walk w(f, false);
  w.run();
  rep.problems = w.problems;
  auto unused = unused_pages(f, w.reached);
  if (!unused.empty()) {
    std::string line = std::to_string(unused.size()) + " unused pages (first: " + std::to_string(unused.front()) + ")";
    // NDX keeps no list of free pages: pages freed by deletes stay unused in every such file;
    // only those at the end (taken by an update cut short) are worth giving back.
    if (!f.ntx() && unused.back() + 1 != f.all_pages().size() + 1)
      rep.notes.push_back(line + ", as deletes leave them in this format");
    else
      rep.problems.push_back(line);
  }
  return rep;
}

}  // namespace

namespace {

// MDX: every tag walked in turn (`mend`: its stale entries taken out), the pages they reach and
// the entries to add back per tag.
struct TagWalks {
  std::set<std::uint32_t> reached;
  std::vector<std::pair<std::string, std::vector<Entry>>> add_back;  // tag name, entries
  std::vector<std::string> problems;
  std::size_t dropped = 0;
};
TagWalks walk_tags(const std::string& index, bool mend) {
  TagWalks out;
  const unsigned tags = TreeFile(index, false).tag_count();
  for (unsigned t = 1; t <= tags; ++t) {
    TreeFile f(index, mend, t);
    Walk w(f, mend);
    w.run();
    const std::string name = f.tag_name(t);
    for (const auto& p : w.problems) out.problems.push_back("tag " + name + ": " + p);
    out.reached.insert(w.reached.begin(), w.reached.end());
    out.reached.insert(f.tag_header(t));
    std::vector<Entry> back;
    for (const auto& e : w.dropped)
      if (!w.kept.count(e)) back.push_back(e);
    out.dropped += w.dropped.size();
    out.add_back.emplace_back(name, std::move(back));
  }
  return out;
}

}  // namespace

PageReport inspect_pages(const std::string& index) {
  Family fam = family_of(index);
  if (fam == Family::Mdx) {
    PageReport rep;
    TagWalks walks = walk_tags(index, false);
    rep.problems = walks.problems;
    auto unused = unused_pages(TreeFile(index, false), walks.reached);
    if (!unused.empty())
      rep.problems.push_back(std::to_string(unused.size()) + " unused pages (first: " + std::to_string(unused.front()) + ")");
    return rep;
  }
  if (fam == Family::Idx || fam == Family::Cdx) return inspect_fox_pages(index);
  TreeFile f(index, false);
  return report_of(f);
}

namespace {
// What the repair did, and the pages checked again: 0 when they are sound.
int report_repair(const std::string& index, std::size_t stale, std::size_t added, std::size_t freed) {
  std::printf("%s: %zu stale entries removed, %zu added back, %zu unused pages given back\n", index.c_str(), stale,
              added, freed);
  PageReport after = inspect_pages(index);
  for (const auto& p : after.problems) std::printf("%s: %s\n", index.c_str(), p.c_str());
  for (const auto& n : after.notes) std::printf("%s: note: %s\n", index.c_str(), n.c_str());
  return after.problems.empty() ? 0 : 1;
}
}  // namespace

namespace {
int repair_fox(const std::string& index) {
  {
    // Nobody else may work on the file meanwhile: an exclusive open through the library says so.
    DBFileHandle h = -1;
    check(DBFPOPENINDEX(&h, index.c_str(), 0), "opening index " + index);
    DBFPCLOSEINDEX(h);
  }
  FoxMend m = mend_fox_pages(index);
  std::size_t added = 0;
  for (const auto& tag : m.add_back) {
    Index ix(index, false, tag.tag);
    ix.set_key_type(tag.key_type);
    for (const auto& e : tag.entries) ix.add(e.first, e.second);
    added += tag.entries.size();
  }
  if (m.relinked > 0) std::printf("%s: %zu nodes linked to their neighbours again\n", index.c_str(), m.relinked);
  return report_repair(index, m.stale, added, m.freed);
}
}  // namespace

int cmd_index_repair(const std::string& index) {
  const Family fam = family_of(index);
  if (fam == Family::Idx || fam == Family::Cdx) return repair_fox(index);
  const bool mdx = fam == Family::Mdx;
  if (mdx && TreeFile(index, false).tag_count() == 0) return report_repair(index, 0, 0, 0);
  {
    // Nobody else may work on the file meanwhile: an exclusive open through the library says so.
    Index probe(index, false, mdx ? TreeFile(index, false).tag_name(1) : "");
  }
  std::vector<Entry> add_back;
  std::size_t freed = 0, stale = 0;
  if (mdx) {
    TagWalks walks = walk_tags(index, true);
    stale = walks.dropped;
    {
      TreeFile f(index, true);
      auto unused = unused_pages(f, walks.reached);
      for (std::uint32_t a : unused) f.free_page(a);
      freed = unused.size();
    }
    std::size_t added = 0;
    for (const auto& [tag, entries] : walks.add_back) {
      if (entries.empty()) continue;
      Index ix(index, false, tag);
      for (const auto& e : entries) ix.add(e.first, e.second);
      added += entries.size();
    }
    return report_repair(index, stale, added, freed);
  }
  {
    TreeFile f(index, true);
    Walk w(f, true);
    w.run();
    for (const auto& e : w.dropped)
      if (!w.kept.count(e)) add_back.push_back(e);
    stale = w.dropped.size();
    auto unused = unused_pages(f, w.reached);
    if (f.ntx()) {
      for (std::uint32_t a : unused) f.free_page(a);
      freed = unused.size();
    } else {
      std::uint32_t end = static_cast<std::uint32_t>(f.all_pages().size() + 1);
      std::uint32_t n = end;
      // `unused` ascends: the file's unused tail is its own tail (one pass, for files of many pages).
      for (auto it = unused.rbegin(); n > 1 && it != unused.rend() && *it == n - 1 && f.root() != n - 1; ++it) --n;
      if (n < end) f.cut(n);
      freed = end - n;
    }
  }
  if (!add_back.empty()) {
    Index ix(index, false);
    for (const auto& e : add_back) ix.add(e.first, e.second);
  }
  return report_repair(index, stale, add_back.size(), freed);
}

}  // namespace rl
