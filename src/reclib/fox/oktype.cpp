// DBFPSETDEFAULTKEYTYPE: a tag's key type and pad character (the file does not record them).
#include <cctype>

#include "fox/fox.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
constexpr const char kModule[] = "oktype";
}  // namespace

Status set_key_type(const char* module, FoxTag& t, std::uint16_t letter) {
  const int c = letter <= 0xFF ? std::toupper(letter) : 0;
  if (c != 'C' && c != 'D' && c != 'L' && c != 'N') return fail(module, __LINE__, code::kKeyType);
  // The tag directory's keys are the tag names: any other type would compare them as numbers.
  if (t.directory() && c != 'C') return fail(module, __LINE__, code::kKeyType);
  t.key_type = static_cast<std::uint8_t>(c);
  t.pad = c == 'C' ? ' ' : 0;
  return 0;
}

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

namespace {
Status set_type(std::uint32_t tag_handle, std::uint16_t letter) {
  FoxFile* f = nullptr;
  FoxTag* t = nullptr;
  Status st = DBfpLockIndexStruc(kModule, tag_handle, f, t);
  if (st < 0) return st;
  st = set_key_type(kModule, *t, letter);
  return st < 0 ? st : set_code(0);
}
}  // namespace

RECLIB_EXPORT int16_t DBFPSETDEFAULTKEYTYPE(DBTagHandle tag, uint16_t key_type) {
  return guarded(kModule, [&]() -> Status { return set_type(tag, key_type); });
}

RECLIB_EXPORT int16_t DBFBSETDEFAULTKEYTYPE(DBFileHandle handle, uint16_t key_type) {
  return guarded(kModule, [&]() -> Status { return set_type(make_tag_handle(handle, 0), key_type); });
}
