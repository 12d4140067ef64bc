// The DOS date and time services: local time with hundredths of a second.
#include "platform/platform.hpp"

#include <ctime>

namespace platform {

LocalTime local_now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::time_t t = ts.tv_sec;
  struct tm tm {};
  ::localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                   tm.tm_sec, static_cast<int>(ts.tv_nsec / 10000000), tm.tm_wday};
}

}  // namespace platform
