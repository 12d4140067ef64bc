// A DBT memo file opened read-only and exclusive is read through a read-ahead window: every memo,
// in any order, of any length, reads exactly as through a writable handle; a shared read-only
// handle sees memos another handle appends.
#include <algorithm>
#include <random>

#include "memo_util.hpp"

namespace {

using namespace memotest;

struct LayoutCase {
  uint16_t type;  // 1 dBASE III, 2 dBASE IV
  uint16_t factor;
};

class ReadAhead : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ReadAhead, EveryMemoInAnyOrderAsWritten) {
  Env env;
  const auto c = GetParam();
  const std::string path = env.file("R.DBT");
  ASSERT_EQ(DBXBCREATEMEMO(path.c_str(), c.factor, c.type), 0);
  DBFileHandle w = -1;
  ASSERT_EQ(DBXBOPENMEMO(&w, path.c_str(), c.type), 0);
  std::mt19937 rng(7);
  std::vector<std::pair<uint32_t, std::string>> memos;
  for (int i = 0; i < 400; ++i) {
    // Mostly short texts; some spanning many blocks, some longer than half the window.
    std::size_t len = i % 50 == 7 ? 40000 + rng() % 20000 : i % 9 == 0 ? 600 + rng() % 3000 : 1 + rng() % 300;
    std::string text(len, ' ');
    for (auto& ch : text) ch = static_cast<char>('a' + rng() % 26);
    uint32_t block = 0;
    ASSERT_EQ(DBXBPUTMEMORECORD(w, &block, text.c_str(), 0), 0);
    memos.emplace_back(block, text);
  }
  ASSERT_EQ(DBXBCLOSEMEMO(w), 0);
  DBFileHandle r = -1;
  ASSERT_EQ(DBXBOPENMEMO(&r, path.c_str(), c.type | DB_OPEN_READONLY), 0);
  auto order = memos;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [block, text] : order) {
      char* out = nullptr;
      ASSERT_EQ(DBXBGETMEMORECORD(r, block, &out, 0), 0) << block;
      HostText own(out);
      ASSERT_EQ(std::string(out), text) << "block " << block << " pass " << pass;
    }
    std::shuffle(order.begin(), order.end(), rng);
  }
  // Beyond the end stays refused.
  char* out = nullptr;
  EXPECT_EQ(DBXBGETMEMORECORD(r, 0x7FFFFF, &out, 0), -204);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(DBXBCLOSEMEMO(r), 0);
}

TEST_P(ReadAhead, SharedReaderSeesAppendedMemos) {
  Env env;
  const auto c = GetParam();
  const std::string path = env.file("S.DBT");
  ASSERT_EQ(DBXBCREATEMEMO(path.c_str(), c.factor, c.type), 0);
  DBFileHandle w = -1, r = -1;
  ASSERT_EQ(DBXBOPENMEMO(&w, path.c_str(), c.type | DB_OPEN_SHARED), 0);
  ASSERT_EQ(DBXBOPENMEMO(&r, path.c_str(), c.type | DB_OPEN_SHARED | DB_OPEN_READONLY), 0);
  for (int i = 0; i < 20; ++i) {
    std::string text = "memo number " + std::to_string(i);
    uint32_t block = 0;
    ASSERT_EQ(DBXBLOCKMEMO(w), 0);
    ASSERT_EQ(DBXBPUTMEMORECORD(w, &block, text.c_str(), 0), 0);
    ASSERT_EQ(DBXBUNLOCKMEMO(w), 0);
    char* out = nullptr;
    ASSERT_EQ(DBXBGETMEMORECORD(r, block, &out, 0), 0) << i;
    HostText own(out);
    EXPECT_EQ(std::string(out), text);
  }
  EXPECT_EQ(DBXBCLOSEMEMO(r), 0);
  EXPECT_EQ(DBXBCLOSEMEMO(w), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReadAhead, ::testing::Values(LayoutCase{1, 1}, LayoutCase{2, 1}, LayoutCase{2, 4}),
                         [](const auto& info) {
                           return "type" + std::to_string(info.param.type) + "_factor" + std::to_string(info.param.factor);
                         });

}  // namespace
