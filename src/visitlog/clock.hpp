// The system clock as the program sees it (local time, like the DOS clock it replaces) and the
// clock-seeded generator that picks the screens' colours.
#pragma once

#include <cstdint>
#include <ctime>
#include <random>
#include <string>

namespace visitlog {

struct Date {
  int year = 0;   // four digits
  int month = 0;  // 1..12
  int day = 0;    // 1..31

  friend bool operator==(const Date&, const Date&) = default;
};

struct Moment {
  Date date;
  int hour = 0;     // 0..23
  int minute = 0;   // 0..59
  int weekday = 0;  // 0 Sunday .. 6 Saturday
};

// Local calendar date and time of a time_t.
Moment local_moment(std::time_t t);

// One reading of the system clock; a run takes one reading so that every rule sees the same instant.
Moment now();

// The calendar day before `d`.
Date previous_day(const Date& d);

// "MM/DD/YYYY".
std::string format_date(const Date& d);

// Days in `month` (1..12) as the monthly graph counts them: February always has 28.
int graph_month_length(int month);

// Picks frame colours uniformly from 1..9. Seeded once from the clock; its state is the only thing
// a run keeps between two screens, so it is an object owned by the run rather than a global.
class ColourPicker {
 public:
  ColourPicker();                            // seeded from the clock
  explicit ColourPicker(std::uint64_t seed);  // fixed seed (tests)
  int next_frame();

 private:
  std::mt19937_64 engine_;
};

}  // namespace visitlog
