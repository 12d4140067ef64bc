// DBT files in the dBASE III layout: create, open, put and get, soft line breaks, replace, damage.
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "memo/memo.hpp"
#include "reclib/memo/memo_util.hpp"

using namespace memotest;

namespace {

// Fixture for a type 1 file with 512-byte blocks, created and opened anew for each test. The
// put_dbt and get_dbt helpers work on h and hand the library's status back through st. Tests that
// edit the raw bytes close h first and open it again afterwards.
struct Dbt3 : ::testing::Test {
  Env env;
  std::string path = env.file("NOTES.DBT");
  DBFileHandle h = -1;
  void SetUp() override {
    ASSERT_EQ(env.task.status(), 0);
    ASSERT_EQ(DBXBCREATEMEMO(path.c_str(), 1, 1), 0);
    ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 1), 0);
  }
};

TEST_F(Dbt3, NewFileAndFirstMemos) {
  std::string raw = read_file(path);
  // A header block of 512 bytes and one end-of-file byte. The first four bytes hold the next free
  // block, which starts at 1 because block 0 is the header.
  ASSERT_EQ(raw.size(), 513u);
  EXPECT_EQ(le32(raw, 0), 1u);
  EXPECT_EQ(raw.substr(4, 508), std::string(508, '\0'));
  EXPECT_EQ(raw[512], '\x1A');

  int16_t st = 0;
  EXPECT_EQ(put_dbt(h, "0123456789", st), 1u);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(le32(read_file(path), 0), 2u);
  EXPECT_EQ(put_dbt(h, "second", st), 2u);
  // The memo is followed by two 0x1A bytes, so ten characters take 12 bytes of block 1.
  raw = read_file(path);
  EXPECT_EQ(raw.substr(512, 12), std::string("0123456789\x1A\x1A"));
  EXPECT_EQ(get_dbt(h, 1, st), "0123456789");
  EXPECT_EQ(get_dbt(h, 2, st), "second");
  EXPECT_EQ(st, 0);
}

TEST_F(Dbt3, FullBlockLeavesOneUnusedBlock) {
  int16_t st = 0;
  // With its two terminators the text fills 512 bytes exactly, yet the next free block becomes 3,
  // so block 2 goes unused. The 509-character text below ends at 511 bytes and advances the field
  // by one block, from 3 to 4.
  EXPECT_EQ(put_dbt(h, std::string(510, 'x'), st), 1u);
  EXPECT_EQ(le32(read_file(path), 0), 3u);
  EXPECT_EQ(put_dbt(h, std::string(509, 'y'), st), 3u);
  EXPECT_EQ(le32(read_file(path), 0), 4u);
  EXPECT_EQ(get_dbt(h, 3, st), std::string(509, 'y'));
}

TEST_F(Dbt3, GetRefusals) {
  int16_t st = 0;
  put_dbt(h, "text", st);
  // A non-null value that is not dereferenced; finding null afterwards proves that the refused
  // call cleared it.
  char* p = reinterpret_cast<char*>(1);
  EXPECT_EQ(DBXBGETMEMORECORD(h, 0, &p, 0), -204);
  EXPECT_EQ(p, nullptr);
  // Block 2 is the next free block after one short memo, so it holds no memo yet.
  EXPECT_EQ(DBXBGETMEMORECORD(h, 2, &p, 0), -204);
  EXPECT_EQ(DBXBGETMEMORECORD(h, 1, &p, 5), -212);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(DBXBGETMEMORECORD(h, 1, nullptr, 0), -221);
  // The code is also kept as the library's last error, not just returned.
  EXPECT_EQ(DBGETERRORCODE(), -221);
  EXPECT_EQ(DBXBGETMEMORECORD(99, 1, &p, 0), -213);
  EXPECT_EQ(DBXBGETMEMORECORD(-1, 1, &p, 0), -213);
}

TEST_F(Dbt3, SoftBreaksStrippedOnRequest) {
  int16_t st = 0;
  std::uint32_t b = put_dbt(h, "A\x8D\nB", st);
  EXPECT_EQ(get_dbt(h, b, st, 0), "A\x8D\nB");
  // The flag 256 removes the pair 0x8D and line feed, leaving two of the four bytes.
  EXPECT_EQ(get_dbt(h, b, st, 256), "AB");
  EXPECT_EQ(st, 0);
}

TEST_F(Dbt3, WrapsAtSoftLineLength) {
  int16_t st = 0;
  const std::string text = "abcd abcd abcd abcd abcd ";  // 25 characters
  std::uint32_t b = put_dbt(h, text, st, 0, 10);
  ASSERT_EQ(st, 0);
  std::string raw = read_file(path).substr(512 * b);
  // The blank after a word counts towards the line: "abcd abcd " is 10 characters, so 25
  // characters become lines of 10, 10 and 5.
  std::string expect = "abcd abcd \x8D\nabcd abcd \x8D\nabcd \x1A\x1A";
  EXPECT_EQ(raw.substr(0, expect.size()), expect);
  EXPECT_EQ(get_dbt(h, b, st, 256), text);
}

