// The table subsystem's internal interface: the state of an open table (DataStruc) and the
// routines the other subsystems (evaluator, memo files, indexes) call on it.
//
// Every routine returns 0, a warning or a negative code and leaves it as the task's error code.
// All of them expect to run inside an export (under the library lock, task loaded).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "reclib/tables.h"

namespace reclib {

// Table mode bits beyond the pool's (read-only 0x01, shared 0x04).
namespace tmode {
constexpr std::uint8_t kUnbuffered = 0x02;  // options 0x200 or 0x1000: no record cache
constexpr std::uint8_t kAutoLock = 0x08;    // 0x800 with shared
constexpr std::uint8_t kMultiLock = 0x10;   // 0x2000 with shared
constexpr std::uint8_t kStale = 0x20;       // record count may be out of date
}  // namespace tmode

// Lock state of a table.
namespace lockstate {
constexpr std::uint8_t kRecord = 0x01;
constexpr std::uint8_t kHeader = 0x02;
constexpr std::uint8_t kFile = 0x04;  // never combined with the others
}  // namespace lockstate

// Pending-change flags.
namespace change {
constexpr std::uint8_t kChanged = 0x40;
constexpr std::uint8_t kAppended = 0x20;
}  // namespace change

// Field type codes.
namespace ftype {
constexpr std::uint8_t kChar = 'C';
constexpr std::uint8_t kNumeric = 'N';
constexpr std::uint8_t kFloat = 'F';
constexpr std::uint8_t kDate = 'D';
constexpr std::uint8_t kLogical = 'L';
constexpr std::uint8_t kMemo = 'M';
}  // namespace ftype

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr std::size_t kNameLength = 80;  // the table name field, with its terminator

// One field descriptor as open parsed it.
struct FieldInfo {
  std::array<std::uint8_t, kDescriptorSize> raw{};  // the file's 32 bytes (name and type upper-cased)
  char name[11] = {};                                // upper case, NUL-terminated
  std::uint8_t type = 0;                             // type code, upper case
  std::uint16_t offset = 0;                          // in the record; the first field is at 1
  std::uint16_t width = 0;                           // 16 bits (long character fields included)
  std::uint8_t decimals = 0;                         // descriptor byte 17 (0 for "C")
  double max_magnitude = 0;                          // N and F: the largest value the field holds
  bool indexed() const { return raw[31] != 0; }
};

// Records as the cache holds them: `data` holds `count` records from record `first` on. The
// buffer may be shared by two tables during a pack; whoever fills it sets first/count.
struct RecordCache {
  std::vector<std::uint8_t> data;
  std::uint32_t first = 0;  // record number of data[0]
  std::uint32_t count = 0;  // records valid in data
};

// The state of an open table (kind 1 of the pool).
struct DataStruc : FileStruct {
  std::uint16_t commit = 0;        // 1: every write committed at once (option 0x200)
  char name[kNameLength] = {};     // as given to DBOPENFILE
  std::uint8_t lock_state = 0;     // lockstate bits
  std::uint32_t current = 0;       // current record number, 0 after open
  // The cache window hosts see: records cache_first .. cache_first + cached - 1, at most
  // cache_capacity of them. An exclusive table may hold more records read ahead in `cache`
  // (never more changes than the window: flushes happen exactly when the window moves).
  std::uint32_t cache_first = 0;
  std::shared_ptr<RecordCache> cache;  // null when unbuffered
  std::uint16_t cache_size = 0;        // cache_capacity * record length
  std::uint16_t cache_capacity = 0;
  std::uint16_t cached = 0;
  std::uint8_t changes = 0;            // change bits
  std::array<std::uint8_t, kHeaderSize> header{};
  std::vector<FieldInfo> fields;
  std::uint16_t widest = 0;
  std::uint16_t lock_count = 0;
  std::uint8_t type = 0;  // table type in bits 0-6, bit 7 memo
  std::uint8_t dialect = 0;  // a dialect of DB_OPEN_DIALECTS (ddialect), 0 for the ten types
  // The record buffer: own_record, or a host buffer given with DBSETBUFFERADDRESS.
  std::vector<std::uint8_t> own_record;
  std::uint8_t* record = nullptr;

