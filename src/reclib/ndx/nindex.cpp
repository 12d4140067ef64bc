// DBD3BUILDINDEX: one key per record, sorted in runs spilled to "STKS<n>.TMP", merged, and
// written bottom-up into completely filled leaves by the index engine's tree writer.
//
// The tree depends only on the sorted sequence of (key, record number) items, so the run size is
// chosen for speed (a sort buffer of 16 MiB rather than 65,000 bytes): the file written is the
// same. The runs are sorted and merged by index/runsort, which gives every run at least one
// item of merge buffer, so no table size runs out of merge chunks.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "dates/calendar.hpp"
#include "index/build.hpp"
#include "index/runsort.hpp"
#include "index/treebuild.hpp"
#include "ndx/ndx.hpp"
#include "ndx/nlayout.hpp"
#include "reclib/ndx.h"
#include "reclib/tables.h"
#include "tables/table.hpp"

namespace reclib::ndx {

// ---- sort items: the key in its sortable form, then the record number big-endian ----------------

namespace {

// Binary keys are 2, 4 or 8 bytes; with the width fixed, each conversion below is one load, a
// few bit operations and one store.
template <int N>
using Word = std::conditional_t<N == 8, std::uint64_t, std::conditional_t<N == 4, std::uint32_t, std::uint16_t>>;

template <int N>
Word<N> swapped(Word<N> v) {
  if constexpr (N == 8) return __builtin_bswap64(v);
  else if constexpr (N == 4) return __builtin_bswap32(v);
  else return __builtin_bswap16(v);
}

template <int N>
Word<N> load(const std::uint8_t* p, std::endian order) {
  Word<N> v;
  std::memcpy(&v, p, N);
  return order == std::endian::native ? v : swapped<N>(v);
}

template <int N>
void store(std::uint8_t* p, Word<N> v, std::endian order) {
  if (order != std::endian::native) v = swapped<N>(v);
  std::memcpy(p, &v, N);
}

template <int N>
void sortable_form(int type, const std::uint8_t* key, std::uint8_t* out) {
  constexpr Word<N> sign = static_cast<Word<N>>(Word<N>{1} << (8 * N - 1));
  Word<N> v = load<N>(key, std::endian::little);
  if (type == 1 || type == 2) {
    v = static_cast<Word<N>>((v & sign) ? ~v : (v | sign));
  } else if (type == 4 || type == 6) {
    v = static_cast<Word<N>>(v ^ sign);
  }
  store<N>(out, v, std::endian::big);
}

template <int N>
void stored_form(int type, const std::uint8_t* in, std::uint8_t* key) {
  constexpr Word<N> sign = static_cast<Word<N>>(Word<N>{1} << (8 * N - 1));
  Word<N> v = load<N>(in, std::endian::big);
  if (type == 1 || type == 2) {
    v = static_cast<Word<N>>((v & sign) ? (v & ~sign) : ~v);
  } else if (type == 4 || type == 6) {
    v = static_cast<Word<N>>(v ^ sign);
  }
  store<N>(key, v, std::endian::little);
}

}  // namespace

// Turns a stored key into bytes that compare as unsigned bytes exactly as the index compares keys:
// big-endian, negative numbers complemented, non-negative ones with the sign bit set.
void to_sortable(int type, const std::uint8_t* key, std::uint8_t* out, int len) {
  switch (type == 0 ? 0 : len) {
    case 8: return sortable_form<8>(type, key, out);
    case 4: return sortable_form<4>(type, key, out);
    case 2: return sortable_form<2>(type, key, out);
    default: std::memcpy(out, key, static_cast<std::size_t>(len));
  }
}

void from_sortable(int type, const std::uint8_t* in, std::uint8_t* key, int len) {
  switch (type == 0 ? 0 : len) {
    case 8: return stored_form<8>(type, in, key);
    case 4: return stored_form<4>(type, in, key);
    case 2: return stored_form<2>(type, in, key);
    default: std::memcpy(key, in, static_cast<std::size_t>(len));
  }
}

namespace {
constexpr const char kModule[] = "nindex";

// ---- key extraction (step 5) ---------------------------------------------------------------------

// Stores a double as a key of a binary code (1 to 6).
void numeric_key(int type, double v, std::uint8_t* out) {
  auto clampd = [&](double lo, double hi) { return std::isnan(v) ? 0.0 : std::clamp(std::trunc(v), lo, hi); };
  switch (type) {
    case 1: std::memcpy(out, &v, 8); break;
    case 2: {
      float f = static_cast<float>(v);
      std::memcpy(out, &f, 4);
      break;
    }
    case 3: put_le32(out, static_cast<std::uint32_t>(clampd(0, 4294967295.0))); break;
    case 4: put_le32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(clampd(-2147483648.0, 2147483647.0)))); break;
    case 5: put_le16(out, static_cast<std::uint16_t>(clampd(0, 65535))); break;
    case 6: put_le16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(clampd(-32768, 32767)))); break;
    default: break;
  }
}

