// The task's default date style.
#include "dates/dates.hpp"
#include "reclib/dates.h"

namespace {
constexpr const char kModule[] = "cdstyle";
}  // namespace

using namespace reclib;

RECLIB_EXPORT int16_t DBSETDEFAULTDATESTYLE(int16_t style) {
  return guarded(kModule, [&]() -> Status {
    // A wrong style is refused silently and leaves the default as it was.
    if (!cal::is_valid_style(style)) return quiet(code::kInvalidCommand);
    Task* t = find_task();
    if (!t) return quiet(code::kTaskLookup);
    t->date_style = static_cast<std::uint16_t>(style);
    // Like the other settings calls, this leaves the task's code as it was.
    return t->error;
  });
}

RECLIB_EXPORT int16_t DBGETDEFAULTDATESTYLE(int16_t* style, char* name) {
  return guarded(kModule, [&]() -> Status {
    if (!style || !name) return quiet(code::kNullPointer);
    Task* t = find_task();
    if (!t) return quiet(code::kTaskLookup);
    *style = static_cast<int16_t>(t->date_style);
    copy_name(name, cal::style_name(t->date_style));
    return set_code(0);
  });
}
