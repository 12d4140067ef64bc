// DBCLBUILDINDEX: one key per record, sorted in runs through "STKS<n>.TMP", merged, and packed
// bottom-up into full pages by the index engine's tree writer.
//
// The tree depends only on the sorted sequence of (key, record number) items, so the sort buffer
// is sized for speed (several MiB rather than 65,000 bytes): the file written is the same.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "index/build.hpp"
#include "index/runsort.hpp"
#include "index/treebuild.hpp"
#include "ntx/clayout.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"
#include "reclib/tables.h"
#include "tables/table.hpp"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "cindex";

// ---- keys of the records (step 6) --------------------------------------------------------------

// The key text of a numeric field straight from the field's own text, when that text already
// is what formatting its value would give: blanks, an optional minus, digits and (for an index
// with decimals) a point and exactly the index's decimals, up to the end, at least one digit before
// the point and 15 in all (so the value read back prints as the same digits). Then the key is those characters with the
// zeros of the "0" flag between sign and digits, as format_number writes it. False otherwise.
bool key_text_of_field(const std::uint8_t* p, std::size_t n, const NtxIndex& x, char* out, std::size_t out_size) {
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  const bool negative = i < n && p[i] == '-';
  if (negative) ++i;
  const std::size_t first = i;
  while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
  std::size_t digits = i - first;
  if (digits == 0) return false;  // ".5" prints as "0.5"
  if (x.decimals > 0) {
    if (i == n || p[i] != '.') return false;
    const std::size_t fraction = ++i;
    while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
    if (i - fraction != x.decimals) return false;
    digits += x.decimals;
  }
  const std::size_t text = n - first;  // digits and point
  const std::size_t width = x.key_length;
  if (i != n || digits > 15 || (negative ? 1 : 0) + text > width || width >= out_size) return false;
  std::size_t o = 0;
  if (negative) out[o++] = '-';
  const std::size_t zeros = width - o - text;
  std::memset(out + o, '0', zeros);
  std::memcpy(out + o + zeros, p + first, text);
  out[width] = '\0';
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
        // The field's text is the key text when it reads as what formatting its value gives;
        // anything else is read as a number and formatted as DBCLMAKEKEY would.
        char formatted[32];
        if (!key_text_of_field(bytes, f.width, x, formatted, sizeof formatted) &&
            !format_number(x, text_to_double(bytes, f.width), formatted, sizeof formatted))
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
  Layout l{x};
  index::tree::BottomUp<Layout> tree(l);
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
