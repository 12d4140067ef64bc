// DBFBBUILDINDEX: a single index over every record of a table. One key per record, sorted in
// runs through the work file of the build skeleton, merged, and written bottom-up: compact
// leaves packed until their bytes run out, FoxBase leaves and interior nodes to their maximum
// items, every node written once.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "dates/calendar.hpp"
#include "fox/fox.hpp"
#include "index/build.hpp"
#include "index/runsort.hpp"
#include "reclib/fox.h"
#include "tables/table.hpp"

namespace reclib::fox {
namespace {
constexpr const char kModule[] = "otindex";

// DBfpWriteKeys: the tree of a tag from keys arriving in order.
class TreeWriter {
 public:
  TreeWriter(FoxFile& f, FoxTag& t, std::uint32_t greatest) : f_(f), t_(t) {
    if (t.compact()) {
      shape_ = shape_for_records(t.key_length, greatest);
      t.record_mask = shape_.record_mask;
      t.shape = shape_;
    }
    pads_.assign(t.key_length, t.pad);
    levels_.emplace_back();
    levels_[0].offset = t.root;  // the empty root of the create is the first leaf
    levels_[0].keys.key_length = t.key_length;
  }

  // A fresh first leaf (the widening: the old root went to the free list).
  Status start(std::uint32_t& offset) {
    Status st = take(offset);
    if (st < 0) return st;
    levels_[0].offset = offset;
    return 0;
  }

  Status add(const std::uint8_t* key, std::uint32_t recno) {
    if (t_.compact() && !holds(shape_, recno)) return RL_FAIL(code::kCorrupt);
    Level& leaf = levels_[0];
    const bool fits = t_.compact()
                          ? used_ + entry_cost(leaf.keys.size() ? last_key(leaf) : pads_.data(), key, t_.key_length,
                                               shape_, t_.pad) <= leaf::kArea
                          : leaf.keys.size() < t_.form.max_items();
    if (!fits) {
      Status st = close_node(0);
      if (st < 0) return st;
    }
    Level& now = levels_[0];
    if (t_.compact()) used_ += entry_cost(now.keys.size() ? last_key(now) : pads_.data(), key, t_.key_length, shape_, t_.pad);
    now.keys.push_back(key, recno);
    return 0;
  }

  Status finish() {
    for (std::size_t l = 1; l < levels_.size(); ++l) {
      Level& below = levels_[l - 1];
      Status st = append(l, last_key(below), below.keys.records.back(), below.offset);
      if (st < 0) return st;
      if ((st = write(l - 1, false)) < 0) return st;
    }
    Status st = write(levels_.size() - 1, true);
    if (st < 0) return st;
    t_.root = levels_.back().offset;
    t_.changed = 1;
    f_.changed = 1;
    return 0;
  }

 private:
  struct Level {
    std::uint32_t offset = 0;
    std::uint32_t left = kNoLink;
    std::uint32_t right = kNoLink;
    NodeKeys keys;
    std::vector<std::uint32_t> children;
  };

  static const std::uint8_t* last_key(const Level& l) { return l.keys.key(l.keys.size() - 1); }

  // The next node: from the free list, else at the end of the file.
  Status take(std::uint32_t& offset) {
    if (f_.free_head != 0 && f_.free_head != kNoLink) {
      offset = f_.free_head;
      if (!valid_node(f_, offset)) return RL_FAIL(code::kCorrupt);
      std::uint8_t next[4];
      Status st = os_read_at(f_.os_handle, offset, next, 4);
      if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
      f_.free_head = get_le32(next);
      taken.push_back(offset);
      return 0;
    }
    if (std::uint64_t{f_.file_length} + kNodeSize > f_.lock_region().offset) return RL_FAIL(code::kSeek);
    offset = f_.file_length;
    f_.file_length += kNodeSize;
    t_.end = f_.file_length;
    taken.push_back(offset);
    return 0;
  }

 public:
  std::vector<std::uint32_t> taken;  // every node taken, for a failed build to give back

 private:

  // Level l's node is full: it goes out with a right link to the next node of its level, its
  // last key goes up, and the next node starts empty.
  Status close_node(std::size_t l) {
    std::uint32_t next = 0;
    Status st = take(next);
    if (st < 0) return st;
    levels_[l].right = next;
    Level& lv = levels_[l];
    std::vector<std::uint8_t> last(last_key(lv), last_key(lv) + t_.key_length);
    const std::uint32_t last_recno = lv.keys.records.back();
    const std::uint32_t done = lv.offset;
    if ((st = write(l, false)) < 0) return st;
    Level& again = levels_[l];
    again.left = done;
    again.right = kNoLink;
    again.offset = next;
    again.keys.clear();
    again.children.clear();
    if (l == 0) used_ = 0;
    return append(l + 1, last.data(), last_recno, done);
  }

  Status append(std::size_t l, const std::uint8_t* key, std::uint32_t recno, std::uint32_t child) {
    if (l >= levels_.size()) {
      if (l >= t_.path.size()) return RL_FAIL(code::kCorrupt);
      levels_.emplace_back();
      levels_[l].keys.key_length = t_.key_length;
      Status st = take(levels_[l].offset);
      if (st < 0) return st;
    }
    if (levels_[l].keys.size() >= t_.form.max_items()) {
      Status st = close_node(l);
      if (st < 0) return st;
    }
    levels_[l].keys.push_back(key, recno);
    levels_[l].children.push_back(child);
    return 0;
  }

  Status write(std::size_t l, bool root) {
    const Level& lv = levels_[l];
    std::uint8_t page[kNodeSize] = {};
    std::uint16_t attributes = static_cast<std::uint16_t>((l == 0 ? node::kLeaf : 0) | (root ? node::kRoot : 0));
    set_node_header(page, attributes, 0, lv.left, lv.right);
    const bool ok = (l == 0 && t_.compact()) ? encode_leaf(lv.keys, shape_, t_.pad, page)
                                             : encode_items(lv.keys, l == 0 ? nullptr : &lv.children, t_.form, page);
    if (!ok) return RL_FAIL(code::kCorrupt);
    Status st = os_write_at(f_.os_handle, lv.offset, page, kNodeSize, false);
    return st == code::kWrite ? RL_FAIL(st) : st;
  }

  FoxFile& f_;
  FoxTag& t_;
  LeafShape shape_;
  std::vector<std::uint8_t> pads_;
  std::size_t used_ = 0;  // bytes of the current compact leaf
  std::vector<Level> levels_;
};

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
  TreeWriter tree(f, t, records);
  // A unique index keeps the first record of each key, as adding the keys one by one would.
  std::vector<std::uint8_t> previous;
  Status st = sorter.finish([&](const std::uint8_t* rec) -> Status {
    if (t.unique()) {
      if (!previous.empty() && std::memcmp(previous.data(), rec, t.key_length) == 0) return 0;
      previous.assign(rec, rec + t.key_length);
    }
    return tree.add(rec, get_be32(rec + t.key_length));
  });
  if (st >= 0) st = tree.finish();
  if (undo) undo->taken = std::move(tree.taken);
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

// The tag's entries read in order, its nodes freed, and the tree written again from a fresh root
// leaf with entries wide enough for `greatest`.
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
  // The cache goes out and is forgotten: the nodes are rewritten directly below.
  if ((st = t.cache.write_back(kModule, f.os_handle, f.commit != 0)) < 0) return st;
  t.cache.clear();
  std::vector<std::uint32_t> nodes;
  if ((st = tree_nodes(f, t, nodes)) < 0) return st;
  std::uint8_t page[kNodeSize];
  for (std::uint32_t at : nodes) {
    std::memset(page, 0, sizeof page);
    put_le32(page, f.free_head);
    if ((st = os_write_at(f.os_handle, at, page, kNodeSize, f.commit != 0)) < 0) return st;
    f.free_head = at;
  }
  TreeWriter tree(f, t, greatest);
  std::uint32_t root = 0;
  if ((st = tree.start(root)) < 0) return st;
  for (std::size_t i = 0; i < records.size(); ++i)
    if ((st = tree.add(keys.data() + i * t.key_length, records[i])) < 0) return st;
  if ((st = tree.finish()) < 0) return st;
  if (!f.write_through()) return 0;
  // The header's root and the file's free list at once.
  std::uint8_t b[4];
  put_le32(b, t.root);
  if ((st = os_write_at(f.os_handle, t.header_offset, b, 4, f.commit != 0)) < 0) return st;
  put_le32(b, f.free_head);
  return os_write_at(f.os_handle, hdr::kFreeHead, b, 4, f.commit != 0);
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
