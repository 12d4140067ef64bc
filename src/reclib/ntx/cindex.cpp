// DBCLBUILDINDEX: one key per record, sorted in runs through "STKS<n>.TMP", merged, and packed
// bottom-up into full pages.
//
// The tree depends only on the sorted sequence of (key, record number) items, so the sort buffer
// is sized for speed (several MiB rather than 65,000 bytes): the file written is the same.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "index/build.hpp"
#include "index/runsort.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"
#include "reclib/tables.h"
#include "tables/table.hpp"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "cindex";

// ---- the page builder ------------------------------------------------------------------------

class TreeWriter {
 public:
  explicit TreeWriter(NtxIndex& x) : x_(x) {
    levels_.emplace_back(x);
    levels_[0].offset = x.root();  // the empty root of the create is the first leaf
  }

  Status add(const std::uint8_t* key, std::uint32_t recno) { return add_at(0, key, recno, 0); }

  Status finish() {
    const std::size_t top = levels_.size() - 1;
    for (std::size_t l = 0; l <= top; ++l)
      NtxIndex::set_child(levels_[l].page.data(), levels_[l].count, l == 0 ? 0 : levels_[l - 1].offset);
    // The right edge: a last page left with fewer than half page keys (perhaps none) shares the
    // keys of the full page before it through their separator, from the top down so that each
    // separator sits in the (already mended) page above.
    for (std::size_t l = top; l-- > 0;) {
      Level& e = levels_[l];
      if (e.count >= x_.half) continue;
      Status st = rebalance(l);
      if (st < 0) return st;
    }
    for (std::size_t l = 0; l <= top; ++l) {
      Status st = write(levels_[l].offset, levels_[l].page.data());
      if (st < 0) return st;
    }
    x_.set_root(levels_[top].offset);
    x_.changed = 1;
    return 0;
  }

 private:
  struct Level {
    explicit Level(const NtxIndex& x) : page(kPageSize) { x.init_page(page.data()); }
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> page;
    int count = 0;
    std::uint32_t last_full_offset = 0;
    std::vector<std::uint8_t> last_full;  // the last full page written on this level
  };

  Status add_at(std::size_t l, const std::uint8_t* key, std::uint32_t recno, std::uint32_t child) {
    if (l >= levels_.size()) {
      if (l >= x_.path.size()) return RL_FAIL(code::kCorrupt);
      levels_.emplace_back(x_);
      levels_[l].offset = append();
    }
    Level& lv = levels_[l];
    if (lv.count < x_.max_items) {
      std::uint8_t* p = lv.page.data();
      NtxIndex::set_child(p, lv.count, child);
      NtxIndex::set_recno(p, lv.count, recno);
      std::memcpy(NtxIndex::key(p, lv.count), key, x_.key_length);
      NtxIndex::set_count(p, ++lv.count);
      return 0;
    }
    NtxIndex::set_child(lv.page.data(), lv.count, child);
    Status st = write(lv.offset, lv.page.data());
    if (st < 0) return st;
    lv.last_full = lv.page;
    lv.last_full_offset = lv.offset;
    std::uint32_t done = lv.offset;
    if ((st = add_at(l + 1, key, recno, done)) < 0) return st;
    Level& again = levels_[l];  // the level table may have grown
    x_.init_page(again.page.data());
    again.count = 0;
    again.offset = append();
    return 0;
  }

