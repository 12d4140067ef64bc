// Field addressing: DBVerifyField, lookup by name, blank tests, field numbers and names.
#include <cstring>
#include <strings.h>

#include "tables/table.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "dfield";
}  // namespace

// Field numbers are zero-based: a table of five fields accepts 0 to 4. The handle is resolved
// first because the limit comes from the table it yields.
Status DBVerifyField(FileHandle handle, std::uint16_t field, DataStruc*& out) {
  Status st = DBLockDataStruc(handle, out);
  if (st < 0) return st;
  if (field >= out->field_count()) return RL_FAIL(code::kFieldCount);
  return 0;
}

Status DBFindField(DataStruc& ds, const char* name, std::uint16_t& field) {
  if (!name) return RL_FAIL(code::kNullPointer);
  for (std::uint16_t i = 0; i < ds.field_count(); ++i) {
    // Case is ignored, but the comparison includes the terminator, so "CUST" does not match a
    // field "CUSTNO". With duplicate names the lowest field number wins.
    if (strncasecmp(ds.fields[i].name, name, sizeof ds.fields[i].name) == 0) {
      field = i;
      return 0;
    }
  }
  // A miss leaves the field count here, a number DBVerifyField refuses. DBGETFIELDNUMBER passes
  // the host's own variable, so the host sees that value along with the error.
  field = ds.field_count();
  return RL_FAIL(code::kFieldName);
}

bool field_blank(const DataStruc& ds, std::uint16_t field) {
  const FieldInfo& f = ds.fields[field];
  // Without this test the loop would run zero times and report a field of no bytes as blank.
  if (f.width == 0) return false;
  const std::uint8_t* p = ds.record + f.offset;
  for (std::uint16_t i = 0; i < f.width; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// Bytes a value takes in the form DBGetFieldData delivers: text of width 20 needs 21 with its
// terminator, a date up to ten characters plus one, a number a double, a memo a 32-bit block
// number.
std::size_t typed_slot_size(const FieldInfo& f) {
  switch (f.type) {
    case ftype::kChar: return std::size_t{f.width} + 1;
    case ftype::kDate: return 11;
    case ftype::kNumeric:
    case ftype::kFloat: return 8;
    case ftype::kMemo: return 4;
    case ftype::kLogical: return 1;
    default: return f.width;
  }
}

// Resolves a table and a field given by name.
Status named_field(FileHandle handle, const char* name, DataStruc*& ds, std::uint16_t& field) {
  if (!name) {
    DBLoadTask();
    return RL_FAIL(code::kNullPointer);
  }
  Status st = DBLockDataStruc(handle, ds);
  if (st < 0) return st;
  return DBFindField(*ds, name, field);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBISFIELDBLANK(DBFileHandle handle, uint16_t field) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    Status st = DBVerifyField(handle, field, ds);
    if (st < 0) return st;
    // Success has two values here, 1 for blank and 0 for filled; only a negative result is an
    // error.
    return set_code(field_blank(*ds, field) ? 1 : 0);
  });
}

RECLIB_EXPORT int16_t DBISNAMEDBLANK(DBFileHandle handle, const char* name) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    std::uint16_t field = 0;
    Status st = named_field(handle, name, ds, field);
    if (st < 0) return st;
    return set_code(field_blank(*ds, field) ? 1 : 0);
  });
}

RECLIB_EXPORT int16_t DBGETFIELDNUMBER(DBFileHandle handle, uint16_t* field, const char* name) {
  return guarded(kModule, [&]() -> Status {
    if (!field || !name) {
      DBLoadTask();
      return RL_FAIL(code::kNullPointer);
    }
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(handle, ds);
    if (st < 0) return st;
    st = DBFindField(*ds, name, *field);
    return st < 0 ? st : set_code(0);
  });
}

RECLIB_EXPORT int16_t DBGETFIELDNAME(DBFileHandle handle, char* name, uint16_t field) {
  return guarded(kModule, [&]() -> Status {
    if (!name) {
      DBLoadTask();
      return RL_FAIL(code::kNullPointer);
    }
    DataStruc* ds = nullptr;
    Status st = DBVerifyField(handle, field, ds);
    if (st < 0) return st;
    // Copies the whole name array however short the name is, so the host's buffer must be that
    // large.
    std::memcpy(name, ds->fields[field].name, sizeof ds->fields[field].name);
    return set_code(0);
  });
}
