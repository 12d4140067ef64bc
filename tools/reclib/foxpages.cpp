// Stale entries, neighbour links and unused nodes of FoxPro IDX and CDX files, found and mended
// on the nodes. The nodes are decoded by the library's own node codec, so that this reads every
// leaf exactly as the library does.
//
// A split writes the new right node first (its links naming the node it came from and that
// node's old right neighbour), then the right neighbour's left link, then the parent that names
// the new node, then the node that gave up its upper entries. A crash between two of these leaves
// no completed key unreachable by a search, but can leave (a) a node that still holds the entries
// it gave up, above the greatest key its parent now gives it, which a walk along the links meets
// twice; (b) links that skip the new node or name one that nothing points to; (c) a node taken
// for the update that nothing points to. Interior item i holds the greatest key (and record
// number) below child i, so a node's range is (item i - 1, item i] of its parent: the mend keeps
// each node's entries inside it, sets every level's links again in the tree's order, and puts
// unused nodes on the free list.
#include "foxpages.hpp"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "api.hpp"
#include "frame/frame.hpp"  // the library's byte-order helpers
#include "fox/codec.hpp"
#include "fox/layout.hpp"
#include "repair.hpp"

namespace rl {
namespace {

using reclib::get_le16;
using reclib::get_le32;
using reclib::put_le32;

namespace fx = reclib::fox;
using Page = std::vector<std::uint8_t>;
using Entry = std::pair<std::string, std::uint32_t>;

// A tag: where its header is, its root and key length, and whether its nodes are compact.
struct TagHead {
  std::string name;  // "" for an IDX, "(directory)" for a CDX's tag directory
  std::uint32_t at = 0;
  std::uint32_t root = 0;
  std::uint16_t key_length = 0;
  bool compact = false;
};

// The file: its first header, its length and its 512-byte nodes.
class File {
 public:
  File(const std::string& path, bool writable) : path_(path), file_(path, writable) {
    off_t len = ::lseek(file_.fd(), 0, SEEK_END);
    if (len < static_cast<off_t>(fx::kNodeSize) || ::pread(file_.fd(), header_, sizeof header_, 0) != sizeof header_)
      throw ToolError(path + ": the header does not read");
    const std::uint8_t options = header_[fx::hdr::kOptions];
    compact_ = (options & fx::opt::kCompact) != 0;
    compound_ = (options & fx::opt::kCompound) != 0;
    first_node_ = compact_ ? fx::kCompactHeaderSize : fx::kNodeSize;
    length_ = static_cast<std::uint64_t>(len);
    // A FoxBase index records its own end.
    if (!compact_) length_ = std::min<std::uint64_t>(length_, get_le32(header_ + fx::hdr::kEnd));
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& path() const { return path_; }
  bool compound() const { return compound_; }
  bool valid(std::uint32_t a) const {
    return a >= first_node_ && a % fx::kNodeSize == 0 && std::uint64_t{a} + fx::kNodeSize <= length_;
  }
  std::optional<Page> read(std::uint32_t a) const {
    if (!valid(a)) return std::nullopt;
    Page p(fx::kNodeSize);
    if (::pread(file_.fd(), p.data(), p.size(), a) != static_cast<ssize_t>(p.size())) return std::nullopt;
    return p;
  }
  void write(std::uint32_t a, const Page& p) {
    if (::pwrite(file_.fd(), p.data(), p.size(), a) != static_cast<ssize_t>(p.size())) throw ToolError(path_ + ": a node write failed");
  }
  std::vector<std::uint32_t> all_nodes() const {
    std::vector<std::uint32_t> out;
    for (std::uint64_t a = first_node_; a + fx::kNodeSize <= length_; a += fx::kNodeSize) out.push_back(static_cast<std::uint32_t>(a));
    return out;
  }
  std::uint32_t free_head() const { return get_le32(header_ + fx::hdr::kFreeHead); }
  void set_free_head(std::uint32_t a) {
    put_le32(header_ + fx::hdr::kFreeHead, a);
    if (::pwrite(file_.fd(), header_ + fx::hdr::kFreeHead, 4, fx::hdr::kFreeHead) != 4) throw ToolError(path_ + ": the header write failed");
  }
  TagHead tag(std::uint32_t at, std::string name) const {
    std::uint8_t h[16];
    TagHead t;
    t.name = std::move(name);
    t.at = at;
    if ((at != 0 && !valid(at)) || ::pread(file_.fd(), h, sizeof h, at) != sizeof h)
      throw ToolError(path_ + ": the header of tag " + t.name + " does not read");
    t.root = get_le32(h + fx::hdr::kRoot);
    t.key_length = get_le16(h + fx::hdr::kKeyLength);
    t.compact = (h[fx::hdr::kOptions] & fx::opt::kCompact) != 0;
    if (t.key_length < 1 || t.key_length > fx::kMaxKeyLength)
      throw ToolError(path_ + ": the header of tag " + t.name + " is damaged");
    return t;
  }

 private:
  std::string path_;
  PageFile file_;
  std::uint8_t header_[16] = {};
  bool compact_ = false, compound_ = false;
  std::uint32_t first_node_ = 0;
  std::uint64_t length_ = 0;
};

// One node decoded: its header, entries (interior: the greatest key and record number below each
// child) and children.
struct Node {
  std::uint16_t attributes = 0;
  std::uint32_t left = 0, right = 0;
  bool leaf = false;
  fx::LeafShape shape;
  fx::NodeKeys keys;
  std::vector<std::uint32_t> children;
  Entry entry(std::size_t i) const {
    return {std::string(reinterpret_cast<const char*>(keys.key(i)), keys.key_length), keys.records[i]};
  }
};

// Where the pad is unknown, keys are written whole: with a pad that no key ends in and the
// first does not begin with (a leaf's first key is compressed against a key of pads).
std::optional<std::uint8_t> neutral_pad(const std::vector<Entry>& entries) {
  for (std::uint8_t pad : {std::uint8_t{0}, std::uint8_t{' '}}) {
    bool whole = entries.empty() || entries.front().first.front() != static_cast<char>(pad);
    for (const auto& e : entries) whole = whole && e.first.back() != static_cast<char>(pad);
    if (whole) return pad;
  }
  return std::nullopt;
}

// The nodes of one tag, read with the pad its leaves leave out.
class Tree {
 public:
  // `known`: whether the pad is the tag's own (else keys are read with it, written whole).
  Tree(File& f, TagHead h, std::uint8_t pad, bool known) : f_(f), h_(std::move(h)), pad_(pad), known_(known) {}
  const TagHead& head() const { return h_; }
  // The key type the library adds this tag's entries with: 'C' for blank-padded keys, 'N' for
  // keys taken as they are (written whole where the pad is unknown).
  char key_type(const std::vector<Entry>& adding) const {
    if (known_) return pad_ == ' ' ? 'C' : 'N';
    return neutral_pad(adding).value_or(0) == ' ' ? 'C' : 'N';
  }
  // FoxBase interior items carry the child where a compact one carries key, record and child.
  bool bounds_have_records() const { return h_.compact; }
  fx::ItemForm form() const { return fx::ItemForm{h_.key_length, h_.compact}; }

