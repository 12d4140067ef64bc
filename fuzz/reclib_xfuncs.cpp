// Fuzz target of the xBase function set (src/reclib/xfuncs): the input is an expression,
// evaluated through DBEVALUATESTR against a small fixed table with every function registered.
// Every success must hand back a block of the reported form; every failure must leave none (the
// sanitizers see leaks and overruns in the callbacks' argument handling).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reclib.h"
#include "scratch_dir.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

DBFIELDDESC field(const char* name, char type, uint16_t width, uint16_t decimals = 0) {
  DBFIELDDESC f{};
  std::strncpy(f.name, name, sizeof f.name - 1);
  f.type = static_cast<uint16_t>(type);
  f.width = width;
  f.decimals = decimals;
  return f;
}

DBFileHandle setup() {
  const std::string& dir = fuzzscratch::scratch_dir("reclib-fuzz-xfuncs");
  if (DBINITIALIZE(20, 1) != 0) std::abort();
  if (reclib_ext_register_functions() != 0) std::abort();
  DBFIELDDESC fields[] = {field("LAST", 'C', 10), field("FIRST", 'C', 10), field("AMOUNT", 'N', 10, 2),
                          field("BORN", 'D', 8),  field("NODATE", 'D', 8), field("OK", 'L', 1)};
  const std::string path = dir + "/FUZZ.DBF";
  if (DBCREATEFILE(path.c_str(), 6, fields, 1) != 0) std::abort();
  DBFileHandle h = -1;
  if (DBOPENFILE(&h, path.c_str(), 1) != 0) std::abort();
  DBCLEARBUFFER(h);
  DBPUTNAMEDSTR(h, "LAST", "smith");
  DBPUTNAMEDSTR(h, "FIRST", " Ann");
  DBPUTNAMEDSTR(h, "AMOUNT", "-12.50");
  DBPUTNAMEDSTR(h, "BORN", "19920301");
  DBPUTNAMEDSTR(h, "OK", "T");
  uint32_t record = 0;
  if (DBPUTRECORD(h, &record, DB_PUT_APPEND) != 0) std::abort();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const DBFileHandle table = setup();
  std::vector<char> text(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  text.push_back('\0');
  EvalResult r{};
  const int16_t st = DBEVALUATESTR(table, text.data(), &r);
  if (st < 0) {
    check(r.value == nullptr);
    return 0;
  }
  check(r.value != nullptr);
  switch (r.type) {
    case 'C':
    case DB_TYPE_NONE: check(std::strlen(static_cast<const char*>(r.value)) == r.length); break;
    case 'D': check(r.length <= 10 && std::strlen(static_cast<const char*>(r.value)) == r.length); break;
    case 'N':
    case 'F': check(r.length == 8); break;
    case 'L': check(r.length == 1); break;
    default: check(false);
  }
  DBFREEMEMORY(r.value);
  return 0;
}
