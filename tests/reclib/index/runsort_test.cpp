// The run sort of the index builds: every record comes back once, in byte order, whether it fits
// one buffer or spills runs; records that arrive in order pass through without sort or merge.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "index/runsort.hpp"
#include "reclib/common/testutil.hpp"

namespace {

using reclib::index::RunSorter;

struct Case {
  const char* name;
  int records;
  int per_buffer;
  int disorder_at;  // first record out of order, -1 for none
  bool passes_through;
  std::size_t size = 12;  // bytes per record: shorter than, or ending beyond, the 8-byte sort prefix
};

// The value big-endian in the first 4 bytes, the tag big-endian in the last ones (at most 4),
// zeros between: records of equal values differ only past the prefix when the size exceeds 8.
std::string record(std::uint32_t v, std::uint32_t tag, std::size_t size) {
  std::string r(size, '\0');
  for (std::size_t b = 0; b < 4; ++b) r[b] = static_cast<char>(v >> (24 - 8 * b));
  for (std::size_t b = 0; b < std::min<std::size_t>(4, size - 4); ++b)
    r[size - 1 - b] = static_cast<char>(tag >> (8 * b));
  return r;
}

class RunSort : public ::testing::TestWithParam<Case> {};

TEST_P(RunSort, GivesEveryRecordBackInOrder) {
  const Case& c = GetParam();
  testutil::TempDir dir;
  std::string path = dir.file("STKS0.TMP");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  std::vector<std::string> in;
  std::mt19937 rng(5);
  for (int i = 0; i < c.records; ++i) {
    // Equal keys (v) come with rising tags, so the byte order of whole records is the input order.
    std::uint32_t v = c.disorder_at >= 0 && i >= c.disorder_at ? static_cast<std::uint32_t>(rng() % 1000) : i / 3u;
    in.push_back(record(v, static_cast<std::uint32_t>(i), c.size));
  }
  RunSorter sorter("test", fd, c.size, c.size * static_cast<std::size_t>(c.per_buffer));
  for (const std::string& r : in) {
    std::uint8_t* slot = nullptr;
    ASSERT_EQ(sorter.next_slot(slot), 0);
    std::memcpy(slot, r.data(), c.size);
  }
  std::vector<std::string> out;
  ASSERT_EQ(sorter.finish([&](const std::uint8_t* r) -> reclib::Status {
    out.emplace_back(reinterpret_cast<const char*>(r), c.size);
    return 0;
  }),
            0);
  std::vector<std::string> want = in;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(out, want);
  EXPECT_EQ(sorter.in_order(), c.passes_through);
  EXPECT_EQ(sorter.runs_written() > 0, c.records > c.per_buffer);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunSort,
    ::testing::Values(Case{"one_buffer_in_order", 50, 64, -1, true}, Case{"one_buffer_shuffled", 50, 64, 0, false},
                      Case{"runs_in_order", 1000, 64, -1, true}, Case{"runs_shuffled", 1000, 64, 0, false},
                      // In order for several runs, then not: the unsorted runs already written are
                      // sorted ones, and the merge takes over.
                      Case{"order_breaks_late", 1000, 64, 900, false},
                      Case{"order_breaks_in_last_buffer", 1000, 64, 990, false},
                      Case{"one_record_per_buffer", 40, 1, -1, true},
                      Case{"short_records_shuffled", 1000, 64, 0, false, 6},
                      Case{"short_records_in_one_buffer", 50, 64, 0, false, 6},
                      Case{"long_records_shuffled", 1000, 64, 0, false, 24},
                      Case{"long_records_break_late", 1000, 64, 900, false, 24},
                      Case{"long_records_in_one_buffer", 50, 64, 0, false, 24},
                      // More runs than records per buffer: each run gets a window of one record.
                      Case{"more_runs_than_buffer_records", 300, 4, 0, false, 24},
                      // Buffers large enough for the radix sort, equal prefixes among them.
                      Case{"radix_one_buffer", 20000, 32768, 0, false},
                      Case{"radix_runs", 20000, 8192, 0, false},
                      Case{"radix_runs_break_late", 20000, 8192, 15000, false, 24},
                      Case{"radix_short_records", 20000, 8192, 0, false, 6},
                      Case{"radix_long_records_in_order", 20000, 8192, -1, true, 24}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
