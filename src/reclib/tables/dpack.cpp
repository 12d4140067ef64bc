// DBPACKFILE: copies the active records into a new table, keeps the old file as .BAK and reopens
// the table under its name.
#include <cstring>
#include <string>
#include <vector>

#include "tables/table.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "dpack";

struct Names {
  std::string dir, backup, table;
};

Names names_of(const char* table) {
  Names n;
  n.table = table;
  const std::size_t cut = n.table.find_last_of(":\\/");
  n.dir = cut == std::string::npos ? std::string() : n.table.substr(0, cut + 1);
  const std::string base = cut == std::string::npos ? n.table : n.table.substr(cut + 1);
  const std::size_t dot = base.rfind('.');
  n.backup = n.dir + (dot == std::string::npos ? base : base.substr(0, dot)) + ".BAK";
  return n;
}

// The temporary table: the first free "<dir><i>.DBF", reserved by an exclusive create. It takes
// the table's permission bits and group, since it becomes the table.
Status reserve_temp_name(const std::string& dir, const std::string& table, std::string& name) {
  int fd = -1;
  Status st = os_create_unique(fd, dir, 0, ".DBF", name);
  if (st < 0) return st;
  st = os_take_mode(fd, table.c_str());
  Status closed = DBosCloseFile(fd);
  if (st >= 0) st = closed;
  if (st < 0) {
    Task* t = current_task();
    Status keep = t ? t->error : st;
    DBosDeleteFile(name.c_str());
    set_code(keep);
  }
  return st;
}

// Copies the active records of `src` into `tmp` block by block through the shared cache.
Status copy_active(DataStruc& src, DataStruc& tmp) {
  const std::uint32_t rl = src.record_length();
  RecordCache& c = *src.cache;
  const std::uint32_t count = src.record_count();
  std::uint32_t pos = 1;
  while (pos <= count) {
    Status st = DBGetRecord(src, src.record, pos);
    if (st < 0) return st;
    const std::uint32_t block = src.cached;
    std::uint8_t* base = c.data.data();
    const std::size_t from = static_cast<std::size_t>(src.cache_first - c.first) * rl;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < block; ++i) {
      const std::uint8_t* rec = base + from + static_cast<std::size_t>(i) * rl;
      if (rec[0] != ' ') continue;
      if (rec != base + static_cast<std::size_t>(kept) * rl) std::memmove(base + static_cast<std::size_t>(kept) * rl, rec, rl);
      ++kept;
    }
    pos += block;
    // The buffer now holds the kept records, not the source's.
    src.cached = 0;
    c.count = 0;
    if (kept == 0) continue;
    const std::uint32_t first = tmp.record_count() + 1;
    tmp.cache_first = first;
    tmp.cached = static_cast<std::uint16_t>(kept);
    c.first = first;
    c.count = kept;
    tmp.set_record_count(tmp.record_count() + kept);
    tmp.changes |= change::kChanged | change::kAppended;
    st = DBFlushFile(tmp, false);
    tmp.cached = 0;
    c.count = 0;
    if (st < 0) return st;
  }
  return 0;
}

// The create gives D, L, M and binary fields their standard widths; a table from another program
// may have other widths, and its records are copied byte for byte. The new table's descriptors
// and record length take the source's widths back, so that every record keeps its layout.
Status keep_widths(const std::string& temp, const DataStruc& src, const std::vector<DBFIELDDESC>& made) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> patches;
  for (std::size_t i = 0; i < made.size(); ++i) {
    const FieldInfo& f = src.fields[i];
    if (made[i].width == f.width) continue;
    if (f.type == ftype::kChar || f.width > 0xFF) return RL_FAIL(code::kFieldLength);
    patches.emplace_back(static_cast<std::uint32_t>(kHeaderSize + i * kDescriptorSize + 16),
                         static_cast<std::uint8_t>(f.width));
  }
  if (patches.empty()) return 0;
  int fd = -1;
  std::uint8_t mode = 0;
  Status st = DBosOpenFile(fd, temp.c_str(), 0, mode, -1);
  if (st < 0) return st;
  std::uint8_t length[2];
  put_le16(length, src.record_length());
  st = os_write_at(fd, 10, length, 2, false);
  for (const auto& [offset, width] : patches) {
    if (st < 0) break;
    st = os_write_at(fd, offset, &width, 1, false);
  }
  if (st == code::kWrite) st = RL_FAIL(st);
  Status closed = DBosCloseFile(fd);
  return st < 0 ? st : closed;
}