  std::uint32_t record_count() const { return get_le32(&header[4]); }
  void set_record_count(std::uint32_t n) { put_le32(&header[4], n); }
  std::uint16_t header_length() const { return get_le16(&header[8]); }
  std::uint16_t record_length() const { return get_le16(&header[10]); }
  std::uint8_t table_type() const { return type & 0x7F; }
  bool has_memo() const { return type & 0x80; }
  std::uint8_t production() const { return header[28]; }
  std::uint16_t field_count() const { return static_cast<std::uint16_t>(fields.size()); }
  bool read_only() const { return mode & mode::kReadOnly; }
  bool shared() const { return mode & mode::kShared; }
  bool unbuffered() const { return mode & tmode::kUnbuffered; }
  bool auto_lock() const { return mode & tmode::kAutoLock; }
  bool multi_lock() const { return mode & tmode::kMultiLock; }
  bool stale() const { return mode & tmode::kStale; }
  // Byte offset of a record in the file.
  std::uint64_t record_pos(std::uint32_t r) const {
    return static_cast<std::uint64_t>(r - 1) * record_length() + header_length();
  }
  std::span<std::uint8_t> record_span() const { return {record, record_length()}; }
};

// ---- resolving and the current table ---------------------------------------------------------

// The table resolver: loads the task, checks that `handle` is an open table (-213, logged under
// the "dlock" module), reopens a queue-closed file, and makes the table the current one.
Status DBLockDataStruc(FileHandle handle, DataStruc*& out);
// The table of the last successful DBLockDataStruc of this call (null when none).
DataStruc* current_table();

// ---- create, open, close, flush (dcreate, dopen, dclose, dflush) -------------------------------

// DBFlushFile: writes the pending changes of the cache window and the header (date, count, and the
// end-of-file marker after appends), then commits. `commit` false skips the final commit to disk
// (cache refills; the data still reaches the system and is seen by other programs).
Status DBFlushFile(DataStruc& ds, bool commit = true);
// DBGetFileHeader: reads the record count at offset 4 into the in-memory header.
Status DBGetFileHeader(DataStruc& ds);
// DBAllocCache / DBFreeCache: the default record cache of open, and its release.
Status DBAllocCache(DataStruc& ds);
void DBFreeCache(DataStruc& ds);
// DBCloseQueue: the table's queue-close (flush, release locks, close the handle, keep the slot).
Status DBCloseQueue(FileHandle handle);
// The close of DBCLOSEFILE, for other modules (pack).
Status close_table(FileHandle handle);

// ---- records (drget, drput, dcache) -------------------------------------------------------------

// DBGetRecord: reads record `number` (1..count, not checked here) into `dest` (record length
// bytes; usually ds.record) and makes it current; 201 when its flag byte is not a space.
Status DBGetRecord(DataStruc& ds, std::uint8_t* dest, std::uint32_t number);
// DBFillCache: makes sure record `number` is in the cache window (flushing on a miss).
Status DBFillCache(DataStruc& ds, std::uint32_t number);
// The records from `number` on as the read cache holds them, for reading in place: `first` is
// record `number`'s bytes, `count` (at least 1) records follow one another at record-length
// steps. Without a cache the record is read into the record buffer (count 1). Neither makes a
// record current: the caller reads, never writes, through `first`.
Status cached_records(DataStruc& ds, std::uint32_t number, const std::uint8_t*& first, std::uint32_t& count);
// DBAppendRecord: appends the record buffer as record count + 1 (stored in `number`).
Status DBAppendRecord(DataStruc& ds, std::uint32_t& number);
// DBUpdateRecord: rewrites the current record from the record buffer.
Status DBUpdateRecord(DataStruc& ds);
// DBGetSetCacheSize: operation 1 reads the capacity, 0 sets it; -212 otherwise.
Status DBGetSetCacheSize(DataStruc& ds, std::uint16_t& records, std::uint16_t operation);
// Re-reads the record count from the file when the table is shared (and clears nothing else).
Status refresh_count(DataStruc& ds);

// ---- fields (dfget, dfput, dfield) ---------------------------------------------------------------

// DBVerifyField: resolves the table and checks 0 <= field < field count (-227).
Status DBVerifyField(FileHandle handle, std::uint16_t field, DataStruc*& out);
// DBGetFieldData / DBPutFieldData: the conversions, with the type chosen by the caller (the
// field's own type, or 'C' for the string forms). The field number must be valid.
Status DBGetFieldData(DataStruc& ds, void* value, std::uint16_t field, std::uint8_t type);
Status DBPutFieldData(DataStruc& ds, const void* value, std::uint16_t field, std::uint8_t type);
// Field lookup by name without regard to case; -228 (logged) and field count stored when none.
Status DBFindField(DataStruc& ds, const char* name, std::uint16_t& field);
// Resolves a table and finds a field by name (-221 for a null name, -228 when none).
Status named_field(FileHandle handle, const char* name, DataStruc*& ds, std::uint16_t& field);
// Typed records (DBGETRECORDTOBUFFER / DBPUTRECORDFROMBUFFER) to and from the record buffer.
Status get_typed_record(DataStruc& ds, std::uint8_t* typed);
Status put_typed_record(DataStruc& ds, const std::uint8_t* typed);
// Field descriptor accessors.
inline const FieldInfo& field_info(const DataStruc& ds, std::uint16_t field) { return ds.fields[field]; }
inline std::span<std::uint8_t> field_bytes(const DataStruc& ds, std::uint16_t field) {
  const FieldInfo& f = ds.fields[field];
  return {ds.record + f.offset, f.width};
}
// The decimal number at the start of a field's text (leading spaces skipped, reading stops at
// the first character that cannot belong to it); 0 when there is none. Any width, no locale, no
// allocation in the usual case.
double text_to_double(const std::uint8_t* p, std::size_t n);
// The value of a number field's text of `width` bytes with `decimals` decimals: text_to_double's
// result, the usual right-aligned layout read in one pass.
double field_number(const std::uint8_t* p, std::size_t width, unsigned decimals);
// True when the field has width >= 1 and only spaces.
bool field_blank(const DataStruc& ds, std::uint16_t field);
// The binary type codes 1, 2, 3, 4, 11 and 13.
constexpr bool is_binary_type(std::uint8_t t) { return t == 1 || t == 2 || t == 3 || t == 4 || t == 11 || t == 13; }
// The bytes a value of a binary type occupies (0 for the other types).
constexpr std::size_t binary_value_size(std::uint8_t t) {
  switch (t) {
    case 1: case 2: return 2;
    case 3: case 4: case 11: return 4;
    case 13: return 8;
    default: return 0;
  }
}
// Size of a field's slot in the typed record.
std::size_t typed_slot_size(const FieldInfo& f);

// ---- locking (dlock) ----------------------------------------------------------------------------

// The internal lock routines act whether or not the table is shared.
Status DBLockFile(DataStruc& ds);
Status DBLockHeader(DataStruc& ds);
Status DBLockRecord(DataStruc& ds, std::uint32_t number);
Status DBUnLockRecord(DataStruc& ds, std::uint32_t number);
Status DBUnLockHeader(DataStruc& ds);
// The header unlock without writing pending changes first (for the flush's own header lock).
Status release_header_lock(DataStruc& ds);
Status DBUnLockAll(DataStruc& ds);
bool DBIsRecordLocked(const DataStruc& ds, std::uint32_t number);
// DBLockRange: the byte range of a lock by the table's type; selector 1 record, 2 header, 4 file.
void DBLockRange(const DataStruc& ds, std::uint16_t selector, std::uint32_t number,
                 std::uint32_t& offset, std::uint32_t& length);

// ---- dialect rules (dtypes) -----------------------------------------------------------------------
struct TypeRules {
  std::uint16_t max_fields;
  std::uint16_t max_char_width;
  std::uint16_t max_record_length;
  bool float_allowed;
  std::uint8_t max_numeric_width;
  bool decimals_capped;  // decimals <= 15
};
const TypeRules& type_rules(std::uint8_t table_type);  // 0..9 (0 is 1)
bool version_accepted(std::uint8_t table_type, std::uint8_t version);

// ---- dialects beyond the ten types (ddialect) -----------------------------------------------------
namespace dialect {
constexpr std::uint8_t kNone = 0;
constexpr std::uint8_t kFoxBase = 1;       // version 0x02
constexpr std::uint8_t kVisualFoxPro = 2;  // 0x30, 0x31, 0x32
constexpr std::uint8_t kDBase7 = 3;        // 0x04, 0x8C
}  // namespace dialect
// The dialect a version byte names (kNone for the ten types' versions and unknown bytes).
std::uint8_t dialect_of_version(std::uint8_t version);
// Reads and checks the descriptors of a dialect table (ds.header read, ds.dialect set) and fills
// ds.fields; the table becomes read-only. -219 / -228 / -229 / -231 / -232 on damage.
Status open_dialect(DataStruc& ds, std::uint32_t file_length);

// Today's date for headers.
void today(std::uint16_t& year, std::uint8_t& month, std::uint8_t& day);

}  // namespace reclib
