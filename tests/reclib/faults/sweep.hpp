// The I/O-error sweep: a scenario runs once to count its file calls, then once per call N with a
// fault at N. Every run must end with a documented code (or succeed only when the fault was one
// the layer absorbs), and the files reopened without faults must keep every promise the scenario
// had been given before the fault: what a flush (or a completed call) reported as written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "platform/testing/faults.hpp"
#include "reclib/common/testutil.hpp"
#include "reclib.h"

namespace faulttest {

using platform::testing::Call;
using platform::testing::Fault;
using platform::testing::FaultInjector;

// Returns from the scenario's work with the first failing status.
#define FT_STEP(call)                        \
  do {                                       \
    if (const int16_t s_ = (call); s_ < 0) { \
      return s_;                             \
    }                                        \
  } while (0)

class Scenario {
 public:
  virtual ~Scenario() = default;
  // Makes the files the work starts from (no faults).
  virtual void prepare(const std::string& dir) = 0;
  // The work: the first failing status or 0. `level` counts the promises given so far.
  virtual int16_t act(const std::string& dir, int& level) = 0;
  // After a reopen without faults: empty when every promise up to `level` is kept, else what is
  // wrong. `finished` tells that the work reported success throughout; `thorough` asks for the
  // slower outside checks too (the run without faults has them).
  virtual std::string verify(const std::string& dir, int level, bool finished, bool thorough) = 0;
};

// The codes an I/O failure may end in: read, write, seek, close, flush and lock failures, a work
// file that cannot be made, and the system errors passed through (write and read fault, general
// failure, sharing and lock violation).
inline bool documented_io_code(int16_t st) {
  static const std::set<int> codes{-201, -202, -204, -211, -213, -237, -238, -240, -246, -247,
                                   -16384 + 29, -16384 + 30, -16384 + 31, -16384 + 32, -16384 + 33};
  return codes.count(st) != 0;
}

// Files left in the directory whose names are not in `expected` (work files of a failed call).
inline std::set<std::string> stray_files(const std::string& dir, const std::set<std::string>& expected) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (!expected.count(n)) out.insert(n);
  }
  return out;
}

struct Outcome {
  int16_t status = 0;
  int level = 0;
  std::int64_t fired = 0;
  std::string problem;
};

// One run of `make()`'s scenario in a fresh directory with the fault armed at call `nth` (0: none).
template <typename Make>
Outcome run_once(Make make, Call call, std::int64_t nth, Fault fault, bool sticky, std::int64_t* calls = nullptr) {
  testutil::TempDir dir;
  auto sc = make();
  Outcome o;
  {
    testutil::Task task;
    sc->prepare(dir.path().string());
  }
  {
    FaultInjector inject;
    {
      testutil::Task task;
      inject.reset_counts();
      if (nth > 0) inject.arm(call, nth, fault, sticky);
      o.status = sc->act(dir.path().string(), o.level);
      if (calls) *calls = inject.count(call);
      // Handles a failed run left open are closed by the task's end, still under the fault.
    }
    o.fired = inject.fired();
  }
  testutil::Task task;
  o.problem = sc->verify(dir.path().string(), o.level, o.status >= 0, nth == 0);
  return o;
}

// The sweep: every call of kind `call` in turn fails with `fault` (from there on when `sticky`).
template <typename Make>
void sweep(Make make, Call call, Fault fault, bool sticky) {
  std::int64_t total = 0;
  Outcome clean = run_once(make, call, 0, fault, false, &total);
  ASSERT_GE(clean.status, 0) << "the scenario fails without any fault";
  ASSERT_EQ(clean.problem, "") << "the scenario's own check fails without any fault";
  ASSERT_GT(total, 0);
  const bool absorbed = fault == Fault::Eintr || fault == Fault::Short;
  int failures = 0;
  for (std::int64_t n = 1; n <= total; ++n) {
    Outcome o = run_once(make, call, n, fault, sticky);
    SCOPED_TRACE(std::string(platform::testing::fault_name(fault)) + (sticky ? " from" : " at") + " " +
                 platform::testing::call_name(call) + " call " + std::to_string(n) + " of " + std::to_string(total));
    // A full disk spares the writes that need no new space.
    if (fault != Fault::Enospc) {
      ASSERT_GT(o.fired, 0) << "the fault never fired";
    }
    if (absorbed) {
      EXPECT_EQ(o.status, clean.status) << "an interrupted or short transfer surfaced";
      EXPECT_EQ(o.level, clean.level);
    } else if (o.fired == 0) {
      EXPECT_EQ(o.status, clean.status);
    } else if (o.status < 0) {
      ++failures;
      EXPECT_TRUE(documented_io_code(o.status)) << "status " << o.status;
    }
    EXPECT_EQ(o.problem, "") << "status " << o.status << ", " << o.level << " promises";
    if (::testing::Test::HasFailure()) return;  // the first finding says enough
  }
  if (!absorbed) {
    EXPECT_GT(failures, 0) << "no fault ever surfaced";
  }
}

}  // namespace faulttest