TEST(Dbt3Wrap, EveryLineFitsAndStrippingGivesTheTextBack) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Extra blanks make runs of them common, which tests that wrapping does not lose or merge
  // blanks.
  const char alphabet[] = "abc  defghijklmnopqrstuvwxyz      ";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    std::size_t size = rng() % 700;
    while (text.size() < size) {
      if (rng() % 40 == 0) text += "\r\n";
      else text += alphabet[rng() % (sizeof alphabet - 1)];
    }
    // Gives 10 to 132, the line lengths that PutChecks shows being accepted at both ends.
    unsigned line = 10 + rng() % 123;
    std::string wrapped = reclib::soft_wrap(text, line);
    std::vector<char> back(wrapped.begin(), wrapped.end());
    reclib::strip_soft_breaks(back);
    ASSERT_EQ(std::string(back.begin(), back.end()), text) << "line " << line;
    // Lines ended by wrapping hold at most `line` characters.
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < wrapped.size(); ++i) {
      // The alphabet has no 0x8D, so each one found here was put in by soft_wrap.
      if (static_cast<unsigned char>(wrapped[i]) == 0x8D && wrapped[i + 1] == '\n') {
        std::string l = wrapped.substr(start, i - start);
        // A piece between two soft breaks may contain hard returns; only the part after the last
        // one is the line that was wrapped.
        std::size_t nl = l.rfind('\n');
        std::size_t len = nl == std::string::npos ? l.size() : l.size() - nl - 1;
        ASSERT_LE(len, line);
        start = i + 2;
      }
    }
  }
}

TEST(Dbt3Wrap, HardReturnAndLongWord) {
  EXPECT_EQ(reclib::soft_wrap("ab\r\ncd", 10), "ab\r\ncd");
  // With no blank to break at, the 25-letter word is cut at the line length into 10, 10 and 5.
  EXPECT_EQ(reclib::soft_wrap("abcdefghijklmnopqrstuvwxy", 10), "abcdefghij\x8D\nklmnopqrst\x8D\nuvwxy");
  EXPECT_EQ(reclib::soft_wrap("short", 10), "short");
}

TEST_F(Dbt3, PutChecks) {
  std::uint32_t b = 0;
  EXPECT_EQ(DBXBPUTMEMORECORD(h, &b, "", 0), -233);
  EXPECT_EQ(DBXBPUTMEMORECORD(h, nullptr, "x", 0), -221);
  EXPECT_EQ(DBXBPUTMEMORECORD(h, &b, nullptr, 0), -221);
  for (uint16_t line : {1, 9, 133, 255}) EXPECT_EQ(DBXBPUTMEMORECORD(h, &b, "x", line), -234) << line;
  for (uint16_t line : {0, 10, 132}) EXPECT_EQ(DBXBPUTMEMORECORD(h, &b, "x", line), 0) << line;
  DBFileHandle ro = -1;
  // h still holds the file, so even a shared read-only open fails; it succeeds once h is closed.
  ASSERT_EQ(DBXBOPENMEMO(&ro, path.c_str(), 0x400 | 0x100 | 1), -16384 + 32);  // held exclusively
  ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  ASSERT_EQ(DBXBOPENMEMO(&ro, path.c_str(), 0x100 | 1), 0);
  EXPECT_EQ(DBXBPUTMEMORECORD(ro, &b, "x", 0), -236);
  // The old h is closed, so the fixture's handle is pointed at the file that is open now.
  h = ro;
}

TEST_F(Dbt3, TypeSixWritesNoSoftBreaks) {
  ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 6), 0);
  int16_t st = 0;
  std::string text(200, 'w');
  // Puts a blank after every four letters, so there are places where a line length of 10 could
  // wrap.
  for (std::size_t i = 4; i < text.size(); i += 5) text[i] = ' ';
  std::uint32_t b = put_dbt(h, text, st, 0, 10);
  // Read without stripping, so a soft break written by the put would show up as a difference.
  EXPECT_EQ(get_dbt(h, b, st, 0), text);
}

