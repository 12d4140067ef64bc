// DBd4WritePage, the tag table and header writes, block allocation and freeing.
#include <unordered_set>

#include "mdx/mdx.hpp"

namespace reclib::mdx {
namespace {
constexpr const char kModule[] = "mpput";

Status write_at(MdxFile& f, std::uint64_t offset, const void* bytes, std::uint32_t count) {
  if (offset + count > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
  Status st = os_write_at(f.os_handle, static_cast<std::uint32_t>(offset), bytes, count, f.commit != 0);
  if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
  return 0;
}

Status read_at(MdxFile& f, std::uint64_t offset, void* bytes, std::uint32_t count) {
  if (offset + count > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
  Status st = os_read_at(f.os_handle, static_cast<std::uint32_t>(offset), bytes, count);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  return 0;
}
}  // namespace

Status DBd4WritePage(MdxFile& f, MdxTag& t, std::uint32_t block) {
  if (f.read_only()) return RL_FAIL(code::kReadOnly);
  if (!f.valid_page(block)) return RL_FAIL(code::kSeek);
  if (t.cache->loaded() == 0) return RL_FAIL(code::kNoPages);
  if (t.cache->find(block) < 0) return RL_FAIL(code::kPageNotLoaded);
  if (!f.write_through()) {
    t.cache->mark_changed(block);
    t.changed = 1;
    f.changed = 1;
    return 0;
  }
  Status st = t.cache->write_now(kModule, f.os_handle, f.commit != 0, block);
  if (st < 0) return st;
  if (f.shared() && !f.lock_state) t.cache->drop(block);
  return 0;
}

void relink(MdxFile& f) {
  int n = f.tag_count();
  f.tags[0].forward = static_cast<std::uint8_t>(n > 0 ? 1 : 0);
  for (int t = 1; t <= n; ++t) {
    MdxTag& tag = f.tags[static_cast<std::size_t>(t)];
    tag.backward = static_cast<std::uint8_t>(t - 1);
    tag.forward = static_cast<std::uint8_t>(t < n ? t + 1 : 0);
  }
}

Status write_tag_table(MdxFile& f) {
  for (int t = 0; t <= f.tag_count(); ++t) {
    std::uint8_t* e = f.table + t * kEntryLength;
    const MdxTag& tag = f.tags[static_cast<std::size_t>(t)];
    put_le32(e + entry::kHeaderBlock, tag.header_block);
    std::memset(e + entry::kName, 0, kTagNameField);
    std::memcpy(e + entry::kName, tag.name, ::strnlen(tag.name, kTagNameField - 1));
    e[entry::kForward] = tag.forward;
    e[entry::kBackward] = tag.backward;
    e[entry::kMarker] = 2;
    e[entry::kType] = static_cast<std::uint8_t>(tag.type);
  }
  return write_at(f, kTableOffset, f.table, kTableBytes);
}

Status write_header_bytes(MdxFile& f, std::size_t from, std::size_t to) {
  return write_at(f, from, f.header + from, static_cast<std::uint32_t>(to - from));
}

Status allocate_block(MdxFile& f, std::uint32_t& block) {
  std::uint32_t head = f.free_head();
  if (head != 0) {
    // A damaged list must not hand out the header, the tag table or a page past the end.
    if (!f.valid_page(head)) return RL_FAIL(code::kSeek);
    std::uint8_t link[4];
    Status st = read_at(f, std::uint64_t{head} * kBlock + 4, link, 4);
    if (st < 0) return st;
    block = head;
    f.set_free_head(get_le32(link));
    if (f.free_count() > 0) f.set_free_count(f.free_count() - 1);
  } else {
    block = f.next_free();
    std::uint64_t end = (std::uint64_t{block} + f.blocks_per_page()) * kBlock;
    if (end > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
    f.set_next_free(block + f.blocks_per_page());
  }
  // A write-through caller writes these header fields itself at once. Left marked in a shared
  // file, they would go out again from this handle's copy at close, over what other programs have
  // allocated since; a file of its own gets its whole header written again at close.
  if (!f.write_through() || !f.shared()) f.changed = 1;
  return 0;
}

Status free_block(MdxFile& f, std::uint32_t block, const std::uint8_t* first4, bool header_now) {
  if (!f.valid_page(block)) return RL_FAIL(code::kSeek);
  std::uint8_t head[8];
  std::memcpy(head, first4, 4);
  put_le32(head + 4, f.free_head());
  Status st = write_at(f, std::uint64_t{block} * kBlock, head, sizeof head);
  if (st < 0) return st;
  f.set_free_head(block);
  f.set_free_count(f.free_count() + 1);
  if (header_now) return write_header_bytes(f, hdr::kFreeHead, hdr::kFreeCount + 4);
  f.changed = 1;
  return 0;
}

Status free_tag_pages(MdxFile& f, std::uint32_t header_block) {
  if (!f.valid_page(header_block)) return RL_FAIL(code::kSeek);
  std::uint8_t head[20];
  Status st = read_at(f, std::uint64_t{header_block} * kBlock, head, sizeof head);
  if (st < 0) return st;
  std::uint32_t root = get_le32(head + thdr::kRoot);
  std::uint32_t item = get_le16(head + thdr::kItemLength);
  std::uint32_t page_bytes = f.page_bytes();
  if (item < 8 || item > page_bytes - kNodeItems - 4) return RL_FAIL(code::kItemLength);
  std::uint32_t max_keys = (page_bytes - kNodeItems - 4) / item;
  st = free_block(f, header_block, head, true);
  if (st < 0) return st;

  // Depth first, children before their node. A page met twice means a damaged tree: freeing it
  // again would chain the free list into a loop.
  std::unordered_set<std::uint32_t> seen;
  auto free_tree = [&](auto& self, std::uint32_t page, int depth) -> Status {
    if (!f.valid_page(page)) return RL_FAIL(code::kSeek);
    if (depth > 64 || !seen.insert(page).second) return RL_FAIL(code::kCorrupt);
    std::vector<std::uint8_t> node(page_bytes);
    Status s = read_at(f, std::uint64_t{page} * kBlock, node.data(), page_bytes);
    if (s < 0) return s;
    std::uint32_t n = get_le16(node.data());
    if (n > max_keys) return RL_FAIL(code::kCorrupt);
    if (get_le32(node.data() + kNodeItems + n * item) != 0) {
      for (std::uint32_t i = 0; i <= n; ++i) {
        s = self(self, get_le32(node.data() + kNodeItems + i * item), depth + 1);
        if (s < 0) return s;
      }
    }
    return free_block(f, page, node.data(), true);
  };
  return free_tree(free_tree, root, 0);
}

}  // namespace reclib::mdx

// ---- the node operations of key updates ----------------------------------------------------

#include "mdx/mlayout.hpp"

namespace reclib::mdx {
namespace {
constexpr const char kNodeModule[] = "mpput";
}  // namespace

void Layout::set_count(Node& n, int count) {
  int old = n.count();
  // A leaf's end mark was after item `old`; a page that loses items keeps being a leaf.
  bool was_leaf_end = old <= x.max_keys && get_le32(at(n, old)) == 0;
  bool asked = false;
  std::erase_if(end_marks, [&](const EndMark& m) {
    if (m.page != n.page) return false;
    asked = asked || m.at == count;
    return true;
  });
  if (asked || (was_leaf_end && count < old)) put_le32(at(n, count), 0);
  put_le16(n.page, static_cast<std::uint16_t>(count));
}

// A node for a key update: the free list first, else the end of the file, which grows now; the
// page is made resident, marked new, and its first 8 bytes zeroed.
Status Layout::allocate(std::uint32_t& block, Node& n) {
  n.t = &x;
  std::uint32_t before = f.next_free();
  Status st = allocate_block(f, block);
  if (st < 0) return st;
  if (f.next_free() != before && (st = os_grow_file(f.os_handle, before * kBlock, f.next_free() * kBlock)) < 0) {
    f.set_next_free(before);
    return st;
  }
  if (f.write_through() && (st = write_header_bytes(f, hdr::kNextFree, hdr::kFreeCount + 4)) < 0) return st;
  if ((st = DBd4ReadPage(f, x, block, n.page)) < 0) return st;
  x.cache->slot(0).state = index::kSlotNewPage;
  index::page_context()[0].state = &x.cache->slot(0).state;
  x.changed = 1;
  std::memset(n.page, 0, kNodeItems);
  return 0;
}

// The page goes to the head of the free list; its link reaches the file at once (any tag may
// take it next), and its cached copy is dropped so that no later write-back overwrites the link.
Status Layout::release(std::uint32_t block) {
  std::uint8_t first4[4] = {};
  if (x.cache->find(block) >= 0) {
    for (std::size_t i = 0; i < x.cache->loaded(); ++i)
      if (x.cache->slot(i).address == block) std::memcpy(first4, x.cache->slot(i).buffer, 4);
    x.cache->drop(block);
  }
  return free_block(f, block, first4, f.write_through());
}

Layout::Saved Layout::save() const {
  Saved s{{}, x.root, x.changed, f.changed};
  std::memcpy(s.space, f.header + hdr::kNextFree, sizeof s.space);
  return s;
}

Status Layout::undo(const Saved& s) {
  Status st = x.cache->roll_back(kNodeModule, f.os_handle, f.commit != 0, f.write_through());
  const bool root_moved = x.root != s.root;
  std::memcpy(f.header + hdr::kNextFree, s.space, sizeof s.space);
  x.root = s.root;
  x.changed = s.tag_changed;
  f.changed = s.file_changed;
  if (!f.write_through() || st < 0) return st;
  if ((st = write_header_bytes(f, hdr::kNextFree, hdr::kFreeCount + 4)) < 0 || !root_moved) return st;
  std::uint8_t root[4];
  put_le32(root, x.root);
  st = os_write_at(f.os_handle, x.header_block * kBlock + thdr::kRoot, root, 4, f.commit != 0);
  return st == code::kWrite ? fail(kNodeModule, __LINE__, st) : st;
}

Status Layout::place(std::uint32_t& block) {
  Status st = allocate_block(f, block);
  if (st < 0) return st;
  placed.push_back(block);
  return 0;
}

Status Layout::write_page(std::uint32_t block, const Node& n) {
  if (!f.valid_page(block)) return fail(kNodeModule, __LINE__, code::kSeek);
  Status st = os_write_at(f.os_handle, block * kBlock, n.page, f.page_bytes(), f.commit != 0);
  return st == code::kWrite ? fail(kNodeModule, __LINE__, st) : st;
}

Status Layout::set_root(std::uint32_t block) {
  if (!f.valid_page(block)) return fail(kNodeModule, __LINE__, code::kCorrupt);
  x.root = block;
  if (!f.write_through()) {
    x.changed = 1;
    f.changed = 1;
    return 0;
  }
  std::uint8_t root[4];
  put_le32(root, block);
  Status st = os_write_at(f.os_handle, x.header_block * kBlock + thdr::kRoot, root, 4, f.commit != 0);
  return st == code::kWrite ? fail(kNodeModule, __LINE__, st) : st;
}

}  // namespace reclib::mdx
