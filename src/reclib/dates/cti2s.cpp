// Times of day to time texts.
#include "dates/dates.hpp"
#include "reclib/dates.h"

namespace {
// Checks and formats an hour, minute and second as text in a chosen style, copying it to the host
// only on success.
constexpr const char kModule[] = "cti2s";
}  // namespace

using namespace reclib;

RECLIB_EXPORT int16_t DBTIME3TOSTR(char* text, int16_t style, int16_t hour, int16_t minute,
                                   int16_t second) {
  return guarded(kModule, [&]() -> Status {
    if (!text) return RL_FAIL(code::kNullPointer);
    cal::TimeText out;
    // An invalid time is reported as such; whatever else format_time refuses counts as a wrong
    // style.
    switch (cal::format_time(style, {hour, minute, second}, out)) {
      case cal::Outcome::kOk: break;
      case cal::Outcome::kBadTime: return RL_FAIL(code::kInvalidTime);
      default: return RL_FAIL(code::kInvalidCommand);
    }
    copy_name(text, out.view());
    return set_code(0);
  });
}