  // Shares the keys of the last full page of level l, its separator (the last key of the page
  // above) and the short last page evenly between the two pages.
  Status rebalance(std::size_t l) {
    Level& e = levels_[l];
    Level& up = levels_[l + 1];
    if (e.last_full.empty() || up.count == 0) return RL_FAIL(code::kCorrupt);
    struct Item {
      std::uint32_t child, recno;
      const std::uint8_t* key;
    };
    std::vector<std::uint8_t> left = e.last_full, right = e.page;
    std::vector<std::uint8_t> sep(NtxIndex::key(up.page.data(), up.count - 1),
                                  NtxIndex::key(up.page.data(), up.count - 1) + x_.key_length);
    std::uint32_t sep_recno = NtxIndex::recno(up.page.data(), up.count - 1);
    std::vector<Item> keys;
    std::vector<std::uint32_t> children;
    const int lm = NtxIndex::count(left.data());
    for (int i = 0; i < lm; ++i) {
      keys.push_back({0, NtxIndex::recno(left.data(), i), NtxIndex::key(left.data(), i)});
      children.push_back(NtxIndex::child(left.data(), i));
    }
    children.push_back(NtxIndex::child(left.data(), lm));
    keys.push_back({0, sep_recno, sep.data()});
    for (int i = 0; i < e.count; ++i) {
      keys.push_back({0, NtxIndex::recno(right.data(), i), NtxIndex::key(right.data(), i)});
      children.push_back(NtxIndex::child(right.data(), i));
    }
    children.push_back(NtxIndex::child(right.data(), e.count));
    const int total = static_cast<int>(keys.size());
    const int a = (total - 1) / 2;  // keys left in the left page; the next one goes up
    auto fill = [&](std::uint8_t* page, int from, int to) {
      x_.init_page(page);
      for (int i = from; i < to; ++i) {
        NtxIndex::set_child(page, i - from, children[static_cast<std::size_t>(i)]);
        NtxIndex::set_recno(page, i - from, keys[static_cast<std::size_t>(i)].recno);
        std::memcpy(NtxIndex::key(page, i - from), keys[static_cast<std::size_t>(i)].key, x_.key_length);
      }
      NtxIndex::set_child(page, to - from, children[static_cast<std::size_t>(to)]);
      NtxIndex::set_count(page, to - from);
    };
    std::vector<std::uint8_t> new_left(kPageSize), new_right(kPageSize);
    fill(new_left.data(), 0, a);
    fill(new_right.data(), a + 1, total);
    NtxIndex::set_recno(up.page.data(), up.count - 1, keys[static_cast<std::size_t>(a)].recno);
    std::memcpy(NtxIndex::key(up.page.data(), up.count - 1), keys[static_cast<std::size_t>(a)].key, x_.key_length);
    e.page = new_right;
    e.count = total - a - 1;
    Status st = write(e.last_full_offset, new_left.data());
    if (st < 0) return st;
    e.last_full = new_left;
    return 0;
  }

  std::uint32_t append() {
    std::uint32_t at = x_.file_length;
    x_.file_length += kPageSize;
    return at;
  }

  Status write(std::uint32_t offset, std::uint8_t* page) {
    x_.clear_tail(page);
    Status st = os_write_at(x_.os_handle, offset, page, kPageSize, false);
    return st == code::kWrite ? RL_FAIL(st) : st;
  }

  NtxIndex& x_;
  std::vector<Level> levels_;
};

// ---- keys of the records (step 6) --------------------------------------------------------------

// Blanks, then digits with at most one point, up to the end.
bool right_aligned_plain(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  if (i == n) return false;
  bool point = false;
  for (; i < n; ++i) {
    if (p[i] == '.' && !point) {
      point = true;
    } else if (p[i] < '0' || p[i] > '9') {
      return false;
    }
  }
  return true;
}

struct KeySource {
  FileHandle table;
  DataStruc& ds;
  NtxIndex& x;
  int field = -1;  // the field named by the whole expression, or -1 for the evaluator

  // Writes the key (key length bytes) of the record in the table's record buffer.
  Status key(std::uint8_t* out) {
    const std::size_t kl = x.key_length;
    if (field >= 0) {
      const FieldInfo& f = ds.fields[static_cast<std::size_t>(field)];
      const std::uint8_t* bytes = ds.record + f.offset;
      std::size_t n = std::min<std::size_t>(f.width, kl);
      if (f.type == 'N' || f.type == 'F') {
        // A field of the key's own width and decimals holding a right-aligned non-negative
        // number is the key once its leading blanks are zeros; anything else is read as a number
        // and formatted as DBCLMAKEKEY would.
        if (f.width == kl && f.decimals == x.decimals && right_aligned_plain(bytes, kl)) {
          std::memcpy(out, bytes, kl);
          for (std::size_t i = 0; i < kl && out[i] == ' '; ++i) out[i] = '0';
          return 0;
        }
        std::string text(reinterpret_cast<const char*>(bytes), f.width);
        char formatted[32];
        if (!format_number(x, std::strtod(text.c_str(), nullptr), formatted, sizeof formatted))
          return RL_FAIL(code::kBadKeyExpr);
        negative_key_form(formatted);
        std::size_t len = std::strlen(formatted);
        std::memcpy(out, formatted, len);
        std::memset(out + len, ' ', kl - len);
        return 0;
      }
      std::memcpy(out, bytes, n);
      std::memset(out + n, ' ', kl - n);
      return 0;
    }
    void* block = nullptr;
    std::uint16_t length = 0;
    Status st = make_key(table, x, block, length);
    if (st < 0) return st;
    Block<> owner(block);
    std::size_t n = std::min<std::size_t>(::strnlen(static_cast<const char*>(block), length), kl);
    std::memcpy(out, block, n);
    std::memset(out + n, ' ', kl - n);
    return 0;
  }
};

