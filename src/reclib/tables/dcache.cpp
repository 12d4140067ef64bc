// The record cache's size: DBGETSETCACHESIZE.
#include <algorithm>

#include "tables/table.hpp"

namespace reclib {
namespace {
// Reports or changes how many records a table's cache window holds. A change first flushes the
// table, then limits the request to what the 16-bit size field can express, moves the records
// still wanted into a new buffer, and finally updates the table's own counters. The logical
// capacity and the buffer's real size are separate, and the latter may be larger.
constexpr const char kModule[] = "dcache";
}  // namespace

Status DBGetSetCacheSize(DataStruc& ds, std::uint16_t& records, std::uint16_t operation) {
  // A table without a cache reports 0 records and succeeds, whatever the operation.
  if (ds.unbuffered() || !ds.cache) {
    records = 0;
    return set_code(0);
  }
  if (operation == 1) {
    records = ds.cache_capacity;
    return set_code(0);
  }
  if (operation != 0) return RL_FAIL(code::kInvalidCommand);
  // Shrinking may drop cached records, so pending changes must be written first.
  Status st = DBFlushFile(ds, false);
  if (st < 0) return st;
  // At least 1, because it is used as a divisor below.
  const std::uint32_t rl = std::max<std::uint16_t>(ds.record_length(), 1);
  // Asking for 1000 records of 100 bytes gives 65535 / 100 = 655. A request for 0 becomes 1.
  std::uint32_t cap = std::max<std::uint16_t>(records, 1);
  // The size field is 16 bits: the largest capacity whose bytes fit it.
  cap = std::max<std::uint32_t>(1, std::min<std::uint32_t>(cap, 0xFFFFu / rl));
  std::uint32_t physical = cap;
  // An unshared table keeps a buffer of about 64 KB even for a small window: 10 records of 100
  // bytes still get room for 655.
  if (!ds.shared()) physical = std::max<std::uint32_t>(cap, 65536u / rl);
  RecordCache& c = *ds.cache;
  try {
    if (c.data.size() != static_cast<std::size_t>(physical) * rl) {
      // The window's records move to the front of the new buffer.
      std::vector<std::uint8_t> data(static_cast<std::size_t>(physical) * rl, 0);
      const std::uint32_t keep = std::min<std::uint32_t>(ds.cached, cap);
      if (keep > 0) {
        // The window may start inside the buffer, so the source is offset by the distance between
        // the two first-record numbers.
        std::copy_n(c.data.begin() + static_cast<std::ptrdiff_t>(ds.cache_first - c.first) * rl,
                    static_cast<std::size_t>(keep) * rl, data.begin());
      }
      c.data = std::move(data);
      c.first = ds.cache_first;
      c.count = keep;
    }
  } catch (const std::bad_alloc&) {
    // The allocation comes before any change to the cache or the table's counters, so the old
    // window stays usable.
    return quiet(code::kWarnPartialMemory);
  }
  ds.cached = static_cast<std::uint16_t>(std::min<std::uint32_t>(ds.cached, cap));
  ds.cache_capacity = static_cast<std::uint16_t>(cap);
  ds.cache_size = static_cast<std::uint16_t>(cap * rl);
  records = ds.cache_capacity;
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBGETSETCACHESIZE(DBFileHandle handle, uint16_t* records, uint16_t operation) {
  return guarded(kModule, [&]() -> Status {
    if (!records) {
      DBLoadTask();
      return RL_FAIL(code::kNullPointer);
    }
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(handle, ds);
    if (st < 0) return st;
    return DBGetSetCacheSize(*ds, *records, operation);
  });
}
