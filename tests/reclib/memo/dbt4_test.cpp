// DBT files in the dBASE IV layout: header, block headers, the free-run chain and its reuse.
#include <functional>
#include <map>
#include <random>

#include "reclib/memo/memo_util.hpp"

using namespace memotest;

namespace {

struct Dbt4 : ::testing::Test {
  Env env;
  std::string path = env.file("notes.dbt");
  DBFileHandle h = -1;
  void open(uint16_t factor) {
    ASSERT_EQ(DBXBCREATEMEMO(path.c_str(), factor, 2), 0);
    ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 2), 0);
  }
};

TEST_F(Dbt4, NewFileHeader) {
  open(2);
  std::string raw = read_file(path);
  ASSERT_EQ(raw.size(), 1025u);
  EXPECT_EQ(le32(raw, 0), 1u);
  EXPECT_EQ(le32(raw, 4), 0u);
  EXPECT_EQ(raw.substr(8, 8), std::string("NOTES\0\0\0", 8));
  EXPECT_EQ(raw[16], 0);
  EXPECT_EQ(raw[17], 0);
  EXPECT_EQ(raw[18], 2);
  EXPECT_EQ(raw[19], 1);
  EXPECT_EQ(static_cast<unsigned char>(raw[20]) | static_cast<unsigned char>(raw[21]) << 8, 1024);
  EXPECT_EQ(raw[1024], '\x1A');
  DBMEMOINFO info{};
  ASSERT_EQ(DBXBGETMEMOINFO(h, &info), 0);
  EXPECT_EQ(info.block_size, 1024);
  EXPECT_EQ(info.memo_type, 2);
}

TEST_F(Dbt4, LongBaseNameIsCutToEight) {
  std::string p = env.file("dir.x/averylongname.dbt");
  std::filesystem::create_directory(env.file("dir.x"));
  ASSERT_EQ(DBXBCREATEMEMO(p.c_str(), 1, 2), 0);
  EXPECT_EQ(read_file(p).substr(8, 9), std::string("AVERYLON\0", 9));
}

TEST_F(Dbt4, FreedBlocksAreReused) {
  open(2);
  int16_t st = 0;
  std::uint32_t a = put_dbt(h, std::string(100, 'a'), st);
  ASSERT_EQ(a, 1u);
  std::string raw = read_file(path);
  EXPECT_EQ(raw.substr(1024, 4), std::string("\xFF\xFF\x08\x00", 4));
  EXPECT_EQ(le32(raw, 1028), 108u);
  EXPECT_EQ(le32(raw, 0), 2u);
  // Too long for its block: written at the end, block 1 becomes the free chain's head.
  std::uint32_t b = put_dbt(h, std::string(2000, 'b'), st, a, 256);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(b, 2u);
  raw = read_file(path);
  EXPECT_EQ(raw.size(), 4u * 1024);
  EXPECT_EQ(le32(raw, 0), 1u);
  EXPECT_EQ(le32(raw, 1024), 4u);  // next run: the end of the used area
  EXPECT_EQ(le32(raw, 1028), 1u);  // one block
  // The next 100-character memo takes the freed block.
  std::uint32_t c = put_dbt(h, std::string(100, 'c'), st);
  EXPECT_EQ(c, 1u);
  EXPECT_EQ(le32(read_file(path), 0), 4u);
  EXPECT_EQ(get_dbt(h, b, st), std::string(2000, 'b'));
  EXPECT_EQ(get_dbt(h, c, st), std::string(100, 'c'));
}

TEST_F(Dbt4, ReplaceInPlaceKeepsTheBlock) {
  open(1);
  int16_t st = 0;
  std::uint32_t a = put_dbt(h, std::string(900, 'a'), st);  // 908 bytes: 2 blocks
  std::uint32_t b = put_dbt(h, "after", st);
  EXPECT_EQ(put_dbt(h, std::string(1016, 'z'), st, a, 256), a);  // exactly 2 blocks
  EXPECT_EQ(get_dbt(h, a, st), std::string(1016, 'z'));
  EXPECT_EQ(get_dbt(h, b, st), "after");
  EXPECT_EQ(le32(read_file(path), 0), 4u);
}

TEST_F(Dbt4, HeaderChecksOnOpen) {
  open(1);
  ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  std::string good = read_file(path);
  struct Case {
    std::size_t at;
    char value;
    int16_t code;
  };
  for (Case c : {Case{18, 3, -256}, Case{19, 0, -256}, Case{16, 1, -256}, Case{22, 1, -256},
                 Case{21, 0, -249} /* block size 0 */, Case{21, 0x41, -249} /* 16640 */}) {
    std::string raw = good;
    raw[c.at] = c.value;
    write_file(path, raw);
    EXPECT_EQ(DBXBOPENMEMO(&h, path.c_str(), 2), c.code) << c.at;
    EXPECT_EQ(h, -1);
  }
  // The same file opened as dBASE III ignores these bytes.
  EXPECT_EQ(DBXBOPENMEMO(&h, path.c_str(), 1), 0);
}