TEST_F(Dbt3, ReplaceInPlaceOrAsNewMemo) {
  int16_t st = 0;
  // 1000 characters and two terminators make 1002 bytes, hence two blocks, and the next memo
  // starts at 3.
  std::uint32_t a = put_dbt(h, std::string(1000, 'a'), st);  // blocks 1-2
  std::uint32_t b = put_dbt(h, "tail", st);
  ASSERT_EQ(a, 1u);
  ASSERT_EQ(b, 3u);
  // Short texts always go in place.
  EXPECT_EQ(put_dbt(h, "short", st, a, 256), a);
  EXPECT_EQ(get_dbt(h, a, st), "short");
  // The old memo now measures 5 bytes: a 600-byte text needs 2 blocks and becomes a new memo.
  std::uint32_t c = put_dbt(h, std::string(600, 'c'), st, a, 256);
  EXPECT_EQ(c, 4u);
  EXPECT_EQ(get_dbt(h, b, st), "tail");
  // A 1000-byte memo replaced by 900 bytes stays in place.
  EXPECT_EQ(put_dbt(h, std::string(900, 'd'), st, c, 256), c);
  EXPECT_EQ(get_dbt(h, c, st), std::string(900, 'd'));
  // Replace of a block that names no memo.
  EXPECT_EQ(put_dbt(h, "x", st, 0, 256), 0u);
  EXPECT_EQ(st, -204);
  put_dbt(h, "x", st, 99, 256);
  EXPECT_EQ(st, -204);
}

TEST_F(Dbt3, DamageIsRefused) {
  int16_t st = 0;
  put_dbt(h, "first", st);
  ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  // No terminator before the end of the file.
  std::string raw = read_file(path);
  // Keeps the header and replaces the data with bytes that contain no 0x1A.
  raw.resize(512);
  raw += std::string(700, 'q');
  write_file(path, raw);
  ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 1), 0);
  get_dbt(h, 1, st);
  EXPECT_EQ(st, -206);
  ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  // Longer than 128 blocks.
  raw.resize(512);
  // This text does have a terminator, but only after 129 blocks, so the result is the length code
  // -229 and not the damage code -206.
  raw += std::string(129 * 512, 'q') + "\x1A\x1A";
  write_file(path, raw);
  ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 1), 0);
  get_dbt(h, 1, st);
  EXPECT_EQ(st, -229);
  // A next-free field pointing at the header.
  ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  // A put that followed this value would write over the header; the refusal must leave the file's
  // bytes as they were.
  put_le32(raw, 0, 0);
  write_file(path, raw);
  ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 1), 0);
  put_dbt(h, "x", st);
  EXPECT_EQ(st, -206);
  EXPECT_EQ(read_file(path), raw);
}

TEST_F(Dbt3, TooLongToReadBackIsRefused) {
  int16_t st = 0;
  // The limit of 128 blocks, 65536 bytes, includes the two terminators, so 65534 characters are
  // the most that fit.
  put_dbt(h, std::string(128 * 512 - 2, 'z'), st);
  EXPECT_EQ(st, 0);
  put_dbt(h, std::string(128 * 512 - 1, 'z'), st);
  EXPECT_EQ(st, -229);
  // The refused put left the largest memo readable.
  EXPECT_EQ(get_dbt(h, 1, st).size(), 128u * 512 - 2);
}

TEST(Dbt3Create, Refusals) {
  Env env;
  std::string p = env.file("X.DBT");
  EXPECT_EQ(DBXBCREATEMEMO(nullptr, 1, 1), -221);
  EXPECT_EQ(DBXBCREATEMEMO(p.c_str(), 0, 1), -249);
  EXPECT_EQ(DBXBCREATEMEMO(p.c_str(), 33, 1), -249);
  for (uint16_t type : {4, 8, 9, 10, 300}) {
    EXPECT_EQ(DBXBCREATEMEMO(p.c_str(), 1, type), -218) << type;
    // The type is refused after the file has been created, and a later create with a valid type
    // works over the empty file.
    EXPECT_EQ(read_file(p).size(), 0u);  // the empty file stays
  }
  EXPECT_EQ(DBXBCREATEMEMO(p.c_str(), 1, 0), 0);
  EXPECT_EQ(read_file(p).size(), 513u);
}

TEST(Dbt3Open, Refusals) {
  Env env;
  std::string p = env.file("X.DBT");
  ASSERT_EQ(DBXBCREATEMEMO(p.c_str(), 1, 1), 0);
  // Starts at a value other than -1, so the checks show that a failed open resets the handle.
  DBFileHandle h = 7;
  EXPECT_EQ(DBXBOPENMEMO(nullptr, p.c_str(), 1), -221);
  EXPECT_EQ(DBXBOPENMEMO(&h, nullptr, 1), -221);
  EXPECT_EQ(h, -1);
  for (uint16_t type : {4, 8, 9}) {
    h = 7;
    EXPECT_EQ(DBXBOPENMEMO(&h, p.c_str(), type), -218);
    EXPECT_EQ(h, -1);
  }
  EXPECT_EQ(DBXBOPENMEMO(&h, env.file("MISSING.DBT").c_str(), 1), -205);
  // One byte short of the 512-byte header.
  write_file(env.file("SHORT.DBT"), std::string(511, '\0'));
  EXPECT_EQ(DBXBOPENMEMO(&h, env.file("SHORT.DBT").c_str(), 1), -217);
  EXPECT_EQ(h, -1);
  std::string long_name = env.file(std::string(90, 'L') + ".DBT");
  EXPECT_EQ(DBXBOPENMEMO(&h, long_name.c_str(), 1), -214);
  // Failed opens give their slot back: the next open takes slot 0.
  ASSERT_EQ(DBXBOPENMEMO(&h, p.c_str(), 1), 0);
  EXPECT_EQ(h, 0);
}