// The value of a date field's text: its key day, 1.0E+100 for a blank date.
Status date_value(std::span<const std::uint8_t> bytes, double& v) {
  const char* text = reinterpret_cast<const char*>(bytes.data());
  cal::Date d;
  if (bytes.size() == 8 && cal::stored_date_digits(text, d) && cal::is_valid_date(d)) {
    v = date_key(d.year, d.month, d.day);
    return 0;
  }
  cal::Outcome o = cal::parse_date(std::string_view(text, bytes.size()), 4, d);
  if (o == cal::Outcome::kEmpty) {
    v = kBlankDateKey;
  } else if (o != cal::Outcome::kOk) {
    return RL_FAIL(cal::to_code(o));
  } else {
    v = date_key(d.year, d.month, d.day);
  }
  return 0;
}

struct KeySource {
  FileHandle table;
  DataStruc& ds;
  NdxIndex& x;
  int field = -1;  // the field named by the whole expression, or -1 for the evaluator

  // The sort item's key part (key length bytes, the sortable form for a binary key) of
  // `record`, which must be the record buffer when the evaluator makes the key.
  Status item_key(const std::uint8_t* record, std::uint8_t* item) {
    const int type = x.key_type;
    if (field >= 0) {
      const FieldInfo& f = ds.fields[static_cast<std::size_t>(field)];
      std::span<const std::uint8_t> bytes(record + f.offset, f.width);
      if (type == 0) {
        // A character key sorts as it is stored.
        std::size_t n = std::min<std::size_t>(bytes.size(), x.key_length);
        std::memcpy(item, bytes.data(), n);
        std::memset(item + n, ' ', x.key_length - n);
        return 0;
      }
      double v = 0;
      if (f.type == 'D') {
        if (type != 1) return RL_FAIL(code::kBadKeyExpr);
        if (Status st = date_value(bytes, v); st < 0) return st;
      } else if (f.type == 'N' || f.type == 'F') {
        v = field_number(bytes.data(), bytes.size(), f.decimals);
        if (!std::isfinite(v)) v = 0.0;
      } else {
        return RL_FAIL(code::kBadKeyExpr);
      }
      return binary_item(v, item);
    }
    void* block = nullptr;
    std::uint16_t rtype = 0, length = 0;
    Status st = make_key(table, x, block, rtype, length);
    if (st < 0) return st;
    Block<> owner(block);
    if (type == 0) {
      if (rtype != 'C') return RL_FAIL(code::kBadKeyExpr);
      std::size_t n = std::min<std::size_t>(length, x.key_length);
      std::memcpy(item, block, n);
      std::memset(item + n, ' ', x.key_length - n);
      return 0;
    }
    if (rtype != 'N' && rtype != 'D') return RL_FAIL(code::kBadKeyExpr);
    double v = 0;
    std::memcpy(&v, block, 8);
    return binary_item(v, item);
  }

  // A double key (the usual numeric and date key) in one conversion; other codes through the
  // stored form.
  Status binary_item(double v, std::uint8_t* item) const {
    std::uint8_t key[100];  // room for any key length a header gives
    if (x.key_type == 1 && x.key_length == 8) {
      std::memcpy(key, &v, 8);
      sortable_form<8>(1, key, item);
      return 0;
    }
    numeric_key(x.key_type, v, key);
    to_sortable(x.key_type, key, item, x.key_length);
    return 0;
  }
};

int field_named(const DataStruc& ds, const char* expression) {
  for (std::size_t i = 0; i < ds.fields.size(); ++i)
    if (std::strcmp(ds.fields[i].name, expression) == 0) return static_cast<int>(i);
  return -1;
}

// ---- the sort and the tree (steps 6 to 10) ------------------------------------------------------

