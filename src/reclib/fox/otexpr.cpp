// DBFPGETINDEXKEYEXPR: a tag's whole key expression with its terminator.
#include "fox/fox.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Copies a tag's key expression to the caller, as it was stored on opening: upper-cased and
// without blanks. The file variant reads tag 0.
constexpr const char kModule[] = "otexpr";
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

namespace {
Status get_expr(std::uint32_t tag_handle, char* buffer) {
  if (!buffer) return RL_FAIL(code::kNullPointer);
  FoxFile* f = nullptr;
  FoxTag* t = nullptr;
  Status st = DBfpLockIndexStruc(kModule, tag_handle, f, t);
  if (st < 0) return st;
  // No buffer size is passed, so the caller must provide the room: an expression accepted by
  // read_expression has at most 219 characters, 220 bytes with its NUL.
  std::memcpy(buffer, t->expression.c_str(), t->expression.size() + 1);
  return set_code(0);
}
}  // namespace

RECLIB_EXPORT int16_t DBFPGETINDEXKEYEXPR(DBTagHandle tag, char* buffer) {
  return guarded(kModule, [&]() -> Status { return get_expr(tag, buffer); });
}

RECLIB_EXPORT int16_t DBFBGETINDEXKEYEXPR(DBFileHandle handle, char* buffer) {
  return guarded(kModule, [&]() -> Status { return get_expr(make_tag_handle(handle, 0), buffer); });
}
