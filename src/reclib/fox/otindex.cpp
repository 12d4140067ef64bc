// DBFBBUILDINDEX and DBFPBUILDINDEX: a single index, or a tag of a compound file, over every
// record of a table. One key per record, sorted in runs through the work file of the build
// skeleton, merged, and written by the index engine's bottom-up writer over this family's build
// hooks: compact leaves packed until their bytes run out, FoxBase leaves and interior nodes to
// their maximum items, every node written once. The widening writes a tag again the same way.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "dates/calendar.hpp"
#include "fox/fox.hpp"
#include "index/build.hpp"
#include "index/runsort.hpp"
#include "index/treebuild.hpp"
#include "fox/olayout.hpp"
#include "reclib/fox.h"
#include "tables/table.hpp"

namespace reclib::fox {
namespace {
constexpr const char kModule[] = "otindex";

// ---- DBfpWriteKeys: the engine's bottom-up writer over these hooks -------------------------

// The tag's leaves take the shape that holds record numbers up to `greatest`.
void shape_for_build(FoxTag& t, std::uint32_t greatest) {
  if (!t.compact()) return;
  t.shape = shape_for_records(t.key_length, greatest);
  t.record_mask = t.shape.record_mask;
}

// A record number that the tag's leaves cannot hold.
bool too_wide(const FoxTag& t, std::uint32_t recno) { return t.compact() && !holds(t.shape, recno); }

using Writer = index::tree::BottomUp<Layout>;

}  // namespace

// Every node of the tag's tree, from the root down (bounded by the file's nodes).
Status tree_nodes(FoxFile& f, FoxTag& t, std::vector<std::uint32_t>& out) {
  out.clear();
  std::vector<std::uint32_t> todo{t.root};
  std::uint8_t page[kNodeSize];
  while (!todo.empty()) {
    std::uint32_t at = todo.back();
    todo.pop_back();
    if (!valid_node(f, at) || out.size() > f.file_length / kNodeSize) return RL_FAIL(code::kCorrupt);
    out.push_back(at);
    Status st = os_read_at(f.os_handle, at, page, kNodeSize);
    if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
    if (node_attributes(page) & node::kLeaf) continue;
    NodeKeys keys;
    std::vector<std::uint32_t> children;
    if (decode_node(t, page, keys, &children) < 0) return RL_FAIL(code::kCorrupt);
    todo.insert(todo.end(), children.begin(), children.end());
  }
  return 0;
}

void Layout::blank(Node& n) const {
  n.d->keys.clear();
  n.d->keys.key_length = x.key_length;
  n.d->children.clear();
  n.d->used = 0;
  n.d->leaf = false;
  set_node_header(n.page, 0, 0, kNoLink, kNoLink);
}

bool Layout::room(const Node& n, const Item& it) const {
  if (!(n.d->leaf && x.compact())) return static_cast<std::size_t>(n.count()) < x.form.max_items();
  std::uint8_t pads[kMaxKeyLength];
  std::memset(pads, x.pad, x.key_length);
  const std::uint8_t* prev = n.count() ? n.key(n.count() - 1) : pads;
  return n.d->used + entry_cost(prev, it.key.data(), x.key_length, x.shape, x.pad) <= leaf::kArea;
}

void Layout::push(Node& n, const Item& it) const {
  if (n.d->leaf && x.compact()) {
    std::uint8_t pads[kMaxKeyLength];
    std::memset(pads, x.pad, x.key_length);
    const std::uint8_t* prev = n.count() ? n.key(n.count() - 1) : pads;
    n.d->used += entry_cost(prev, it.key.data(), x.key_length, x.shape, x.pad);
  }
  n.d->keys.push_back(it.key.data(), it.recno);
  if (!n.d->leaf) n.d->children.push_back(it.child);
}

Status Layout::place(std::uint32_t& offset) {
  if (f.free_head != 0 && f.free_head != kNoLink) {
    offset = f.free_head;
    if (!valid_node(f, offset)) return fail(kModule, __LINE__, code::kCorrupt);
    // The node is written straight to the file: no cache may keep a copy of it.
    Status st = claim_node(f, nullptr, offset);
    if (st < 0) return st;
    std::uint8_t next[4];
    st = os_read_at(f.os_handle, offset, next, 4);
    if (st < 0) return st == code::kRead ? fail(kModule, __LINE__, st) : st;
    f.free_head = get_le32(next);
  } else {
    if (std::uint64_t{f.file_length} + kNodeSize > f.lock_region().offset) return fail(kModule, __LINE__, code::kSeek);
    offset = f.file_length;
    f.file_length += kNodeSize;
    if (!f.compact()) x.end = f.file_length;
  }
  placed.push_back(offset);
  return 0;
}

// The page's items encoded into a zeroed node under its attributes and links.
Status Layout::write_page(std::uint32_t address, Node& n) const {
  std::uint8_t page[kNodeSize] = {};
  set_node_header(page, node_attributes(n.page), 0, node_left(n.page), node_right(n.page));
  const bool ok = (n.d->leaf && x.compact()) ? encode_leaf(n.d->keys, x.shape, x.pad, page)
                                             : encode_items(n.d->keys, n.d->leaf ? nullptr : &n.d->children, x.form, page);
  if (!ok) return fail(kModule, __LINE__, code::kCorrupt);
  Status st = os_write_at(f.os_handle, address, page, kNodeSize, false);
  return st == code::kWrite ? fail(kModule, __LINE__, st) : st;
}

namespace {

int field_named(const DataStruc& ds, const std::string& expression) {
  for (std::size_t i = 0; i < ds.fields.size(); ++i) {
    const FieldInfo& f = ds.fields[i];
    if (f.type != 'C' && f.type != 'D' && f.type != 'N' && f.type != 'F') continue;
    if (strcasecmp(f.name, expression.c_str()) == 0) return static_cast<int>(i);
  }
  return -1;
}

// The key of the record in the table's buffer (key length bytes).
Status record_key(FileHandle table, DataStruc& ds, const FoxTag& t, int field, std::uint8_t* out) {
  const std::size_t kl = t.key_length;
  if (field >= 0) {
    const FieldInfo& f = ds.fields[static_cast<std::size_t>(field)];
    const char* bytes = reinterpret_cast<const char*>(ds.record + f.offset);
    if (f.type == 'D') {
      // YYYYMMDD; a blank (or unreadable) date has the blank-date key.
      std::string text(bytes, 8);
      cal::Date d{std::atoi(text.substr(0, 4).c_str()), std::atoi(text.substr(4, 2).c_str()),
                  std::atoi(text.substr(6, 2).c_str())};
      if (text.find_first_not_of(' ') == std::string::npos || !cal::is_valid_date(d))
        std::memcpy(out, kBlankDateKey, 8);
      else
        double_to_key(static_cast<double>(cal::key_day(d)), out);
      return 0;
    }
    if (f.type == 'N' || f.type == 'F') {
      std::string text(bytes, f.width);
      double_to_key(std::strtod(text.c_str(), nullptr), out);
      return 0;
    }
    std::size_t n = std::min<std::size_t>(f.width, kl);
    std::memcpy(out, bytes, n);
    std::memset(out + n, t.pad, kl - n);
    return 0;
  }
  void* block = nullptr;
  std::uint16_t length = 0;
  Status st = make_key(table, t, block, length);
  if (st < 0) return st;
  Block<> owner(block);
  std::size_t n = std::min<std::size_t>(length, kl);
  std::memcpy(out, block, n);
  std::memset(out + n, t.pad, kl - n);
  return 0;
}

// What a failed tag build gives back: the nodes its tree took, and the root of the creation (the
// tag's header may already name the new tree's root).
struct Undo {
  std::uint32_t header_offset = 0;
  std::uint32_t first_root = 0;
  std::vector<std::uint32_t> taken;
};

Status run_build(FileHandle table, DataStruc& ds, FoxFile& f, FoxTag& t, int work_fd, Undo* undo) {
  if (undo) {
    undo->header_offset = t.header_offset;
    undo->first_root = t.root;
  }
  const int field = field_named(ds, t.expression);
  const std::uint32_t records = ds.record_count();
  const std::size_t record_size = t.key_length + 4u;
  if (field < 0) {
    // The expression is tried on the first record before anything else.
    Status st = DBGetRecord(ds, ds.record, 1);
    if (st < 0) return st;
    std::vector<std::uint8_t> probe(t.key_length);
    if ((st = record_key(table, ds, t, field, probe.data())) < 0) return st;
  }
  index::RunSorter sorter(kModule, work_fd, record_size, fox_sort_buffer_bytes());
  for (std::uint32_t r = 1; r <= records; ++r) {
    Status st = DBGetRecord(ds, ds.record, r);
    if (st < 0) return st;
    std::uint8_t* slot = nullptr;
    if ((st = sorter.next_slot(slot)) < 0) return st;
    if ((st = record_key(table, ds, t, field, slot)) < 0) return st;
    put_be32(slot + t.key_length, r);
  }
  shape_for_build(t, records);
  Layout l{f, t};
  Writer tree(l);
  // A unique index keeps the first record of each key, as adding the keys one by one would.
  std::vector<std::uint8_t> previous;
  Status st = sorter.finish([&](const std::uint8_t* rec) -> Status {
    if (t.unique()) {
      if (!previous.empty() && std::memcmp(previous.data(), rec, t.key_length) == 0) return 0;
      previous.assign(rec, rec + t.key_length);
    }
    const std::uint32_t recno = get_be32(rec + t.key_length);
    if (too_wide(t, recno)) return RL_FAIL(code::kCorrupt);
    return tree.add(rec, recno);
  });
  if (st >= 0) st = tree.finish();
  if (undo) undo->taken = std::move(l.placed);
  return st;
}

Status build(FileHandle table, const char* file_name, std::uint16_t type_word, char* expression,
             std::uint16_t key_length) {
  if (!file_name || !expression) return RL_FAIL(code::kNullPointer);
  // A compound file gets its tags from the tag calls.
  if (type_word & create::kCompound) return RL_FAIL(code::kKeyType);
  DataStruc* ds = nullptr;
  Status st = DBLockDataStruc(table, ds);
  if (st < 0) return st;
  st = DBfpNewTagOrFile(kModule, file_name, type_word, expression, key_length, nullptr, nullptr);
  if (st < 0) return st;
  // A table without records keeps the empty index.
  if (ds->record_count() == 0) return set_code(0);
  index::BuildSteps steps;
  steps.open = [&](FileHandle& ih) { return open_file(ih, file_name, 0); };
  steps.run = [&](FileHandle ih, DataStruc& d, int work_fd) -> Status {
    FoxFile* f = nullptr;
    Status found = DBfpLockIndexPkt(kModule, ih, f);
    if (found < 0) return found;
    FoxTag& t = *f->tags[0];
    if ((found = set_key_type(kModule, t, static_cast<std::uint16_t>(type_word & 0x7F))) < 0) return found;
    t.cache.shrink(4);
    return run_build(table, d, *f, t, work_fd, nullptr);
  };
  steps.close = [](FileHandle ih) { return close_file(ih); };
  return index::build_over_table(kModule, table, file_name, steps);
}

// After a failed tag build: the tag closed without writing its nodes, its header naming the
// creation's root again, the nodes its tree took on the free list, and the tag deleted (its
// directory key, header and root go with it). The file and its other tags stay as they were.
void discard_tag(FileHandle handle, const char* name, const Undo& undo) {
  FoxFile* f = nullptr;
  if (DBfpLockIndexPkt(kModule, handle, f) < 0) return;
  for (std::size_t i = 1; i < kMaxTags; ++i)
    if (f->tags[i] && f->tags[i]->header_offset == undo.header_offset) f->tags[i].reset();
  // The free list is the file's: in a shared file it changes under the lock only.
  index::UpdateLock<FoxFile> lock(*f, f->shared(), DBfpLockIndex, DBfpUnLockIndex);
  if (lock.take() < 0) return;
  if (!undo.taken.empty()) {
    std::uint8_t b[4];
    put_le32(b, undo.first_root);
    if (os_write_at(f->os_handle, undo.header_offset + hdr::kRoot, b, 4, f->commit != 0) < 0) return;
    std::uint8_t page[kNodeSize] = {};
    for (auto it = undo.taken.rbegin(); it != undo.taken.rend(); ++it) {
      put_le32(page, f->free_head);
      if (os_write_at(f->os_handle, *it, page, kNodeSize, f->commit != 0) < 0) return;
      f->free_head = *it;
    }
    put_le32(b, f->free_head);
    if (os_write_at(f->os_handle, hdr::kFreeHead, b, 4, f->commit != 0) < 0) return;
  }
  DBFPDELETETAG(handle, name);
}

// A new tag of an open compound file built from the table.
Status build_tag(FileHandle table, FileHandle handle, const char* name, std::uint16_t type_word, char* expression,
                 std::uint16_t key_length) {
  if (!name || !expression) return RL_FAIL(code::kNullPointer);
  DataStruc* ds = nullptr;
  Status st = DBLockDataStruc(table, ds);
  if (st < 0) return st;
  FoxFile* f = nullptr;
  if ((st = DBfpLockIndexPkt(kModule, handle, f)) < 0) return st;
  if ((st = DBFPCREATETAG(handle, name, type_word, expression, key_length)) < 0) return st;
  if ((st = DBfpLockIndexPkt(kModule, handle, f)) < 0) return st;
  const std::string file_name = f->name;
  DBTagHandle tag = -1;
  Undo undo;
  index::BuildSteps steps;
  steps.open = [&](FileHandle& ih) -> Status {
    Status opened = DBFPOPENNAMEDTAG(&tag, handle, name);
    if (opened < 0) return opened;
    ih = handle;
    FoxFile* file = nullptr;
    FoxTag* t = nullptr;
    if ((opened = DBfpLockIndexStruc(kModule, static_cast<std::uint32_t>(tag), file, t)) < 0) return opened;
    if ((opened = set_key_type(kModule, *t, static_cast<std::uint16_t>(type_word & 0x7F))) < 0) return opened;
    t->cache.shrink(4);
    return 0;
  };
  steps.run = [&](FileHandle, DataStruc& d, int work_fd) -> Status {
    FoxFile* file = nullptr;
    FoxTag* t = nullptr;
    Status found = DBfpLockIndexStruc(kModule, static_cast<std::uint32_t>(tag), file, t);
    if (found < 0) return found;
    // In a shared file no other program takes nodes while this one fills them.
    index::UpdateLock<FoxFile> lock(*file, file->shared(), DBfpLockIndex, DBfpUnLockIndex);
    if ((found = lock.take()) < 0) return found;
    if ((found = run_build(table, d, *file, *t, work_fd, &undo)) < 0) return found;
    return lock.release();
  };
  steps.close = [&](FileHandle) -> Status { return tag == -1 ? 0 : DBFPCLOSETAG(tag); };
  steps.discard = [&] { discard_tag(handle, name, undo); };
  return index::build_over_table(kModule, table, file_name.c_str(), steps);
}
}  // namespace

// The tag's entries read in order and written again as a new tree with entries wide enough for
// `greatest`. The new tree goes into free nodes and the end of the file while the old one stays
// whole; then the free list without the new nodes and the header's root go out (a copy of the
// file taken at any moment opens as the old index or the new one), and only then are the old
// nodes freed.
Status widen(FoxFile& f, FoxTag& t, std::uint32_t greatest) {
  std::vector<std::uint8_t> keys;
  std::vector<std::uint32_t> records;
  std::vector<std::uint8_t> key(t.key_length + 1u);
  std::uint32_t r = 0;
  Status st = DBfpGoFirstKey(f, t);
  while (st == 0) {
    if ((st = return_current(f, t, key.data(), r)) < 0) return RL_FAIL(code::kCorrupt);
    keys.insert(keys.end(), key.begin(), key.begin() + t.key_length);
    records.push_back(r);
    if (records.size() > std::uint64_t{f.file_length / kNodeSize} * leaf::kArea) return RL_FAIL(code::kCorrupt);
    st = DBfpGoNextKey(f, t);
  }
  if (st < 0) return RL_FAIL(code::kCorrupt);
  t.level = -1;
  // The tag's changed nodes go out and its cache is forgotten: the old tree in the file is whole
  // until the header names the new one.
  if ((st = t.cache.write_back(kModule, f.os_handle, f.commit != 0)) < 0) return st;
  t.cache.clear();
  std::vector<std::uint32_t> old_nodes;
  if ((st = tree_nodes(f, t, old_nodes)) < 0) return st;
  shape_for_build(t, greatest);
  Layout l{f, t};
  if ((st = l.place(t.root)) < 0) return st;
  Writer tree(l);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (too_wide(t, records[i])) return RL_FAIL(code::kCorrupt);
    if ((st = tree.add(keys.data() + i * t.key_length, records[i])) < 0) return st;
  }
  if ((st = tree.finish()) < 0) return st;
  auto write_word = [&](std::uint32_t at, std::uint32_t value) -> Status {
    std::uint8_t b[4];
    put_le32(b, value);
    Status w = os_write_at(f.os_handle, at, b, 4, f.commit != 0);
    return w == code::kWrite ? RL_FAIL(w) : w;
  };
  if ((st = write_word(hdr::kFreeHead, f.free_head)) < 0) return st;
  if ((st = write_word(t.header_offset + hdr::kRoot, t.root)) < 0) return st;
  std::uint8_t page[kNodeSize];
  for (std::uint32_t at : old_nodes) {
    std::memset(page, 0, sizeof page);
    put_le32(page, f.free_head);
    if ((st = os_write_at(f.os_handle, at, page, kNodeSize, f.commit != 0)) < 0)
      return st == code::kWrite ? RL_FAIL(st) : st;
    f.free_head = at;
  }
  return write_word(hdr::kFreeHead, f.free_head);
}

std::size_t& fox_sort_buffer_bytes() {
  static std::size_t bytes = std::size_t{8} << 20;  // tests lower it to force many runs
  return bytes;
}

}  // namespace reclib::fox

using namespace reclib;

RECLIB_EXPORT int16_t DBFPBUILDINDEX(DBFileHandle table, DBFileHandle index, const char* name, uint16_t type_word,
                                     char* expression, uint16_t key_length) {
  return guarded(fox::kModule, [&]() -> Status {
    set_code(0);
    if (index == -1) return fox::build(table, name, type_word, expression, key_length);
    return fox::build_tag(table, index, name, type_word, expression, key_length);
  });
}

RECLIB_EXPORT int16_t DBFBBUILDINDEX(DBFileHandle table, const char* file_name, uint16_t type_word, char* expression,
                                     uint16_t key_length) {
  return guarded(fox::kModule, [&]() -> Status {
    set_code(0);
    return fox::build(table, file_name, type_word, expression, key_length);
  });
}
