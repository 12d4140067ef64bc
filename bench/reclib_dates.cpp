// Date and time conversions: the calendar core alone and through the exports (which add the
// library lock and the task's error code).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "dates/calendar.hpp"
#include "reclib.h"

namespace {

using namespace reclib::cal;

void BM_CoreDayNumberToDate(benchmark::State& state) {
  std::int32_t n = 1;
  for (auto _ : state) {
    Date d;
    benchmark::DoNotOptimize(date_of_day_number(n, d));
    benchmark::DoNotOptimize(d);
    // Moves to a distant day each time, so the loop does not repeat one input: 1 is followed by
    // 7920. The remainder keeps n from growing without end.
    n = n % kMaxDayNumber + 7919;
  }
}
BENCHMARK(BM_CoreDayNumberToDate);

void BM_CoreParseDate(benchmark::State& state) {
  const int style = static_cast<int>(state.range(0));
  DateText t;
  // The text is made once, outside the timing, in the same style the loop parses, so each Arg
  // measures parsing alone on input of its own format.
  format_date(style, {1992, 3, 1}, t);
  for (auto _ : state) {
    Date d;
    benchmark::DoNotOptimize(parse_date(t.view(), style, d));
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_CoreParseDate)->Arg(1)->Arg(3)->Arg(4)->Arg(15);

void BM_CoreFormatDate(benchmark::State& state) {
  for (auto _ : state) {
    DateText t;
    benchmark::DoNotOptimize(format_date(9, {1992, 3, 1}, t));
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_CoreFormatDate);

void BM_ExportStrDateToLong(benchmark::State& state) {
  // The session is opened and closed outside the loop, so only the conversion call is timed.
  DBINITIALIZE(20, 0);
  for (auto _ : state) {
    std::int32_t n;
    benchmark::DoNotOptimize(DBSTRDATETOLONG(&n, "03/01/92", 1));
    benchmark::DoNotOptimize(n);
  }
  DBTERMINATE();
}
BENCHMARK(BM_ExportStrDateToLong);

void BM_ExportLongDateToStr(benchmark::State& state) {
  DBINITIALIZE(20, 0);
  char text[DB_DATE_TEXT_SIZE];
  std::int32_t n = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DBLONGDATETOSTR(text, 2, n));
    benchmark::DoNotOptimize(text);
    // The same sequence of day numbers as in BM_CoreDayNumberToDate, but here each one also
    // becomes text, so the difference between the two is more than the cost of the export.
    n = n % kMaxDayNumber + 7919;
  }
  DBTERMINATE();
}
BENCHMARK(BM_ExportLongDateToStr);

void BM_ExportStrTimeTo3(benchmark::State& state) {
  DBINITIALIZE(20, 0);
  for (auto _ : state) {
    std::int16_t h, m, s;
    benchmark::DoNotOptimize(DBSTRTIMETO3(&h, &m, &s, "09:05:07", 1));
  }
  DBTERMINATE();
}
BENCHMARK(BM_ExportStrTimeTo3);

}  // namespace

BENCHMARK_MAIN();