  std::optional<Node> read(std::uint32_t a, std::uint8_t pad) const {
    auto p = f_.read(a);
    if (!p) return std::nullopt;
    Node n;
    n.attributes = fx::node_attributes(p->data());
    n.left = fx::node_left(p->data());
    n.right = fx::node_right(p->data());
    n.leaf = (n.attributes & fx::node::kLeaf) != 0;
    if (h_.compact && n.leaf) {
      if (!fx::read_shape(p->data(), n.shape) || !fx::decode_leaf(p->data(), n.shape, h_.key_length, pad, n.keys))
        return std::nullopt;
      return n;
    }
    if (!fx::decode_items(p->data(), form(), n.keys, n.leaf ? nullptr : &n.children)) return std::nullopt;
    return n;
  }
  std::optional<Node> read(std::uint32_t a) const { return read(a, pad_); }
  // The node's entries and children written back over its page; false when they do not fit.
  bool write(std::uint32_t a, const Node& n) {
    auto p = f_.read(a);
    if (!p) return false;
    std::optional<std::uint8_t> pad = pad_;
    if (!known_) {
      std::vector<Entry> entries;
      for (std::size_t i = 0; i < n.keys.size(); ++i) entries.push_back(n.entry(i));
      if (!(pad = neutral_pad(entries))) return false;
    }
    bool ok = h_.compact && n.leaf ? fx::encode_leaf(n.keys, n.shape, *pad, p->data())
                                   : fx::encode_items(n.keys, n.leaf ? nullptr : &n.children, form(), p->data());
    if (!ok) return false;
    fx::set_node_header(p->data(), n.attributes, static_cast<std::uint16_t>(n.keys.size()), n.left, n.right);
    f_.write(a, *p);
    return true;
  }