int field_named(const DataStruc& ds, const char* expression) {
  for (std::size_t i = 0; i < ds.fields.size(); ++i) {
    const FieldInfo& f = ds.fields[i];
    if (f.type != 'C' && f.type != 'D' && f.type != 'N' && f.type != 'F') continue;
    if (strcasecmp(f.name, expression) == 0) return static_cast<int>(i);
  }
  return -1;
}

Status run_build(FileHandle table, DataStruc& ds, NtxIndex& x, int work_fd) {
  KeySource src{table, ds, x, field_named(ds, x.expression())};
  const std::uint32_t records = ds.record_count();
  const std::size_t record_size = x.key_length + 4u;
  if (src.field < 0) {
    // The expression is tried on the first record before anything else.
    Status st = DBGetRecord(ds, ds.record, 1);
    if (st < 0) return st;
    std::vector<std::uint8_t> probe(x.key_length);
    if ((st = src.key(probe.data())) < 0) return st;
  }
  index::RunSorter sorter(kModule, work_fd, record_size, ntx_sort_buffer_bytes());
  for (std::uint32_t r = 1; r <= records; ++r) {
    Status st = DBGetRecord(ds, ds.record, r);
    if (st < 0) return st;
    std::uint8_t* slot = nullptr;
    if ((st = sorter.next_slot(slot)) < 0) return st;
    if ((st = src.key(slot)) < 0) return st;
    put_be32(slot + x.key_length, r);
  }
  TreeWriter tree(x);
  // A unique index keeps the first record of each key, as adding the keys one by one would.
  std::vector<std::uint8_t> previous;
  Status st = sorter.finish([&](const std::uint8_t* rec) -> Status {
    if (x.unique) {
      if (!previous.empty() && std::memcmp(previous.data(), rec, x.key_length) == 0) return 0;
      previous.assign(rec, rec + x.key_length);
    }
    return tree.add(rec, get_be32(rec + x.key_length));
  });
  if (st < 0) return st;
  return tree.finish();
}

Status build(FileHandle table, const char* file_name, std::uint16_t key_type, char* expression,
             std::uint16_t key_length, std::uint16_t decimals) {
  if (!file_name || !expression) return RL_FAIL(code::kNullPointer);
  DataStruc* ds = nullptr;
  Status st = DBLockDataStruc(table, ds);
  if (st < 0) return st;
  st = create_index(kModule, file_name, key_type, expression, key_length, decimals);
  if (st < 0) return st;
  index::BuildSteps steps;
  steps.open = [&](FileHandle& ih) { return open_index(ih, file_name, 0); };
  steps.run = [&](FileHandle ih, DataStruc& d, int work_fd) -> Status {
    NtxIndex* x = nullptr;
    Status found = DBclLockIndexStruc(kModule, ih, x);
    if (found < 0) return found;
    x->cache.shrink(3);
    return run_build(table, d, *x, work_fd);
  };
  steps.close = [](FileHandle ih) { return close_index(ih); };
  return index::build_over_table(kModule, table, file_name, steps);
}
}  // namespace

std::size_t& ntx_sort_buffer_bytes() {
  static std::size_t bytes = std::size_t{8} << 20;  // tests lower it to force many runs
  return bytes;
}

}  // namespace reclib::ntx

using namespace reclib;

RECLIB_EXPORT int16_t DBCLBUILDINDEX(DBFileHandle table, const char* file_name, uint16_t key_type, char* expression,
                                     uint16_t key_length, uint16_t decimals) {
  return guarded(ntx::kModule, [&]() -> Status {
    return ntx::build(table, file_name, key_type, expression, key_length, decimals);
  });
}