// An unbuffered table whose pack failed goes back to unbuffered.
void restore_unbuffered(DataStruc& ds) {
  DBFreeCache(ds);
  ds.mode |= tmode::kUnbuffered;
  ds.cache_capacity = 1;
  ds.cache_size = ds.record_length();
}

// Takes the file lock for the pack. Taking it releases the table's other locks first; when it is
// refused, those are taken again, so that a refused pack leaves the table as it found it.
Status lock_for_pack(DataStruc& ds) {
  Task* t = current_task();
  std::vector<LockEntry> held;
  if (t) {
    for (const LockEntry& e : t->locks)
      if (e.os_handle == ds.os_handle) held.push_back(e);
  }
  const std::uint8_t state = ds.lock_state;
  const std::uint16_t count = ds.lock_count;
  const std::uint8_t stale = ds.mode & tmode::kStale;
  Status st = DBLockFile(ds);
  if (st >= 0 || held.empty() || ds.lock_state != 0) return st;
  bool all = true;
  for (const LockEntry& e : held) {
    if (DBosLockData(ds.os_handle, 0, e.offset, e.length) < 0) all = false;
  }
  if (all) {
    ds.lock_state = state;
    ds.lock_count = count;
    ds.mode = static_cast<std::uint8_t>((ds.mode & ~tmode::kStale) | stale);
  } else {
    // Another program took a range in between: hold none rather than a state that lies.
    DBUnLockAll(ds);
  }
  return set_code(st);
}

