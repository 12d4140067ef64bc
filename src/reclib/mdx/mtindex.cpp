// DBD4BUILDINDEX: a tag of an open MDX file built from every record of a table. The tag is
// created (replacing one of the same name), one key per record is sorted in runs through the
// build's work file, merged, and written bottom-up by the index engine's tree writer into pages
// taken from the file's free list or its end. A failed build takes the new tag out of the file
// again and leaves the file and its other tags as they were.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dates/calendar.hpp"
#include "index/build.hpp"
#include "index/runsort.hpp"
#include "index/shared.hpp"
#include "index/treebuild.hpp"
#include "mdx/mdx.hpp"
#include "mdx/mlayout.hpp"
#include "ndx/ndx.hpp"
#include "reclib/mdx.h"
#include "tables/table.hpp"

namespace reclib::mdx {
namespace {
constexpr const char kModule[] = "mtindex";
constexpr int kNdxDateType = 1;  // date keys are NDX date keys

// ---- sort items: the key in a form that compares as unsigned bytes, then the record number ----
// A numeric key orders by its sign bit (byte 1), then by byte 0 and bytes 2 to 11, reversed for
// negative keys: a negative key is inverted whole, a positive one gets the sign bit, and bytes 0
// and 1 change places. Zero (all digits zero) lies between them, below a positive key of any
// exponent: 81 00 00 ...
void to_sortable(const MdxTag& t, const std::uint8_t* key, std::uint8_t* out) {
  const int kl = t.key_length;
  if (t.type == 'D') return ndx::to_sortable(kNdxDateType, key, out, kl);
  std::memcpy(out, key, static_cast<std::size_t>(kl));
  if (t.type != 'N') return;
  if (is_zero_key(key)) {
    std::memset(out, 0, static_cast<std::size_t>(kl));
    out[0] = 0x81;
    return;
  }
  if (key[1] & 0x80) {
    for (int i = 0; i < kl; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
  } else {
    out[1] |= 0x80;
  }
  std::swap(out[0], out[1]);
}

void from_sortable(const MdxTag& t, const std::uint8_t* in, std::uint8_t* key) {
  const int kl = t.key_length;
  if (t.type == 'D') return ndx::from_sortable(kNdxDateType, in, key, kl);
  std::memcpy(key, in, static_cast<std::size_t>(kl));
  if (t.type != 'N') return;
  std::swap(key[0], key[1]);
  if (key[1] & 0x80) {
    key[1] &= 0x7F;
  } else {
    for (int i = 0; i < kl; ++i) key[i] = static_cast<std::uint8_t>(~key[i]);
  }
  if (is_zero_key(key)) zero_key(key);
}

// ---- key source ------------------------------------------------------------------------------
struct KeySource {
  FileHandle table;
  DataStruc& ds;
  MdxTag& t;
  int field = -1;  // the field named by the whole expression, or -1 for the evaluator

  // The stored key (key length bytes) of the record in the table's record buffer.
  Status key(std::uint8_t* out) {
    const std::size_t kl = t.key_length;
    if (field >= 0) {
      const FieldInfo& f = ds.fields[static_cast<std::size_t>(field)];
      const char* bytes = reinterpret_cast<const char*>(ds.record + f.offset);
      if (t.type == 'C') {
        std::size_t n = std::min<std::size_t>(f.width, kl);
        std::memcpy(out, bytes, n);
        std::memset(out + n, ' ', kl - n);
        return 0;
      }
      if (t.type == 'D' && f.type == 'D') {
        cal::Date d;
        cal::Outcome o = cal::parse_date(std::string_view(bytes, f.width), 4, d);
        double v = ndx::kBlankDateKey;
        if (o == cal::Outcome::kOk)
          v = ndx::date_key(d.year, d.month, d.day);
        else if (o != cal::Outcome::kEmpty)
          return RL_FAIL(cal::to_code(o));
        std::memcpy(out, &v, sizeof v);
        return 0;
      }
      if (t.type == 'N' && (f.type == 'N' || f.type == 'F')) {
        std::string text(bytes, f.width);
        text_to_key(out, text.c_str());
        return 0;
      }
      return RL_FAIL(code::kBadKeyExpr);
    }
    void* block = nullptr;
    char type = 0;
    std::uint16_t length = 0;
    Status st = make_key(table, t, block, &type, &length);
    if (st < 0) return st;
    Block<> owner(block);
    if (type != t.type) return RL_FAIL(code::kBadKeyExpr);
    std::size_t n = std::min<std::size_t>(length, kl);
    std::memcpy(out, block, n);
    std::memset(out + n, ' ', kl - n);
    return 0;
  }
};

int field_named(const DataStruc& ds, const std::string& expression) {
  for (std::size_t i = 0; i < ds.fields.size(); ++i)
    if (::strcasecmp(ds.fields[i].name, expression.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

Status lock_fn(MdxFile& f) { return DBd4LockIndex(f); }
Status unlock_fn(MdxFile& f) { return DBd4UnLockIndex(f); }

// What a failed build gives back: the pages its tree took, and the empty root of the creation
// (the tag's header may already name the new tree's root).
struct Undo {
  std::uint32_t header_block = 0;
  std::uint32_t first_root = 0;
  std::vector<std::uint32_t> placed;
};

// Sorts the keys of every record and writes the tag's tree.
Status run_build(FileHandle table, DataStruc& ds, MdxFile& f, MdxTag& t, int work_fd, Undo& undo) {
  undo.header_block = t.header_block;
  undo.first_root = t.root;
  // In a shared file no other program takes pages while this one fills them.
  index::UpdateLock<MdxFile> lock(f, f.shared(), lock_fn, unlock_fn);
  Status st = lock.take();
  if (st < 0) return st;
  KeySource src{table, ds, t, field_named(ds, t.expression)};
  const std::size_t kl = t.key_length;
  index::RunSorter sorter(kModule, work_fd, kl + 4u, build_sort_buffer_bytes());
  std::vector<std::uint8_t> key(kl);
  for (std::uint32_t recno = 1; recno <= ds.record_count(); ++recno) {
    if ((st = DBGetRecord(ds, ds.record, recno)) < 0) return st;
    if ((st = src.key(key.data())) < 0) return st;
    std::uint8_t* item = nullptr;
    if ((st = sorter.next_slot(item)) < 0) return st;
    to_sortable(t, key.data(), item);
    put_be32(item + kl, recno);
  }
  Layout l{f, t};
  index::tree::BottomUp<Layout> tree(l);
  // A unique tag keeps the first record of each key, as adding the keys one by one would.
  std::vector<std::uint8_t> previous;
  st = sorter.finish([&](const std::uint8_t* item) -> Status {
    if (t.unique()) {
      if (!previous.empty() && std::memcmp(previous.data(), item, kl) == 0) return 0;
      previous.assign(item, item + kl);
    }
    from_sortable(t, item, key.data());
    return tree.add(key.data(), get_be32(item + kl));
  });
  if (st >= 0) st = tree.finish();
  undo.placed = std::move(l.placed);
  if (st < 0) return st;
  if (f.write_through() && (st = write_header_bytes(f, hdr::kNextFree, hdr::kFreeCount + 4)) < 0) return st;
  return lock.release();
}

// After a failure: the tag closed without writing its pages, its header naming the empty root
// of the creation again, the pages its tree took put on the free list, and the tag deleted (its
// header page and root go with it). The file keeps its length: a page taken at its end but
// never written is made part of it.
void discard_tag(FileHandle handle, const char* name, const Undo& undo) {
  MdxFile* f = nullptr;
  if (DBd4LockIndexPkt(kModule, handle, f) < 0) return;
  int n = find_tag(*f, name, 1);
  if (n == 0) return;
  MdxTag& t = f->tags[static_cast<std::size_t>(n)];
  if (t.open) release_tag(t);
  // The free list is the file's: in a shared file it changes under the lock only.
  index::UpdateLock<MdxFile> lock(*f, f->shared(), lock_fn, unlock_fn);
  if (lock.take() < 0) return;
  if (!undo.placed.empty()) {
    if (t.header_block != undo.header_block) return;
    std::uint8_t root[4];
    put_le32(root, undo.first_root);
    if (os_write_at(f->os_handle, undo.header_block * kBlock + thdr::kRoot, root, 4, f->commit != 0) < 0) return;
    if (DBosSetFileSize(f->os_handle, f->next_free() * kBlock) < 0) return;
    const std::uint8_t zero[4] = {};
    for (auto it = undo.placed.rbegin(); it != undo.placed.rend(); ++it)
      if (free_block(*f, *it, zero, true) < 0) return;
  }
  DBD4DELETETAG(handle, name);
}

Status build(FileHandle table, FileHandle handle, const char* name, std::uint16_t key_type, char* expression,
             std::uint16_t key_length) {
  if (!name || !expression) return RL_FAIL(code::kNullPointer);
  DataStruc* ds = nullptr;
  Status st = DBLockDataStruc(table, ds);
  if (st < 0) return st;
  MdxFile* f = nullptr;
  if ((st = DBd4LockIndexPkt(kModule, handle, f)) < 0) return st;
  bool entered = false;
  if ((st = create_tag(handle, name, key_type, expression, key_length, entered)) < 0) {
    // A replacement stopped while freeing the old tag's pages has left the new, empty tag: a
    // failed build leaves no tag of its name.
    if (entered) DBD4DELETETAG(handle, name);
    return set_code(st);
  }
  if ((st = DBd4LockIndexPkt(kModule, handle, f)) < 0) return st;
  const std::string file_name = f->name;
  DBTagHandle tag = -1;
  Undo undo;
  index::BuildSteps steps;
  steps.open = [&](FileHandle& ih) -> Status {
    Status opened = DBD4OPENNAMEDTAG(&tag, handle, name);
    if (opened < 0) return opened;
    ih = handle;
    std::uint16_t three = 3;
    return DBD4GETSETCACHESIZE(tag, &three, 0);
  };
  steps.run = [&](FileHandle, DataStruc& d, int work_fd) -> Status {
    MdxFile* file = nullptr;
    MdxTag* t = nullptr;
    Status found = lock_open_tag(kModule, tag, file, t);
    if (found < 0) return found;
    return run_build(table, d, *file, *t, work_fd, undo);
  };
  steps.close = [&](FileHandle) -> Status { return DBD4CLOSETAG(tag); };
  steps.discard = [&] { discard_tag(handle, name, undo); };
  return index::build_over_table(kModule, table, file_name.c_str(), steps);
}
}  // namespace

std::size_t& build_sort_buffer_bytes() {
  static std::size_t bytes = std::size_t{16} << 20;  // the tree is the same whatever the runs
  return bytes;
}

}  // namespace reclib::mdx

using namespace reclib;

RECLIB_EXPORT int16_t DBD4BUILDINDEX(DBFileHandle table, DBFileHandle handle, const char* tag_name, uint16_t key_type,
                                     char* expression, uint16_t key_length) {
  return guarded(mdx::kModule, [&]() -> Status {
    set_code(0);
    return mdx::build(table, handle, tag_name, key_type, expression, key_length);
  });
}