TEST_F(Dbt4, DamagedMemosAreRefused) {
  open(1);
  int16_t st = 0;
  put_dbt(h, "one", st);
  put_dbt(h, "two", st);
  ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  std::string raw = read_file(path);
  // Stored length past the end of the file, and below the 8 header bytes.
  for (std::uint32_t stored : {0xFFFFFFF0u, 2000u, 7u}) {
    std::string bad = raw;
    put_le32(bad, 512 + 4, stored);
    write_file(path, bad);
    ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 2), 0);
    get_dbt(h, 1, st);
    EXPECT_EQ(st, -206) << stored;
    put_dbt(h, std::string(600, 'r'), st, 1, 256);
    EXPECT_EQ(st, -206) << stored;
    ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  }
}

TEST_F(Dbt4, LoopingChainIsRefused) {
  open(1);
  int16_t st = 0;
  for (int i = 0; i < 4; ++i) put_dbt(h, "memo", st);
  ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  std::string raw = read_file(path);
  // Chain 1 -> 2 -> 1, runs of one block; a memo of two blocks never finds a run.
  put_le32(raw, 0, 1);
  put_le32(raw, 512, 2);
  put_le32(raw, 516, 1);
  put_le32(raw, 1024, 1);
  put_le32(raw, 1028, 1);
  write_file(path, raw);
  ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 2), 0);
  put_dbt(h, std::string(800, 'x'), st);
  EXPECT_EQ(st, -206);
  // A run that claims blocks past the end of the file.
  ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  put_le32(raw, 512, 5);
  put_le32(raw, 516, 90);
  write_file(path, raw);
  ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 2), 0);
  put_dbt(h, "y", st);
  EXPECT_EQ(st, -206);
  EXPECT_EQ(read_file(path), raw);
}

// Random puts and replaces against a model: every live memo reads back, and no two live memos
// share a block.
TEST_F(Dbt4, RandomWorkloadKeepsEveryMemo) {
  open(1);
  std::mt19937 rng(11);
  std::map<std::uint32_t, std::string> live;
  int16_t st = 0;
  for (int i = 0; i < 400; ++i) {
    std::string text(1 + rng() % 3000, static_cast<char>('a' + i % 26));
    if (!live.empty() && rng() % 2) {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      std::uint32_t old = it->first;
      live.erase(it);
      std::uint32_t b = put_dbt(h, text, st, old, 256);
      ASSERT_EQ(st, 0);
      ASSERT_FALSE(live.count(b)) << b;
      live[b] = text;
    } else {
      std::uint32_t b = put_dbt(h, text, st);
      ASSERT_EQ(st, 0);
      ASSERT_FALSE(live.count(b)) << b;
      live[b] = text;
    }
    // Blocks of live memos never overlap.
    std::uint32_t end = 0;
    for (auto& [b, t] : live) {
      ASSERT_GE(b, end);
      end = b + static_cast<std::uint32_t>((t.size() + 8 + 511) / 512);
    }
  }
  for (auto& [b, t] : live) ASSERT_EQ(get_dbt(h, b, st), t) << b;
  // Reuse kept the file smaller than writing every memo at the end would have.
  EXPECT_LT(read_file(path).size(), 400u * 3 * 1024);
}

// A new memo goes to the end of the used area: never inside a last memo that another program
// left unpadded, never over the header of a file cut shorter than one block.
TEST_F(Dbt4, NewMemoNeverLandsInsideTheLastMemoOrTheHeader) {
  struct Case {
    const char* name;
    std::uint16_t factor;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      // The last memo's block not padded out (as other programs may leave it).
      {"unpadded", 1, [](std::string& raw) { raw.resize(512 + 8 + 100); }},
      // A last block that ends in the end-of-file byte after an unpadded memo.
      {"unpadded with marker", 1, [](std::string& raw) { raw.resize(512 + 8 + 100); raw.push_back('\x1A'); }},
      // Cut to 600 bytes with 1024-byte blocks: the block count is 0.
      {"shorter than a block", 2, [](std::string& raw) { raw.resize(600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(DBXBCREATEMEMO(path.c_str(), c.factor, 2), 0);
    ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 2), 0);
    int16_t st = 0;
    const std::string first(100, 'f');
    ASSERT_EQ(put_dbt(h, first, st), 1u);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
    std::string raw = read_file(path);
    c.damage(raw);
    write_file(path, raw);
    const bool first_kept = raw.size() >= 512u * c.factor + 108;
    const std::string header = raw.substr(0, 24);

    ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 2), 0);
    const std::string second(50, 's');
    std::uint32_t b = put_dbt(h, second, st);
    ASSERT_EQ(st, 0);
    EXPECT_GE(b, 2u);
    const std::uint32_t next = put_dbt(h, "third", st);
    ASSERT_EQ(st, 0);
    EXPECT_GT(next, b);
    ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
    raw = read_file(path);
    EXPECT_EQ(raw.substr(4, 20), header.substr(4, 20));  // only the next-free field changes
    ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 2), 0);
    EXPECT_EQ(get_dbt(h, b, st), second);
    EXPECT_EQ(get_dbt(h, next, st), "third");
    if (first_kept) {
      EXPECT_EQ(get_dbt(h, 1, st), first);
    }
    ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  }
}

}  // namespace