Status pack(DBFileHandle* handle) {
  DataStruc* src = nullptr;
  Status st = DBLockDataStruc(*handle, src);
  if (st < 0) return st;
  if (src->read_only()) return RL_FAIL(code::kReadOnly);
  const FileHandle src_handle = *handle;

  std::uint16_t reopen = src->table_type();
  const bool was_unbuffered = src->unbuffered();
  if (!was_unbuffered) {
    st = DBFlushFile(*src);
    if (st < 0) return st;
  }
  if (src->shared()) {
    reopen |= DB_OPEN_SHARED;
    st = lock_for_pack(*src);
    if (st < 0) return st;
  }
  if (was_unbuffered) {
    reopen |= 0x200;
    // Copied as a buffered table: it gets a cache of its own for the copy.
    src->mode &= static_cast<std::uint8_t>(~tmode::kUnbuffered);
    st = DBAllocCache(*src);
    if (st < 0) {
      restore_unbuffered(*src);
      if (src->shared()) DBUnLockAll(*src);
      return set_code(st);
    }
  }

  const Names names = names_of(src->name);
  std::uint16_t capacity = 0;
  DBGetSetCacheSize(*src, capacity, 1);

  auto release = [&](Status result) -> Status {
    if (src->shared()) {
      Status un = DBUnLockAll(*src);
      if (result >= 0 && un < 0) result = un;
    }
    if (result < 0 && was_unbuffered) restore_unbuffered(*src);
    return result;
  };

  std::string temp;
  st = reserve_temp_name(names.dir, names.table, temp);
  if (st < 0) return release(st);
  std::vector<DBFIELDDESC> fields(src->field_count());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldInfo& f = src->fields[i];
    std::memcpy(fields[i].name, f.name, sizeof f.name);
    fields[i].type = f.type;
    fields[i].width = f.width;
    fields[i].decimals = f.raw[17];
  }
  st = DBCREATEFILE(temp.c_str(), static_cast<std::int16_t>(fields.size()), fields.data(), src->table_type());
  DBLoadTask();
  if (st >= 0) st = keep_widths(temp, *src, fields);
  if (st < 0) {
    DBosDeleteFile(temp.c_str());
    return release(set_code(st));
  }

  std::uint16_t pack_capacity = static_cast<std::uint16_t>(std::max<std::uint32_t>(1, 16384u / src->record_length()));
  st = DBGetSetCacheSize(*src, pack_capacity, 0);
  if (st < 0) {
    DBosDeleteFile(temp.c_str());
    return release(st);
  }
  src->cached = 0;
  if (src->cache) src->cache->count = 0;

  DBFileHandle th = -1;
  st = DBOPENFILE(&th, temp.c_str(), src->table_type());
  DataStruc* tmp = nullptr;
  if (st >= 0) st = DBLockDataStruc(th, tmp);
  if (st < 0) {
    if (th >= 0) close_table(th);
    DBosDeleteFile(temp.c_str());
    DBLockDataStruc(src_handle, src);
    DBGetSetCacheSize(*src, capacity, 0);
    if (was_unbuffered) restore_unbuffered(*src);
    return release(set_code(st));
  }
  // Both tables work on one buffer.
  auto own_tmp_cache = tmp->cache;
  tmp->cache = src->cache;
  tmp->cache_capacity = src->cache_capacity;
  tmp->cache_size = src->cache_size;
  tmp->cached = 0;

  st = copy_active(*src, *tmp);
  DBLockDataStruc(src_handle, src);
  Status copy = st;
  copy = release(copy);

  if (copy < 0) {
    // The source keeps the buffer; the temporary table gets its own back and goes away.
    tmp->cache = own_tmp_cache;
    tmp->cached = 0;
    tmp->changes = 0;
    src->cached = 0;
    if (src->cache) src->cache->count = 0;
    close_table(th);
    DBosDeleteFile(temp.c_str());
    DBLockDataStruc(src_handle, src);
    DBGetSetCacheSize(*src, capacity, 0);
    if (was_unbuffered) restore_unbuffered(*src);
    return set_code(copy);
  }

  // Cut the file after the last record: no end-of-file marker.
  const std::uint64_t size = static_cast<std::uint64_t>(tmp->record_count()) * tmp->record_length() + tmp->header_length();
  st = DBosSetFileSize(tmp->os_handle, static_cast<std::uint32_t>(size));
  if (st >= 0) {
    st = DBosDeleteFile(names.backup.c_str());
    if (st == code::kWarnKeyNotFound) st = set_code(0);
  }
  if (st < 0) {
    tmp->cache = own_tmp_cache;
    tmp->changes = 0;
    close_table(th);
    DBosDeleteFile(temp.c_str());
    DBLockDataStruc(src_handle, src);
    src->cached = 0;
    if (src->cache) src->cache->count = 0;
    DBGetSetCacheSize(*src, capacity, 0);
    if (was_unbuffered) restore_unbuffered(*src);
    return set_code(st);
  }
  tmp->changes = change::kChanged;
  tmp->cached = 0;
  src->mode |= tmode::kUnbuffered;
  src->cached = 0;
  st = close_table(th);
  if (st >= 0) {
    DBLockDataStruc(src_handle, src);
    st = close_table(src_handle);
  }
  if (st < 0) return st;
  Status result = DBosRenameFile(names.backup.c_str(), names.table.c_str());
  if (result < 0) {
    DBosDeleteFile(temp.c_str());
  } else {
    result = DBosRenameFile(names.table.c_str(), temp.c_str());
    // Put the old file back under the table's name rather than leave no table at all.
    if (result < 0 && DBosRenameFile(names.table.c_str(), names.backup.c_str()) >= 0)
      DBosDeleteFile(temp.c_str());
  }
  // Reopen whatever now carries the table's name (the old file when a rename failed).
  DBFileHandle nh = -1;
  st = DBOPENFILE(&nh, names.table.c_str(), reopen);
  *handle = nh;
  if (result < 0) return set_code(result);
  if (st < 0) return st;
  DataStruc* fresh = nullptr;
  if (DBLockDataStruc(nh, fresh) >= 0 && !fresh->unbuffered()) DBGetSetCacheSize(*fresh, capacity, 0);
  return set_code(0);
}
}  // namespace
}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBPACKFILE(DBFileHandle* handle) {
  return guarded(kModule, [&]() -> Status {
    if (!handle) {
      DBLoadTask();
      return RL_FAIL(code::kNullPointer);
    }
    return pack(handle);
  });
}