 private:
  File& f_;
  TagHead h_;
  std::uint8_t pad_;
  bool known_;
};

// The pad of a compact tag's keys, which neither the file nor the tag records: the one under
// which the leaves' greatest entries are the ones their parents name. Unknown (nullopt) when both
// read the same, as when no key ends in either.
std::optional<std::uint8_t> infer_pad(File& f, const TagHead& h) {
  if (!h.compact) return ' ';
  Tree probe(f, h, ' ', true);
  int votes[2] = {0, 0};
  constexpr std::uint8_t kPads[2] = {' ', 0};
  std::vector<std::uint32_t> todo{h.root};
  std::set<std::uint32_t> seen;
  while (!todo.empty() && seen.size() < 200000) {
    std::uint32_t a = todo.back();
    todo.pop_back();
    if (!seen.insert(a).second) continue;
    auto n = probe.read(a);
    if (!n || n->leaf) continue;
    for (std::size_t i = 0; i < n->children.size(); ++i) {
      for (int p = 0; p < 2; ++p) {
        auto c = probe.read(n->children[i], kPads[p]);
        if (!c) continue;
        if (!c->leaf) {
          if (p == 0) todo.push_back(n->children[i]);
          continue;
        }
        if (c->keys.size() == 0) continue;
        const std::size_t last = c->keys.size() - 1;
        if (c->keys.records[last] == n->keys.records[i] &&
            std::equal(c->keys.key(last), c->keys.key(last) + h.key_length, n->keys.key(i)))
          ++votes[p];
      }
    }
  }
  if (votes[0] == votes[1]) return std::nullopt;
  return votes[1] > votes[0] ? 0 : ' ';
}

// One pass over a tag's tree from its root, each node checked against the range its parent gives
// it; then each level's neighbour links against the order the pass met the nodes in.
class Walk {
 public:
  Walk(Tree& t, bool mend) : t_(t), mend_(mend) {}

  void run() {
    census(t_.head().root, 0);
    visit(t_.head().root, std::nullopt, std::nullopt, 0, true);
    links();
  }
  std::vector<std::string> problems;
  std::set<std::uint32_t> reached;  // nodes the mended tree reaches
  std::multiset<Entry> kept;        // leaf entries the mended tree holds
  std::vector<Entry> dropped;       // leaf entries taken out (added back where no copy stays)
  std::size_t relinked = 0;

 private:
  static constexpr int kDeepest = 40;

  // How often each node is named as a child, over every node reachable by any path.
  void census(std::uint32_t a, int depth) {
    if (depth > kDeepest || !seen_.insert(a).second) return;
    auto n = t_.read(a);
    if (!n || n->leaf) return;
    for (std::uint32_t c : n->children) {
      ++named_[c];
      census(c, depth + 1);
    }
  }

  // Outside (lo, hi]. FoxBase bounds carry no record number: only keys strictly outside count,
  // since duplicates of a bound's key may lie on either side.
  bool outside(const Entry& e, const std::optional<Entry>& lo, const std::optional<Entry>& hi) const {
    if (t_.bounds_have_records()) return (lo && e <= *lo) || (hi && e > *hi);
    return (lo && e.first < lo->first) || (hi && e.first > hi->first);
  }

