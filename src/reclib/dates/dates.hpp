// Internal routines of the date and time exports, shared by their modules. Each logs its own
// failures (under its own module), so a caller hands a failure on without logging it again.
#pragma once

#include <cstring>
#include <string_view>

#include "dates/calendar.hpp"
#include "frame/frame.hpp"

namespace reclib {

// Parses a date text (null text: -221); on success the task's code is 0, on an empty text 202
// with `out` 0, 0, 0. Logs under "cds2i".
Status DBStrDateTo3(const char* text, int style, cal::Date& out);

// Parses a time text (null text: -221); logs under "cts2i".
Status DBStrTimeTo3(const char* text, int style, cal::Time& out);

// Copies a name with its terminator into the host's buffer.
inline void copy_name(char* out, std::string_view name) {
  if (!name.empty()) std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
}

}  // namespace reclib
