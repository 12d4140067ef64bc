// Fuzz target of the key-expression evaluator: the input is an expression, evaluated through
// DBEVALUATESTR (NUL-terminated copy) and through the internal DBEvaluateStr (raw bytes) against
// a small fixed table, with two host functions registered. Every success must hand back a block
// of the reported form; every failure must leave none (the sanitizers see leaks and overruns).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "expr/eval.hpp"
#include "frame/frame.hpp"
#include "reclib.h"
#include "scratch_dir.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}


// UPPER(s)
int16_t upper(EvalTerm* t) {
  int16_t st = DBPROCESSTABLE();
  if (st < 0) return st;
  if (t->type != 'C') return -207;
  for (char* p = static_cast<char*>(t->value); *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  if (*t->cursor == ')') t->cursor++;
  return 0;
}

// PAD(s,n): n copies of the first character (reads a numeric argument).
int16_t pad(EvalTerm* t) {
  int16_t st = DBPROCESSTABLE();
  if (st < 0) return st;
  if (t->type != 'C') return -207;
  int16_t n = 0;
  st = DBGETVALUE(&n);
  if (st < 0) return st;
  if (*t->cursor == ')') t->cursor++;
  const std::size_t count = n < 0 ? 0 : static_cast<std::size_t>(n % 300);
  void* block = nullptr;
  if (DBALLOCATEMEMORY(&block, static_cast<uint32_t>(count + 1)) != 0) return -203;
  std::memset(block, static_cast<const char*>(t->value)[0] ? static_cast<const char*>(t->value)[0] : '.', count);
  DBFREEMEMORY(t->value);
  t->value = block;
  t->length = static_cast<uint16_t>(count + 1);
  return 0;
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
  const std::string& dir = fuzzscratch::scratch_dir("reclib-fuzz-expr");
  if (DBINITIALIZE(20, 1) != 0) std::abort();
  DBFIELDDESC fields[] = {field("NAME", 'C', 10), field("CITY", 'C', 10), field("AMOUNT", 'N', 10, 2),
                          field("RATE", 'F', 8, 2),  field("BIRTH", 'D', 8), field("NODATE", 'D', 8),
                          field("ACTIVE", 'L', 1), field("WIDE", 'C', 254)};
  const std::string path = dir + "/FUZZ.DBF";
  if (DBCREATEFILE(path.c_str(), 8, fields, 2) != 0) std::abort();
  DBFileHandle h = -1;
  if (DBOPENFILE(&h, path.c_str(), 2) != 0) std::abort();
  DBCLEARBUFFER(h);
  DBPUTNAMEDSTR(h, "NAME", "smith");
  DBPUTNAMEDSTR(h, "CITY", "BONN");
  DBPUTNAMEDSTR(h, "AMOUNT", "12.50");
  DBPUTNAMEDSTR(h, "RATE", "-1.25");
  DBPUTNAMEDSTR(h, "BIRTH", "19920301");
  DBPUTNAMEDSTR(h, "ACTIVE", "T");
  DBPUTNAMEDSTR(h, "WIDE", std::string(254, 'W').c_str());
  uint32_t record = 0;
  if (DBPUTRECORD(h, &record, DB_PUT_APPEND) != 0) std::abort();
  char u[] = "UPPER(";
  char p[] = "PAD(";
  DBADDPARSEENTRY(u, upper);
  DBADDPARSEENTRY(p, pad);
  return h;
}

void check_result(int16_t st, const EvalResult& r) {
  if (st < 0) {
    check(r.value == nullptr);
    return;
  }
  check(r.value != nullptr);
  switch (r.type) {
    case 'C':
    case DB_TYPE_NONE:
      check(std::strlen(static_cast<const char*>(r.value)) == r.length);
      break;
    case 'D':
      check(r.length <= 10 && std::strlen(static_cast<const char*>(r.value)) == r.length);
      break;
    case 'N':
    case 'F':
      check(r.length == 8);
      break;
    case 'L':
      check(r.length == 1);
      break;
    default:
      check(false);
  }
  DBFREEMEMORY(r.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const DBFileHandle table = setup();
  const char* bytes = reinterpret_cast<const char*>(data);

  // The host's form: NUL-terminated, normalized in place.
  std::vector<char> text(bytes, bytes + size);
  text.push_back('\0');
  EvalResult r{};
  check_result(DBEVALUATESTR(table, text.data(), &r), r);

  // The index families' form: the raw bytes, not terminated.
  {
    reclib::LibraryLock lock;
    EvalResult raw{};
    const int16_t st = reclib::DBEvaluateStr(table, std::string_view(bytes, size), raw);
    check_result(st, raw);
  }
  return 0;
}
