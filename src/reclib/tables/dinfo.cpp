// Describing a table (file info, field descriptions, last update) and setting its index flags.
#include <cstring>

#include "dates/calendar.hpp"
#include "tables/table.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "dinfo";

// The low byte of the type word is the type letter and 0x0100 marks an indexed field: an indexed
// 'C' (0x43) gives 0x0143. For Visual FoxPro the word is rebuilt with the descriptor's flags, so
// the index mark is not reported there.
void describe(const DataStruc& ds, const FieldInfo& f, DBFIELDDESC& out) {
  std::memset(&out, 0, sizeof out);
  std::memcpy(out.name, f.name, sizeof f.name);
  out.type = static_cast<std::uint16_t>(f.type | (f.indexed() ? 0x0100 : 0));
  // Visual FoxPro: the high byte is the field's flags (system, nullable, binary, autoincrement).
  if (ds.dialect == dialect::kVisualFoxPro) out.type = static_cast<std::uint16_t>(f.type | (f.raw[18] << 8));
  out.width = f.width;
  // Taken from the descriptor byte, not f.decimals, which open_dialect sets to 0 for types such as
  // 'C'; the host sees what the file stores.
  out.decimals = f.raw[17];
}

// Writes one byte with commit under the header lock (taken here unless the table holds the
// header or file lock).
Status write_flag_byte(DataStruc& ds, std::uint32_t offset) {
  // Remembers whether the lock was taken here, so that a header or file lock the table already
  // held is still held on return. Record locks alone do not count as cover for a header write.
  bool took = false;
  if (ds.shared() && !(ds.lock_state & (lockstate::kHeader | lockstate::kFile))) {
    Status st = DBLockHeader(ds);
    if (st < 0) return st;
    took = true;
  }
  const std::uint8_t one = 1;
  Status st = os_write_at(ds.os_handle, offset, &one, 1, true);
  // Only a plain write error is raised again from this module; other statuses pass through
  // unchanged.
  if (st == code::kWrite) st = RL_FAIL(st);
  if (took) {
    Status un = DBUnLockHeader(ds);
    // The unlock runs even after a failed write, but its status replaces only a success, so the
    // first error is the one returned.
    if (st >= 0) st = un;
  }
  return st;
}
}  // namespace
}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBGETFILEINFO(DBFileHandle handle, DBFILEINFO* info) {
  return guarded(kModule, [&]() -> Status {
    if (!info) {
      DBLoadTask();
      return RL_FAIL(code::kNullPointer);
    }
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(handle, ds);
    if (st < 0) return st;
    // Only the low three bits are replaced; the rest keep what the host passed in, so it must set
    // flags before the call. With 0xFF on entry, a table that is just shared gives 0xFA.
    info->flags = static_cast<std::uint16_t>((info->flags & ~0x7u) | (ds->read_only() ? 1 : 0) |
                                             (ds->shared() ? 2 : 0) | (ds->unbuffered() ? 4 : 0));
    std::memcpy(info->name, ds->name, sizeof info->name);
    info->table_type = ds->table_type();
    info->memo = ds->has_memo() ? 1 : 0;
    info->production = ds->header[28];
    info->transaction = ds->header[14];
    info->encryption = ds->header[15];
    info->lock_state = ds->lock_state;
    info->lock_count = ds->lock_count;
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBGETFILEDESCRIPTION(DBFileHandle handle, uint16_t* widest, DBFIELDDESC* fields) {
  return guarded(kModule, [&]() -> Status {
    if (!widest || !fields) {
      DBLoadTask();
      return RL_FAIL(code::kNullPointer);
    }
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(handle, ds);
    if (st < 0) return st;
    // One entry is written per field and no array size is passed, so the host must provide room
    // for the full field count.
    for (std::uint16_t i = 0; i < ds->field_count(); ++i) describe(*ds, ds->fields[i], fields[i]);
    *widest = ds->widest;
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBGETFIELDDESCRIPTION(DBFileHandle handle, uint16_t field, DBFIELDDESC* desc) {
  return guarded(kModule, [&]() -> Status {
    if (!desc) {
      DBLoadTask();
      return RL_FAIL(code::kNullPointer);
    }
    DataStruc* ds = nullptr;
    Status st = DBVerifyField(handle, field, ds);
    if (st < 0) return st;
    describe(*ds, ds->fields[field], *desc);
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBGETLASTUPDATE(DBFileHandle handle, char* text, uint16_t date_style) {
  return guarded(kModule, [&]() -> Status {
    if (!text) {
      DBLoadTask();
      return RL_FAIL(code::kNullPointer);
    }
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(handle, ds);
    if (st < 0) return st;
    // The header keeps the year as an offset from 1900: a byte of 124 means 2024, and 255, where
    // the flush clamps it, means 2155.
    cal::Date d{1900 + ds->header[1], ds->header[2], ds->header[3]};
    cal::DateText out;
    auto o = cal::format_date(date_style, d, out);
    if (o != cal::Outcome::kOk) return RL_FAIL(cal::to_code(o));
    std::memcpy(text, out.c_str(), out.size + 1);
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBSETPRODUCTIONINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(handle, ds);
    if (st < 0) return st;
    if (ds->table_type() != 2 && ds->table_type() != 8) return quiet(code::kBadVersion);
    if (ds->read_only()) return RL_FAIL(code::kReadOnly);
    // A type 8 table's lock ranges follow the flag: switching it under held locks would leave
    // them at the old offsets, where unlocks no longer find them and other programs no longer
    // look. The host releases its locks first.
    if (ds->table_type() == 8 && ds->header[28] == 0 && (ds->lock_count > 0 || ds->lock_state != 0))
      return RL_FAIL(code::kLockViolation);
    // The flag in memory changes only after this returns successfully. For type 8 the header lock
    // taken inside is thus released at the same offsets it was taken at, since the lock ranges
    // follow that flag.
    st = write_flag_byte(*ds, 28);
    if (st < 0) return st;
    ds->header[28] = 1;
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBSETFIELDINDEXED(DBFileHandle handle, uint16_t field) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(handle, ds);
    if (st < 0) return st;
    // The production flag must already be set, so DBSETPRODUCTIONINDEX comes first on a table
    // without it. This test precedes the range check: on an unsuitable table even a bad field
    // number reports the version code.
    if (ds->table_type() != 2 || ds->header[28] == 0) return quiet(code::kBadVersion);
    if (field >= ds->field_count()) return RL_FAIL(code::kFieldCount);
    if (ds->read_only()) return RL_FAIL(code::kReadOnly);
    ds->fields[field].raw[31] = 1;
    // The offset is the 32-byte header, 32 bytes per preceding descriptor, and byte 31 within this
    // one: field 0 is at 63, field 2 at 127. It is the same byte as raw[31] above.
    return write_flag_byte(*ds, 32u * field + 63u) < 0 ? last_code() : set_code(0);
  });
}
