/*
 * Reads the system clock as local calendar values, steps and formats dates, and picks random frame
 * colours. now() goes through local_moment(), and a ColourPicker draws from the engine seeded when
 * it was built.
 */
#include "clock.hpp"

#include <array>
#include <cstdio>

namespace visitlog {

Moment local_moment(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  Moment m;
  m.date = Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  m.hour = tm.tm_hour;
  m.minute = tm.tm_min;
  m.weekday = tm.tm_wday;
  return m;
}

Moment now() { return local_moment(std::time(nullptr)); }

// March 1, 2024 is passed on as day 0 of March and comes back as February 29, 2024.
Date previous_day(const Date& d) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day - 1;  // mktime normalises day 0 into the previous month
  tm.tm_hour = 12;         // midday keeps daylight-saving shifts off the date
  tm.tm_isdst = -1;
  std::mktime(&tm);
  return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string format_date(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.month, d.day, d.year);
  return buf;
}

// February counts 28 days in leap years too; a month outside 1..12 counts 31.
int graph_month_length(int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  return kDays[static_cast<std::size_t>(month - 1)];
}

namespace {
std::uint64_t clock_seed() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The nanoseconds vary the seed between runs started within the same second.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000007ULL ^ static_cast<std::uint64_t>(ts.tv_nsec);
}
}  // namespace

ColourPicker::ColourPicker() : engine_(clock_seed()) {}
ColourPicker::ColourPicker(std::uint64_t seed) : engine_(seed) {}

int ColourPicker::next_frame() {
  std::uniform_int_distribution<int> pick(1, 9);
  return pick(engine_);
}

}  // namespace visitlog
