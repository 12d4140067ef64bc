// Writing a table's pending changes and header (DBFlushFile), DBFLUSHFILE and DBGETFILEHEADER.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tables/table.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "dflush";

// Writes the end-of-file marker after the last record (type 7: a whole record of 0x1A).
Status write_eof_marker(DataStruc& ds) {
  const std::uint64_t pos = static_cast<std::uint64_t>(ds.record_count()) * ds.record_length() + ds.header_length();
  if (pos > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
  if (ds.table_type() == 7) {
    std::vector<std::uint8_t> marker(ds.record_length(), 0x1A);
    return os_write_at(ds.os_handle, static_cast<std::uint32_t>(pos), marker.data(),
                       static_cast<std::uint32_t>(marker.size()), ds.commit != 0);
  }
  const std::uint8_t marker = 0x1A;
  return os_write_at(ds.os_handle, static_cast<std::uint32_t>(pos), &marker, 1, ds.commit != 0);
}

// Steps 1-4 of the flush; `took_lock` tells the caller to release a header lock taken here.
Status write_pending(DataStruc& ds, bool& took_lock) {
  const std::uint32_t rl = ds.record_length();
  bool marker_written = false;
  if (ds.cached > 0 && ds.cache) {
    const std::uint64_t pos = ds.record_pos(ds.cache_first);
    std::uint64_t bytes = static_cast<std::uint64_t>(ds.cached) * rl;
    if (pos + bytes > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
    const std::size_t at = static_cast<std::size_t>(ds.cache_first - ds.cache->first) * rl;
    std::vector<std::uint8_t>& data = ds.cache->data;
    // When the window ends with the last record, the end-of-file marker goes out with it: the
    // buffer's bytes after the window hold no record.
    const std::size_t marker = ds.table_type() == 7 ? rl : 1;
    if ((ds.changes & change::kAppended) && ds.cache_first + ds.cached - 1u == ds.record_count() &&
        at + bytes + marker <= data.size() && pos + bytes + marker <= 0xFFFFFFFFull) {
      std::memset(data.data() + at + bytes, 0x1A, marker);
      bytes += marker;
      marker_written = true;
    }
    Status st = os_write_at(ds.os_handle, static_cast<std::uint32_t>(pos), data.data() + at,
                            static_cast<std::uint32_t>(bytes), ds.commit != 0);
    if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
  }
  std::uint16_t y;
  std::uint8_t m, d;
  today(y, m, d);
  const bool appended = ds.changes & change::kAppended;
  const bool count_safe = !ds.shared() || (ds.lock_state & (lockstate::kHeader | lockstate::kFile));
  if (ds.shared() && ds.lock_state == 0) {
    // The header lock re-reads the count: what this flush writes is the file's current count.
    Status st = DBLockHeader(ds);
    if (st < 0) return st;
    took_lock = true;
  }
  ds.header[1] = static_cast<std::uint8_t>(std::clamp(y - 1900, 0, 255));
  ds.header[2] = m;
  ds.header[3] = d;
  // A shared table holding only record locks cannot have appended and may hold a stale count:
  // it stamps the date alone rather than overwrite records other programs appended.
  const std::uint32_t header_bytes = (count_safe || took_lock) ? 7 : 3;
  Status st = os_write_at(ds.os_handle, 1, &ds.header[1], header_bytes, ds.commit != 0);
  if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
  if (appended && !marker_written) {
    st = write_eof_marker(ds);
    if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
  }
  ds.changes = 0;
  return 0;
}
}  // namespace

Status DBFlushFile(DataStruc& ds, bool commit) {
  Status result = 0;
  if (ds.changes) {
    bool took_lock = false;
    result = write_pending(ds, took_lock);
    if (took_lock) {
      Status st = release_header_lock(ds);
      if (result == 0) result = st;
    }
  }
  if (commit && !ds.read_only()) {
    Status st = DBosFlushFile(ds.os_handle);
    if (result == 0) result = st;
  }
  return set_code(result);
}

Status DBGetFileHeader(DataStruc& ds) {
  std::uint8_t count[4];
  Status st = os_read_at(ds.os_handle, 4, count, 4);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  ds.header[4] = count[0];
  ds.header[5] = count[1];
  ds.header[6] = count[2];
  ds.header[7] = count[3];
  return set_code(0);
}

Status refresh_count(DataStruc& ds) {
  if (!ds.shared()) return 0;
  // Under the header or file lock nobody else appends: the in-memory count (which may include
  // appends not flushed yet) is the true one.
  if ((ds.lock_state & (lockstate::kHeader | lockstate::kFile)) && !ds.stale()) return 0;
  Status st = DBGetFileHeader(ds);
  if (st < 0) return st;
  if (ds.lock_state & (lockstate::kHeader | lockstate::kFile)) ds.mode &= static_cast<std::uint8_t>(~tmode::kStale);
  return 0;
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBFLUSHFILE(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(handle, ds);
    if (st < 0) return st;
    if (ds->read_only()) return RL_FAIL(code::kReadOnly);
    if (ds->unbuffered()) return quiet(code::kWarnNotBuffered);
    st = DBFlushFile(*ds);
    if (st < 0) return st;
    if (ds->shared() && ds->cache) {
      // The next read comes from the disk.
      ds->cached = 0;
      ds->cache->count = 0;
    }
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBGETFILEHEADER(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(handle, ds);
    if (st < 0) return st;
    if (!ds->shared()) return set_code(0);
    return refresh_count(*ds) < 0 ? last_code() : set_code(0);
  });
}
