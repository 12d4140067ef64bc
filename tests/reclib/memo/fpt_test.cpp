// FPT files: header, block sizes, typed memos, replace in place, reading and writing in pieces.
#include "reclib/memo/memo_util.hpp"

using namespace memotest;

namespace {

// env must stay declared before path, whose initializer uses it. Each test gets its own directory
// and task.
struct Fpt : ::testing::Test {
  Env env;
  std::string path = env.file("NOTES.FPT");
  DBFileHandle h = -1;
  void open(uint16_t factor, uint16_t options = 4) {
    ASSERT_EQ(DBFPCREATEMEMO(path.c_str(), factor), 0);
    ASSERT_EQ(DBFPOPENMEMO(&h, path.c_str(), options), 0);
  }
};

TEST(FptCreate, BlockSizesAndHeaderArea) {
  Env env;
  std::string p = env.file("X.FPT");
  struct Case {
    uint16_t factor;
    std::uint32_t block, next, length;
  };
  // Factors 1 to 32 count units of 512 bytes, 33 to 511 are the block size itself. The header area
  // takes whole blocks covering at least 512 bytes: with 100-byte blocks that is 6 blocks or 600
  // bytes, and block 6 is the first free one.
  for (Case c : {Case{1, 512, 1, 512}, Case{64, 64, 8, 512}, Case{100, 100, 6, 600},
                 Case{33, 33, 16, 528}, Case{32, 16384, 1, 16384}, Case{511, 511, 2, 1022}}) {
    ASSERT_EQ(DBFPCREATEMEMO(p.c_str(), c.factor), 0) << c.factor;
    std::string raw = read_file(p);
    EXPECT_EQ(raw.size(), c.length) << c.factor;
    EXPECT_EQ(be32(raw, 0), c.next) << c.factor;
    EXPECT_EQ(be32(raw, 4), c.block) << c.factor;
  }
  EXPECT_EQ(DBFPCREATEMEMO(p.c_str(), 0), -249);
  EXPECT_EQ(DBFPCREATEMEMO(p.c_str(), 512), -249);
  EXPECT_EQ(DBFPCREATEMEMO(nullptr, 1), -221);
}

TEST_F(Fpt, PutReplaceAndGet) {
  open(64);
  int16_t st = 0;
  std::string hundred(100, 'h');
  std::uint32_t b = put_fpt(h, hundred, st);
  ASSERT_EQ(st, 0);
  // The 512-byte header area fills blocks 0 to 7. The 8-byte block header and 100 data bytes make
  // 108 bytes, so two 64-byte blocks: next free is 10 and the file ends at 640.
  EXPECT_EQ(b, 8u);
  std::string raw = read_file(path);
  EXPECT_EQ(be32(raw, 0), 10u);
  EXPECT_EQ(be32(raw, 512), 1u);  // text
  EXPECT_EQ(be32(raw, 516), 100u);
  EXPECT_EQ(raw.size(), 640u);
  EXPECT_EQ(get_fpt(h, b, st), hundred);
  // 120 bytes fit the old memo's 128 bytes; 121 do not.
  EXPECT_EQ(put_fpt(h, std::string(120, 'x'), st, b, 256), 8u);
  EXPECT_EQ(get_fpt(h, 8, st), std::string(120, 'x'));
  EXPECT_EQ(be32(read_file(path), 0), 10u);
  // 121 + 8 = 129 bytes need three blocks, so the memo moves to free block 10 and the next-free
  // field goes to 13.
  EXPECT_EQ(put_fpt(h, std::string(121, 'y'), st, 8, 256), 10u);
  EXPECT_EQ(be32(read_file(path), 0), 13u);
  EXPECT_EQ(get_fpt(h, 10, st), std::string(121, 'y'));
}

TEST_F(Fpt, ReadInPieces) {
  open(64);
  int16_t st = 0;
  std::string data;
  for (int i = 0; i < 100; ++i) data += static_cast<char>('A' + i % 26);
  std::uint32_t b = put_fpt(h, data, st);
  std::string got;
  // 100 bytes in pieces of 40 come as 40, 40 and 20; 1 means more follows, 0 marks the last. With
  // option 2 the handle keeps its place between calls.
  for (int16_t expect : {1, 1, 0}) {
    char* p = nullptr;
    EXPECT_EQ(DBFPGETMEMORECORD(h, b, &p, 40, 2), expect);
    HostText t(p);
    ASSERT_NE(p, nullptr);
    got += p;
  }
  EXPECT_EQ(got, data);
  // Without pieces the read starts again at the block header.
  char buf[41];
  EXPECT_EQ(DBFPGETMEMOTOBUFFER(h, b, buf, 40, 0), 0);
  EXPECT_EQ(std::string(buf), data.substr(0, 40));
  EXPECT_EQ(DBFPGETMEMOTOBUFFER(h, b, buf, 40, 0), 0);
  EXPECT_EQ(std::string(buf), data.substr(0, 40));
  EXPECT_EQ(DBFPGETMEMOTOBUFFER(h, b, nullptr, 40, 0), -221);
}

TEST_F(Fpt, WriteInPieces) {
  open(64);
  std::uint32_t b = 0;
  const std::string one(70, '1'), two(50, '2');
  // 120 is the length of the whole memo, 70 that of this piece. The next-free field stays at 8
  // until the last piece is written.
  ASSERT_EQ(DBFPPUTMEMORECORD(h, &b, one.data(), 120, 70, 2), 0);
  EXPECT_EQ(b, 8u);
  std::string raw = read_file(path);
  EXPECT_EQ(be32(raw, 0), 8u);    // not yet
  EXPECT_EQ(be32(raw, 516), 120u);  // the block header is there
  ASSERT_EQ(DBFPPUTMEMORECORD(h, &b, two.data(), 120, 50, 2), 0);
  EXPECT_EQ(b, 8u);
  EXPECT_EQ(be32(read_file(path), 0), 10u);
  int16_t st = 0;
  EXPECT_EQ(get_fpt(h, 8, st), one + two);
  // A piece longer than what remains is refused, and the unfinished memo dropped.
  b = 0;
  ASSERT_EQ(DBFPPUTMEMORECORD(h, &b, one.data(), 100, 70, 2), 0);
  EXPECT_EQ(b, 10u);
  // Only 30 of the 100 bytes are left for this 70-byte piece. Next free was never moved, so the
  // put below gets block 10 again.
  EXPECT_EQ(DBFPPUTMEMORECORD(h, &b, one.data(), 100, 70, 2), -233);
  EXPECT_EQ(be32(read_file(path), 0), 10u);
  std::uint32_t c = put_fpt(h, "after", st);
  EXPECT_EQ(c, 10u);
  EXPECT_EQ(get_fpt(h, c, st), "after");
}

TEST_F(Fpt, PictureMemos) {
  open(1);
  int16_t st = 0;
  std::string bytes("\0\1\2\3\xFF\0", 6);
  std::uint32_t b = put_fpt(h, bytes, st, 0, 1);
  uint32_t len = 0;
  int16_t pic = 0;
  ASSERT_EQ(DBFPGETMEMOTYPE(h, b, &len, &pic), 0);
  EXPECT_EQ(len, 6u);
  // The reported value is 1 for a picture and 0 for text, unlike the stored type field, where text
  // is 1.
  EXPECT_EQ(pic, 1);
  EXPECT_EQ(get_fpt(h, b, st), bytes);
  std::uint32_t t = put_fpt(h, "text", st);
  ASSERT_EQ(DBFPGETMEMOTYPE(h, t, &len, &pic), 0);
  EXPECT_EQ(pic, 0);
  EXPECT_EQ(DBFPGETMEMOTYPE(h, t, nullptr, &pic), -221);
  // Block 0 is the header area. Blocks 1 and 2 hold the two memos, so 3 is the next free block and
  // no memo yet.
  EXPECT_EQ(DBFPGETMEMOTYPE(h, 0, &len, &pic), -204);
  EXPECT_EQ(DBFPGETMEMOTYPE(h, 3, &len, &pic), -204);
}

TEST_F(Fpt, PutChecks) {
  open(1);
  std::uint32_t b = 0;
  EXPECT_EQ(DBFPPUTMEMORECORD(h, &b, "x", 0, 0, 0), -233);
  EXPECT_EQ(DBFPPUTMEMORECORD(h, nullptr, "x", 1, 1, 0), -221);
  EXPECT_EQ(DBFPPUTMEMORECORD(h, &b, nullptr, 1, 1, 0), -221);
  EXPECT_EQ(DBFPPUTMEMORECORD(h, &b, "x", 1, 1, 8), -212);
  EXPECT_EQ(DBFPPUTMEMORECORD(h, &b, "x", 1, 1, 0x200), -212);
  // Nothing has been stored so far, so block 5 has no memo to replace.
  b = 5;
  EXPECT_EQ(DBFPPUTMEMORECORD(h, &b, "x", 1, 1, 256), -204);
  ASSERT_EQ(DBFPCLOSEMEMO(h), 0);
  ASSERT_EQ(DBFPOPENMEMO(&h, path.c_str(), 0x100 | 8), 0);
  EXPECT_EQ(DBFPPUTMEMORECORD(h, &b, "x", 1, 1, 0), -236);
}

TEST_F(Fpt, OpenRefusals) {
  open(1);
  ASSERT_EQ(DBFPCLOSEMEMO(h), 0);
  for (uint16_t type : {1, 2, 3, 9}) {
    h = 3;
    EXPECT_EQ(DBFPOPENMEMO(&h, path.c_str(), type), -218) << type;
    EXPECT_EQ(h, -1);
  }
  std::string raw = read_file(path);
  // 32 and 16385 lie just outside the block sizes 33 to 16384.
  for (std::uint32_t bs : {0u, 32u, 16385u, 0xFFFFFFFFu}) {
    std::string bad = raw;
    put_be32(bad, 4, bs);
    write_file(path, bad);
    EXPECT_EQ(DBFPOPENMEMO(&h, path.c_str(), 0), -249) << bs;
  }
  write_file(path, raw.substr(0, 511));
  EXPECT_EQ(DBFPOPENMEMO(&h, path.c_str(), 0), -217);
  EXPECT_EQ(DBFPOPENMEMO(nullptr, path.c_str(), 0), -221);
}

TEST_F(Fpt, DamageIsRefused) {
  open(64);
  int16_t st = 0;
  put_fpt(h, std::string(100, 'd'), st);
  ASSERT_EQ(DBFPCLOSEMEMO(h), 0);
  std::string raw = read_file(path);
  std::string bad = raw;
  // Adding the 8-byte header and rounding up to 64-byte blocks would overflow 32 bits, so a
  // wrapped sum could pass for a small memo.
  put_be32(bad, 516, 0xFFFFFFF0u);  // data length past the end
  write_file(path, bad);
  ASSERT_EQ(DBFPOPENMEMO(&h, path.c_str(), 4), 0);
  // A non-null start value proves that the failing read sets the pointer to null.
  char* p = reinterpret_cast<char*>(1);
  EXPECT_EQ(DBFPGETMEMORECORD(h, 8, &p, 0xFFFFFFFFu, 0), -206);
  EXPECT_EQ(p, nullptr);
  uint32_t len = 0;
  int16_t pic = 0;
  EXPECT_EQ(DBFPGETMEMOTYPE(h, 8, &len, &pic), -206);
  std::uint32_t b = 8;
  EXPECT_EQ(DBFPPUTMEMORECORD(h, &b, "x", 1, 1, 256), -206);
  ASSERT_EQ(DBFPCLOSEMEMO(h), 0);
  // A next-free field inside the header area.
  bad = raw;
  // Block 3 would start at byte 192, and a put there would overwrite the header area.
  put_be32(bad, 0, 3);
  write_file(path, bad);
  ASSERT_EQ(DBFPOPENMEMO(&h, path.c_str(), 4), 0);
  put_fpt(h, "x", st);
  EXPECT_EQ(st, -206);
  EXPECT_EQ(read_file(path), bad);
}

TEST_F(Fpt, InformationRecord) {
  open(100, 0x400 | 8);
  DBFPTMEMOINFO info{};
  // The presets show what the call leaves alone: bit 0x80 survives in 0x86 and reserved2 keeps its
  // value.
  info.flags = 0x80;
  info.reserved2 = 0x1234;
  ASSERT_EQ(DBFPGETMEMOINFO(h, &info), 0);
  EXPECT_EQ(info.flags, 0x86);
  EXPECT_STREQ(info.file_name, path.c_str());
  EXPECT_EQ(info.block_size, 100);
  EXPECT_EQ(info.lock_state, 0);
  EXPECT_EQ(info.reserved2, 0x1234);
  ASSERT_EQ(DBFPLOCKMEMO(h), 0);
  ASSERT_EQ(DBFPGETMEMOINFO(h, &info), 0);
  EXPECT_EQ(info.lock_state, 4);
}

TEST_F(Fpt, QueueCloseAndPiecesSurviveIt) {
  open(64);
  int16_t st = 0;
  std::uint32_t b = put_fpt(h, std::string(100, 'q'), st);
  char* p = nullptr;
  // This piece takes 60 of the 100 bytes. The place in the memo must outlast the queue close, so
  // the next call gives the last 40 and returns 0.
  EXPECT_EQ(DBFPGETMEMORECORD(h, b, &p, 60, 2), 1);
  DBFREEMEMORY(p);
  ASSERT_EQ(DBCLOSEQUEUE(), 0);
  EXPECT_EQ(DBFPGETMEMORECORD(h, b, &p, 60, 2), 0);
  HostText t(p);
  EXPECT_EQ(std::string(p), std::string(40, 'q'));
}

}  // namespace