// The build's pages go out in runs of consecutive pages (index::PageRun), not one call each.
struct BuildLayout : Layout {
  index::PageRun* pages;
  Status write_page(std::uint32_t page_no, const Node& n) {
    std::uint64_t offset = std::uint64_t{page_no} * kPageSize;
    if (offset + kPageSize > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
    return pages->write(static_cast<std::uint32_t>(offset), n.page);
  }
};

Status run_build(FileHandle table, DataStruc& ds, NdxIndex& x, int work_fd) {
  KeySource src{table, ds, x, field_named(ds, x.expression())};
  const std::uint32_t records = ds.record_count();
  const std::size_t item_size = x.key_length + 4u;
  index::RunSorter sorter(kModule, work_fd, item_size, sort_buffer_bytes());
  // A character key sorts as it is stored: it goes straight into its sort item and back out.
  const bool as_stored = x.key_type == 0;
  const bool as_double = x.key_type == 1 && x.key_length == 8;
  std::uint8_t key[100];
  auto add = [&](const std::uint8_t* record, std::uint32_t recno) -> Status {
    std::uint8_t* item = nullptr;
    Status st = sorter.next_slot(item);
    if (st < 0) return st;
    if ((st = src.item_key(record, item)) < 0) return st;
    put_be32(item + x.key_length, recno);
    return 0;
  };
  if (src.field >= 0) {
    // A field's keys are read where the table's read cache holds the records, a block at a time.
    const std::uint32_t rl = ds.record_length();
    for (std::uint32_t recno = 1; recno <= records;) {
      const std::uint8_t* rec = nullptr;
      std::uint32_t n = 0;
      Status st = cached_records(ds, recno, rec, n);
      if (st < 0) return st;
      n = std::min(n, records - recno + 1);
      for (std::uint32_t k = 0; k < n; ++k, ++recno, rec += rl)
        if ((st = add(rec, recno)) < 0) return st;
    }
    // The last record ends up current, as reading each one in turn would leave it.
    if (Status st = records > 0 ? DBGetRecord(ds, ds.record, records) : 0; st < 0) return st;
  } else {
    for (std::uint32_t recno = 1; recno <= records; ++recno) {
      Status st = DBGetRecord(ds, ds.record, recno);
      if (st < 0) return st;
      if ((st = add(ds.record, recno)) < 0) return st;
    }
  }
  index::PageRun pages(kModule, x.os_handle, kPageSize);
  BuildLayout l{{x}, &pages};
  index::tree::BottomUp<BuildLayout> tree(l);
  Status st = sorter.finish([&](const std::uint8_t* item) -> Status {
    if (as_stored) return tree.add(item, get_be32(item + x.key_length));
    if (as_double)
      stored_form<8>(1, item, key);
    else
      from_sortable(x.key_type, item, key, x.key_length);
    return tree.add(key, get_be32(item + x.key_length));
  });
  if (st < 0) return st;
  if ((st = tree.finish()) < 0) return st;
  return pages.flush();
}

Status build(FileHandle table, const char* file_name, std::uint16_t key_type, char* expression,
             std::uint16_t key_length) {
  if (!file_name || !expression) return RL_FAIL(code::kNullPointer);
  DataStruc* ds = nullptr;
  Status st = DBLockDataStruc(table, ds);
  if (st < 0) return st;
  st = DBD3CREATEINDEX(file_name, key_type, expression, key_length);
  if (st < 0) return st;
  for (char* c = expression; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  index::BuildSteps steps;
  steps.open = [&](FileHandle& ih) -> Status {
    DBFileHandle h = -1;
    Status opened = DBD3OPENINDEX(&h, file_name, 0);
    ih = h;
    if (opened < 0) return opened;
    std::uint16_t three = 3;
    DBD3GETSETCACHESIZE(ih, &three, 0);
    return 0;
  };
  steps.run = [&](FileHandle ih, DataStruc& d, int work_fd) -> Status {
    NdxIndex* x = nullptr;
    Status found = DBd3LockIndexStruc(kModule, ih, x);
    if (found < 0) return found;
    return run_build(table, d, *x, work_fd);
  };
  steps.close = [](FileHandle ih) -> Status { return DBD3CLOSEINDEX(ih); };
  return index::build_over_table(kModule, table, file_name, steps);
}
}  // namespace

std::size_t& sort_buffer_bytes() {
  static std::size_t bytes = std::size_t{16} << 20;  // set once by tests that want many runs
  return bytes;
}

}  // namespace reclib::ndx

using namespace reclib;

RECLIB_EXPORT int16_t DBD3BUILDINDEX(DBFileHandle table, const char* file_name, uint16_t key_type, char* expression,
                                     uint16_t key_length) {
  return guarded(ndx::kModule, [&]() -> Status { return ndx::build(table, file_name, key_type, expression, key_length); });
}
