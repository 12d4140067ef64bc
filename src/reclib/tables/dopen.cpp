// DBOPENFILE: opens a table and checks its header and descriptors; the default record cache.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "tables/table.hpp"

namespace reclib {
namespace {
// Opens a table file, checks its header and turns the field descriptors into ds.fields. DBOPENFILE
// takes a packet first, opens the file, applies the option bits, validates the header, sets up the
// cache and record buffer, and then parses the descriptors, or leaves that to open_dialect when a
// dialect was recognised. Any failure after the packet exists goes through fail_open, which undoes
// the work. DBAllocCache and DBFreeCache also serve the pack code, which switches an unbuffered
// table to a cache and back.
constexpr const char kModule[] = "dopen";

// The largest magnitude a numeric field holds: width nines with a point before the last
// `decimals` of them.
double largest_magnitude(std::uint16_t width, std::uint8_t decimals) {
  char text[300];
  std::size_t w = std::min<std::size_t>(width, sizeof text - 2);
  if (w == 0) return 0;
  std::memset(text, '9', w);
  text[w] = '\0';
  // The point replaces a nine, as it takes up a place in the field: width 5 with 2 decimals gives
  // 99.99. Decimals that do not fit the width are ignored.
  if (decimals > 0 && decimals < w) text[w - 1 - decimals] = '.';
  return std::strtod(text, nullptr);
}

// Descriptor parse: names, types, widths, offsets. Fills ds.fields; the table type may become 9.
Status parse_descriptors(DataStruc& ds, const std::vector<std::uint8_t>& raw, std::size_t count) {
  // A terminator filling a whole slot was counted as a field. A 160-byte header gives (160 - 32) /
  // 32 = 4 slots; if the fourth starts with 0x0D, there are three fields and the type becomes 9,
  // with the 0x80 bit kept.
  if (count > 0 && raw[(count - 1) * kDescriptorSize] == 0x0D) {
    --count;
    ds.type = static_cast<std::uint8_t>((ds.type & 0x80) | 9);
  }
  ds.fields.clear();
  ds.fields.reserve(count);
  // Byte 0 of a record is the deletion flag, so the first field starts at 1.
  std::uint32_t offset = 1;
  ds.widest = 0;
  const std::uint8_t version = ds.header[0];
  for (std::size_t i = 0; i < count; ++i) {
    FieldInfo f;
    std::memcpy(f.raw.data(), &raw[i * kDescriptorSize], kDescriptorSize);
    std::size_t len = strnlen(reinterpret_cast<const char*>(f.raw.data()), 11);
    // The name needs a zero within its 11 bytes, so ten characters is the limit.
    if (len >= 11) return RL_FAIL(code::kFieldName);
    for (std::size_t k = 0; k < len; ++k) {
      f.raw[k] = static_cast<std::uint8_t>(std::toupper(f.raw[k]));
      f.name[k] = static_cast<char>(f.raw[k]);
    }
    std::uint8_t t = f.raw[11];
    if (t >= 'a' && t <= 'z') t = static_cast<std::uint8_t>(std::toupper(t));
    f.raw[11] = t;
    f.type = t;
    f.width = f.raw[16];
    f.decimals = f.raw[17];
    switch (t) {
      case ftype::kChar:
        // Character fields use the decimals byte as the high half of the width: bytes 44 and 1
        // give 44 + 256 = 300.
        f.width = static_cast<std::uint16_t>(f.raw[16] + 256 * f.raw[17]);
        f.decimals = 0;
        break;
      case ftype::kNumeric:
      case ftype::kFloat: f.max_magnitude = largest_magnitude(f.width, f.decimals); break;
      case ftype::kMemo: {
        std::uint8_t tt = ds.table_type();
        // Types 4 and 8 accept a memo field only with version 0xF5; the others need just the high
        // bit of the version byte.
        bool ok = (tt == 4 || tt == 8) ? version == 0xF5 : (version & 0x80) != 0;
        if (!ok) return RL_FAIL(code::kBadVersion);
        ds.type |= 0x80;
        break;
      }
      case ftype::kDate:
      case ftype::kLogical:
      case 1: case 2: case 3: case 4: case 11: case 13: break;
      default: return RL_FAIL(code::kFieldType);
    }
    // Only the stored offset is clamped. The running sum keeps its full value, so a record too
    // long for 16 bits fails the length check after the loop.
    f.offset = static_cast<std::uint16_t>(std::min<std::uint32_t>(offset, 0xFFFF));
    offset += f.width;
    ds.widest = std::max(ds.widest, f.width);
    ds.fields.push_back(f);
  }
  if (offset != ds.record_length()) return RL_FAIL(code::kRecordLength);
  return 0;
}
}  // namespace

// The default capacity: 8 records, fewer when 8 exceed 16384 bytes, more when 8 stay below 512.
static std::uint16_t default_capacity(std::uint16_t record_length) {
  // At least 1, to keep the divisions valid. Records of 20 bytes give 512 / 20 = 25, of 100 bytes
  // 8, of 4000 bytes 4, and of 20000 bytes 0, raised to 1.
  std::uint32_t rl = std::max<std::uint16_t>(record_length, 1);
  std::uint32_t cap = 8;
  if (8 * rl > 16384) cap = 16384 / rl;
  else if (8 * rl < 512) cap = 512 / rl;
  return static_cast<std::uint16_t>(std::max<std::uint32_t>(cap, 1));
}

Status DBAllocCache(DataStruc& ds) {
  const std::uint16_t cap = default_capacity(ds.record_length());
  auto cache = std::make_shared<RecordCache>();
  // An exclusive table reads ahead up to 64 KiB: nobody else changes its records.
  std::uint32_t physical = cap;
  // Only the buffer grows; cache_capacity keeps the default. With 100-byte records an exclusive
  // table gets room for 655 records and still reports 8.
  if (!ds.shared()) physical = std::max<std::uint32_t>(cap, 65536u / std::max<std::uint16_t>(ds.record_length(), 1));
  cache->data.assign(static_cast<std::size_t>(physical) * ds.record_length(), 0);
  ds.cache = std::move(cache);
  ds.cache_capacity = cap;
  ds.cache_size = static_cast<std::uint16_t>(cap * ds.record_length());
  ds.cached = 0;
  ds.cache_first = 0;
  return 0;
}

// Drops this table's reference without flushing, so changes must be written first. A buffer shared
// with another table, as during a pack, lives on there.
void DBFreeCache(DataStruc& ds) {
  ds.cache.reset();
  ds.cached = 0;
  ds.cache_first = 0;
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBOPENFILE(DBFileHandle* handle, const char* file_name, uint16_t options) {
  return guarded(kModule, [&]() -> Status {
    if (!handle || !file_name) {
      if (handle) *handle = -1;
      return RL_FAIL(code::kNullPointer);
    }
    *handle = -1;
    if (strnlen(file_name, kNameLength) >= kNameLength) {
      Status st = DBLoadTask();
      if (st != 0) return st;
      return RL_FAIL(code::kInvalidFilename);
    }
    DataStruc* ds = nullptr;
    FileHandle h = -1;
    Status st = DBAllocNewFilePacket(h, kind::kTable, ds);
    if (st != 0) return st;
    set_code(0);

    // Every failure below closes what was opened and frees the slot.
    auto fail_open = [&](Status code) -> Status {
      // The slot is freed after the file is closed, and `ds` must not be used afterwards. The code
      // is set last so that it is the one reported.
      if (ds->os_handle >= 0) DBosCloseFile(ds->os_handle);
      ds->os_handle = -1;
      free_packet(h);
      *handle = -1;
      return set_code(code);
    };

    // 0x800 brings 0x200 and 0x400 with it. A read-only open loses 0x800, and so auto-lock, but
    // keeps the other two and therefore still runs unbuffered.
    if (options & 0x800) {
      options |= 0x600;
      if (options & DB_OPEN_READONLY) options &= static_cast<std::uint16_t>(~0x800);
    }
    ds->type = static_cast<std::uint8_t>(options & 0xFF);
    ds->os_handle = -1;
    st = DBosOpenFile(ds->os_handle, file_name, options, ds->mode, h);
    if (st < 0) return fail_open(st);
    if (options & 0x200) {
      ds->mode |= tmode::kUnbuffered;
      ds->commit = 1;
    }
    if (options & 0x1000) ds->mode |= tmode::kUnbuffered;
    // These modes matter only when others can change the file. Starting out stale marks the record
    // count as not yet confirmed under a lock.
    if (ds->shared()) {
      if (options & 0x800) ds->mode |= tmode::kAutoLock;
      if (options & DB_OPEN_MULTILOCK) ds->mode |= tmode::kMultiLock;
      ds->mode |= tmode::kStale;
    }

    st = os_read_at(ds->os_handle, 0, ds->header.data(), kHeaderSize);
    if (st < 0) return fail_open(RL_FAIL(code::kRead));
    if ((options & 0xFF) > 9) return fail_open(quiet(code::kInvalidCommand));
    if (ds->table_type() == 0) ds->type = 1;
    if (options & DB_OPEN_DIALECTS) ds->dialect = dialect_of_version(ds->header[0]);
    if (!ds->dialect && !version_accepted(ds->table_type(), ds->header[0])) return fail_open(quiet(code::kBadVersion));
    const std::uint16_t hl = ds->header_length();
    if (hl < kHeaderSize) return fail_open(RL_FAIL(code::kHeaderLength));
    // The year byte is not checked: tables stamped in any year open.
    if (ds->header[2] < 1 || ds->header[2] > 12 || ds->header[3] < 1 || ds->header[3] > 31)
      return fail_open(RL_FAIL(code::kChangeDate));
    if (!ds->dialect && (ds->table_type() == 2 || ds->table_type() == 8) && ds->header[28] > 1)
      return fail_open(RL_FAIL(code::kMdxFlag));
    // Pack and DBGETLOCKINFO divide by the record length, so zero must not get past this point.
    if (ds->record_length() == 0) return fail_open(RL_FAIL(code::kRecordLength));
    std::uint32_t file_length = 0;
    st = DBosFileLength(ds->os_handle, file_length);
    if (st < 0) return fail_open(st);
    // A header longer than the file lies about its length.
    if (hl > file_length) return fail_open(RL_FAIL(code::kHeaderLength));

    if (ds->dialect) {
      st = open_dialect(*ds, file_length);
      if (st < 0) return fail_open(st);
    }
    // A 129-byte header gives 97 / 32 = 3 fields, with one byte left for the terminator. Dialect
    // tables get 0, which skips the descriptor read.
    std::size_t count = ds->dialect ? 0 : (hl - 32u) / 32u;
    std::vector<std::uint8_t> raw(count * kDescriptorSize);
    if (count > 0) {
      st = os_read_at(ds->os_handle, 32, raw.data(), static_cast<std::uint32_t>(raw.size()));
      if (st < 0) return fail_open(RL_FAIL(code::kRead));
    }
    if (!ds->dialect && (hl - 32u) % 32u > 2) {
      // Some writers (FoxPro's database container back-link) put extra bytes after the
      // terminator: accepted when the terminator starts a descriptor slot.
      std::size_t k = 0;
      while (k < count && raw[k * kDescriptorSize] != 0x0D) ++k;
      if (k == count) return fail_open(RL_FAIL(code::kHeaderLength));
      // Cutting at the first terminator also means that parse_descriptors finds no 0x0D in the
      // last slot and leaves the type alone.
      count = k;
      raw.resize(count * kDescriptorSize);
    }
    if (!ds->unbuffered()) {
      st = DBAllocCache(*ds);
      if (st < 0) return fail_open(st);
    } else {
      ds->cache_capacity = 1;
      ds->cache_size = ds->record_length();
    }
    ds->own_record.assign(ds->record_length(), ' ');
    // Points into the vector's storage, so resizing own_record later would leave this pointer
    // dangling.
    ds->record = ds->own_record.data();
    if (!ds->dialect) st = parse_descriptors(*ds, raw, count);
    if (st < 0) return fail_open(st);
    std::memcpy(ds->name, file_name, strnlen(file_name, kNameLength - 1));
    *handle = h;

    std::uint32_t length = 0;
    st = DBosFileLength(ds->os_handle, length);
    if (st < 0) {
      *handle = -1;
      return fail_open(st);
    }
    const std::uint64_t expected =
        static_cast<std::uint64_t>(ds->record_count()) * ds->record_length() + hl;
    // Accepts an end marker, no marker, or one extra record. Ten records of 50 bytes after a
    // 129-byte header may be 630, 629 or 679 bytes long; other lengths return the warning, but the
    // table stays open and the handle set.
    if (length == expected + 1 || length == expected || length == expected + ds->record_length())
      return set_code(0);
    return quiet(code::kWarnFileLength);
  });
}
