// Fuzz target: a table from bytes. The first input byte picks the table type and open options
// (bit 0x80: the dialects beyond the ten types);
// the rest is the DBF file. The target opens it, reads every record (up to a bound) and every
// field in every form, then changes a record, appends one and packs the table.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "reclib.h"
#include "memory_files.hpp"
#include "scratch_dir.hpp"

namespace {

const std::string& directory() { return fuzzscratch::scratch_dir("reclib-table-fuzz"); }

size_t typed_size(const DBFIELDDESC& f) {
  switch (f.type & 0xFF) {
    case 'C': return size_t{f.width} + 1;
    case 'D': return 11;
    case 'N': case 'F': return 8;
    case 'M': return 4;
    case 'L': return 1;
    default: return f.width;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = DBINITIALIZE(20, 0) == 0;
  if (!registered) std::abort();
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const std::string path = directory() + "/FUZZ.DBF";
  fuzzfiles::put(path, data + 1, size - 1);
  fuzzfiles::remove(directory() + "/FUZZ.BAK");

  uint16_t options = selector % 10;
  if (selector & 0x10) options |= DB_OPEN_SHARED;
  if (selector & 0x20) options |= DB_OPEN_WRITETHROUGH;
  if (selector & 0x40) options |= DB_OPEN_MULTILOCK;
  if (selector & 0x80) options |= DB_OPEN_DIALECTS;  // FoxBase, Visual FoxPro, dBASE 7 headers
  DBFileHandle h = -1;
  if (DBOPENFILE(&h, path.c_str(), options) < 0) return 0;

  DBRECORDINFO info{};
  DBGETRECORDINFO(h, &info);
  std::vector<DBFIELDDESC> fields(info.field_count);
  uint16_t widest = 0;
  DBGETFILEDESCRIPTION(h, &widest, fields.data());
  size_t typed_total = 1;
  for (const DBFIELDDESC& f : fields) typed_total += typed_size(f);
  std::vector<uint8_t> typed(typed_total + 16);
  std::vector<char> value(size_t{widest} + 32);

  uint32_t count = 0;
  DBGETRECORDCOUNT(h, &count);
  const uint32_t last = count < 300 ? count : 300;
  for (uint32_t r = 1; r <= last + 1; ++r) {
    if (DBGETRECORDTOBUFFER(h, typed.data(), r) < 0) continue;
    for (uint16_t i = 0; i < info.field_count; ++i) {
      DBGETFIELDDATA(h, i, value.data());
      DBGETSTRFIELD(h, i, value.data());
      DBISFIELDBLANK(h, i);
    }
    DBISRECORDDELETED(h);
  }
  if (count > 0 && DBGETRECORD(h, 1) >= 0) {
    // Writes the typed record back, rewrites and appends.
    DBGETRECORDTOBUFFER(h, typed.data(), 1);
    uint32_t r = 1;
    DBPUTRECORDFROMBUFFER(h, typed.data(), &r, DB_PUT_REWRITE);
    DBMARKRECORDINACTIVE(h, 1);
    DBLOCKHEADER(h);
    DBPUTRECORD(h, &r, DB_PUT_APPEND);
    DBLOCKINFO* locks = nullptr;
    uint16_t n = 0;
    if (DBGETLOCKINFO(h, &locks, &n) == 0 && locks) DBFREEMEMORY(locks);
    DBUNLOCKALL(h);
    if (count < 2000) DBPACKFILE(&h);
  }
  DBCLOSEFILE(h);
  return 0;
}