  void visit(std::uint32_t a, std::optional<Entry> lo, std::optional<Entry> hi, int depth, bool is_root) {
    // A node the tree names stays in use even when it cannot be walked: giving it back would let
    // the next add take a node that its parent still points to.
    const bool new_here = reached.insert(a).second;
    if (depth > kDeepest || !new_here) {
      problems.push_back("node " + std::to_string(a) + " is reached twice or the tree is too deep (rebuild the index)");
      return;
    }
    auto read = t_.read(a);
    if (!read) {
      problems.push_back("node " + std::to_string(a) + " is damaged (rebuild the index)");
      return;
    }
    if (levels_.size() <= static_cast<std::size_t>(depth)) levels_.resize(static_cast<std::size_t>(depth) + 1);
    levels_[static_cast<std::size_t>(depth)].push_back(a);
    Node n = std::move(*read);
    const int count = static_cast<int>(n.keys.size());
    std::vector<bool> stale;
    for (int i = 0; i < count; ++i) stale.push_back(outside(n.entry(static_cast<std::size_t>(i)), lo, hi));
    int first = 0, last = count;
    while (first < count && stale[static_cast<std::size_t>(first)]) ++first;
    while (last > first && stale[static_cast<std::size_t>(last - 1)]) --last;
    if (std::find(stale.begin() + first, stale.begin() + last, true) != stale.begin() + last) {
      problems.push_back("node " + std::to_string(a) + " holds stale entries among sound ones (rebuild the index)");
      first = 0, last = count;
    }
    if (first > 0 || last < count) {
      problems.push_back("node " + std::to_string(a) + ": " + std::to_string(count - (last - first)) +
                         " stale entries (left by an update cut short)");
      if (first == last && !is_root) {
        problems.back() += "; the node would be empty (rebuild the index)";
        first = 0, last = count;
      } else {
        // A check goes on as the mend would, so that both report the same.
        Node cut = n;
        cut.keys.clear();
        cut.children.clear();
        for (int i = first; i < last; ++i) {
          cut.keys.push_back(n.keys.key(static_cast<std::size_t>(i)), n.keys.records[static_cast<std::size_t>(i)]);
          if (!n.leaf) cut.children.push_back(n.children[static_cast<std::size_t>(i)]);
        }
        if (!mend_ || t_.write(a, cut)) {
          note_dropped(n, first, last);
          n = std::move(cut);
        } else {
          problems.back() += "; the rest cannot be written back (rebuild the index)";
        }
      }
    }
    const std::size_t m = n.keys.size();
    if (n.leaf) {
      for (std::size_t i = 0; i < m; ++i) kept.insert(n.entry(i));
      return;
    }
    for (std::size_t i = 0; i < m; ++i) {
      std::optional<Entry> clo = i == 0 ? lo : std::optional<Entry>(n.entry(i - 1));
      // The last child may hold keys up to its parent's own bound.
      std::optional<Entry> chi = i + 1 == m ? hi : std::optional<Entry>(n.entry(i));
      visit(n.children[i], clo, chi, depth + 1, false);
    }
  }

  // What an edit takes out: leaf entries, and children no other node names (their whole subtree).
  void note_dropped(const Node& n, int first, int last) {
    for (int i = 0; i < static_cast<int>(n.keys.size()); ++i) {
      if (i >= first && i < last) continue;
      if (n.leaf) {
        dropped.push_back(n.entry(static_cast<std::size_t>(i)));
        continue;
      }
      std::uint32_t c = n.children[static_cast<std::size_t>(i)];
      if (named_[c] <= 1) collect(c, 0);
      --named_[c];
    }
  }
  // Each node once: a damaged subtree can name one node many times, or itself.
  void collect(std::uint32_t a, int depth) {
    auto n = depth <= kDeepest && collected_.insert(a).second ? t_.read(a) : std::nullopt;
    if (!n) return;
    if (n->leaf)
      for (std::size_t i = 0; i < n->keys.size(); ++i) dropped.push_back(n->entry(i));
    else
      for (std::uint32_t c : n->children) collect(c, depth + 1);
  }

  // Each level's nodes name their neighbours in the order of the tree (the ends name none).
  void links() {
    std::size_t wrong = 0;
    std::uint32_t first_wrong = 0;
    for (const auto& level : levels_) {
      for (std::size_t j = 0; j < level.size(); ++j) {
        const std::uint32_t left = j == 0 ? fx::kNoLink : level[j - 1];
        const std::uint32_t right = j + 1 == level.size() ? fx::kNoLink : level[j + 1];
        auto n = t_.read(level[j]);
        if (!n || (n->left == left && n->right == right)) continue;
        if (wrong++ == 0) first_wrong = level[j];
        if (!mend_) continue;
        n->left = left;
        n->right = right;
        if (t_.write(level[j], *n)) ++relinked;
      }
    }
    if (wrong > 0)
      problems.push_back(std::to_string(wrong) + " nodes whose neighbour links leave the tree's order (first: " +
                         std::to_string(first_wrong) + ")");
  }