TEST_F(Dbt3, InformationRecord) {
  DBMEMOINFO info{};
  // Preset bits show which ones the call owns: it adds 0x04 here and leaves the upper four alone.
  info.flags = 0xF0;
  info.reserved = 0x5A;
  ASSERT_EQ(DBXBGETMEMOINFO(h, &info), 0);
  EXPECT_EQ(info.flags, 0xF4);  // write-through, others untouched
  EXPECT_EQ(info.reserved, 0x5A);
  EXPECT_STREQ(info.file_name, path.c_str());
  EXPECT_EQ(info.memo_type, 1);
  EXPECT_EQ(info.lock_state, 0);
  EXPECT_EQ(info.block_size, 512);
  EXPECT_EQ(DBXBGETMEMOINFO(h, nullptr), -221);
  // Type 0 reads as 1; shared read-only.
  ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  ASSERT_EQ(DBXBOPENMEMO(&h, path.c_str(), 0x500), 0);
  ASSERT_EQ(DBXBGETMEMOINFO(h, &info), 0);
  // info still holds 0xF4 from the first call; the shared read-only open adds the two lowest bits.
  EXPECT_EQ(info.flags, 0xF7);
  EXPECT_EQ(info.memo_type, 1);
}

TEST_F(Dbt3, QueueCloseReopensOnNextUse) {
  int16_t st = 0;
  std::uint32_t b = put_dbt(h, "kept", st);
  ASSERT_EQ(DBCLOSEQUEUE(), 0);
  EXPECT_EQ(get_dbt(h, b, st), "kept");
  EXPECT_EQ(st, 0);
  // After the second queue-close no memo call comes in between: closing the handle must work from
  // that state too.
  ASSERT_EQ(DBCLOSEQUEUE(), 0);
  EXPECT_EQ(DBXBCLOSEMEMO(h), 0);
  EXPECT_EQ(DBXBCLOSEMEMO(h), -213);
}

TEST_F(Dbt3, WrongKindIsInvalidHandle) {
  DBFileHandle f = -1;
  std::string fpt = env.file("N.FPT");
  ASSERT_EQ(DBFPCREATEMEMO(fpt.c_str(), 1), 0);
  ASSERT_EQ(DBFPOPENMEMO(&f, fpt.c_str(), 4), 0);
  char* p = nullptr;
  EXPECT_EQ(DBXBGETMEMORECORD(f, 1, &p, 0), -213);
  // The handle is valid but of the other memo kind. The refusal leaves it open, as the successful
  // DBFPCLOSEMEMO below shows.
  EXPECT_EQ(DBXBCLOSEMEMO(f), -213);
  EXPECT_EQ(DBFPCLOSEMEMO(h), -213);
  EXPECT_EQ(DBFPCLOSEMEMO(f), 0);
}

TEST_F(Dbt3, FailuresAreLogged) {
  // The log name holds at most 29 characters: the child works in the test directory.
  ASSERT_EQ(DBXBCLOSEMEMO(h), 0);
  // A child process is used because changing the working directory would affect the whole test
  // program.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // _exit ends the child without running the destructors and exit handlers it inherited from the
    // test program. The codes 2 to 5 tell the parent which step failed.
    if (chdir(env.dir.path().c_str()) != 0) _exit(2);
    if (DBINITIALIZE(20, 0) != 0) _exit(3);
    DBFileHandle c = -1;
    if (DBXBOPENMEMO(&c, "NOTES.DBT", 0x400 | 1) != 0) _exit(4);
    DBERRORLOG(1, "ERR.LOG");
    char* p = nullptr;
    int16_t st = DBXBGETMEMORECORD(c, 0, &p, 0);
    DBTERMINATE();
    _exit(st == -204 ? 0 : 5);
  }
  int status = 0;
  // The log is read after the child has ended, when its DBTERMINATE is done.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string text = read_file(env.file("ERR.LOG"));
  // rfind with position 0 tests for a prefix: the record must begin with this name and a tab.
  EXPECT_EQ(text.rfind("trget\t", 0), 0u) << text;
  EXPECT_NE(text.find("\t-204\r\n"), std::string::npos) << text;
}

}  // namespace