  Tree& t_;
  bool mend_;
  std::set<std::uint32_t> seen_, collected_;
  std::map<std::uint32_t, int> named_;
  std::vector<std::vector<std::uint32_t>> levels_;
};

// Every tree of the file walked in turn: the problems, the nodes reached (tag headers included)
// and, when mending, what each tag needs added back.
struct Walks {
  std::vector<std::string> problems;
  std::set<std::uint32_t> reached;
  FoxMend mend;
};

Walks walk_all(File& f, bool mend) {
  Walks out;
  auto walk_tag = [&](const TagHead& h, std::optional<std::uint8_t> pad, bool directory) {
    Tree tree(f, h, pad.value_or(' '), pad.has_value());
    bool mend_tag = mend;
    if (mend && directory) {
      // Tag names cannot be added back through the library: the directory is mended only when
      // every entry it would take out has another copy.
      Walk dry(tree, false);
      dry.run();
      for (const auto& e : dry.dropped) mend_tag = mend_tag && dry.kept.count(e) > 0;
    }
    Walk w(tree, mend_tag);
    w.run();
    const std::string prefix = h.name.empty() ? "" : directory ? "tag directory: " : "tag " + h.name + ": ";
    for (const auto& p : w.problems) out.problems.push_back(prefix + p);
    out.reached.insert(w.reached.begin(), w.reached.end());
    out.mend.stale += w.dropped.size();
    out.mend.relinked += w.relinked;
    FoxAddBack back{directory ? "" : h.name, 'C', {}};
    for (const auto& e : w.dropped)
      if (!w.kept.count(e)) back.entries.push_back(e);
    back.key_type = tree.key_type(back.entries);
    if (directory && !back.entries.empty()) {
      out.problems.push_back("tag directory: " + std::to_string(back.entries.size()) +
                             " tags would be lost (rebuild the index)");
      back.entries.clear();
    }
    if (!back.entries.empty()) out.mend.add_back.push_back(std::move(back));
    return w.kept;
  };
  if (!f.compound()) {
    TagHead h = f.tag(0, "");
    walk_tag(h, infer_pad(f, h), false);
    return out;
  }
  TagHead dir = f.tag(0, "(directory)");
  for (const auto& [key, at] : walk_tag(dir, std::uint8_t{' '}, true)) {
    std::string name = key;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    out.reached.insert(at);
    out.reached.insert(at + fx::kNodeSize);
    TagHead h = f.tag(at, name);
    walk_tag(h, infer_pad(f, h), false);
  }
  return out;
}

// The nodes on the free list (a damaged list ends where it leaves the file or loops).
std::set<std::uint32_t> free_list(const File& f) {
  std::set<std::uint32_t> out;
  for (std::uint32_t a = f.free_head(); a != 0 && a != fx::kNoLink && f.valid(a) && out.insert(a).second;) {
    auto p = f.read(a);
    if (!p) break;
    a = get_le32(p->data());
  }
  return out;
}

std::vector<std::uint32_t> unused_nodes(const File& f, const std::set<std::uint32_t>& reached) {
  std::set<std::uint32_t> free = free_list(f);
  std::vector<std::uint32_t> out;
  for (std::uint32_t a : f.all_nodes())
    if (!reached.count(a) && !free.count(a)) out.push_back(a);
  return out;
}

}  // namespace

PageReport inspect_fox_pages(const std::string& index) {
  File f(index, false);
  Walks w = walk_all(f, false);
  PageReport rep;
  rep.problems = std::move(w.problems);
  auto unused = unused_nodes(f, w.reached);
  if (!unused.empty())
    rep.problems.push_back(std::to_string(unused.size()) + " unused nodes (first: " + std::to_string(unused.front()) + ")");
  return rep;
}

FoxMend mend_fox_pages(const std::string& index) {
  File f(index, true);
  Walks w = walk_all(f, true);
  for (std::uint32_t a : unused_nodes(f, w.reached)) {
    Page p(fx::kNodeSize, 0);
    put_le32(p.data(), f.free_head());
    f.write(a, p);
    f.set_free_head(a);
    ++w.mend.freed;
  }
  return std::move(w.mend);
}

}  // namespace rl
