// FoxPro index files: the layouts create writes, byte for byte; open, close, information, key
// type, cache size, flush and the lock byte; the refusal of damaged headers with their codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "reclib.h"
#include "reclib/common/testutil.hpp"

namespace {

// Reads through unsigned char so that a byte such as 0xFF is not sign-extended, and widens the top
// byte before its shift so that it cannot reach the sign bit of an int. The bytes 00 04 00 00 give
// 1024. Nothing checks the range: at + 4 must not pass the end of the string.
std::uint32_t le32(const std::string& b, std::size_t at) {
  auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Overwrites four bytes in place, lowest first, and never grows the string. The value 768 (0x300)
// becomes 00 03 00 00.
void put_le32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void put_le16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}

// Each TEST_F gets a fresh fixture, so no test sees the files of another. Members are destroyed in
// reverse order, so task goes before dir.
class FoxFile : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  testutil::Task task;
};

// The empty compact root leaf: attributes 3, no keys, siblings -1, 488 free bytes, the shape.
void expect_empty_leaf(const std::string& b, std::size_t at, int d, int e, int r) {
  EXPECT_EQ(le16(b, at), 3);
  EXPECT_EQ(le16(b, at + 2), 0);
  EXPECT_EQ(le32(b, at + 4), 0xFFFFFFFFu);
  EXPECT_EQ(le32(b, at + 8), 0xFFFFFFFFu);
  // A node is 512 bytes and this header takes 24, so with no keys the whole remaining 488 bytes
  // count as free. The last check of the function finds the same 488 bytes zero.
  EXPECT_EQ(le16(b, at + 12), 488);
  // The masks follow from the bit counts: r = 24 gives 0xFFFFFF and d = 4 gives 0x0F. In both
  // shapes used below, r + 2 * d fills exactly e bytes: 24 + 8 = 32 bits in 4, and 16 + 8 = 24
  // bits in 3.
  EXPECT_EQ(le32(b, at + 14), (1u << r) - 1);
  EXPECT_EQ(static_cast<unsigned char>(b[at + 18]), (1u << d) - 1);
  EXPECT_EQ(static_cast<unsigned char>(b[at + 19]), (1u << d) - 1);
  EXPECT_EQ(b[at + 20], r);
  EXPECT_EQ(b[at + 21], d);
  EXPECT_EQ(b[at + 22], d);
  EXPECT_EQ(b[at + 23], e);
  EXPECT_EQ(b.substr(at + 24, 488), std::string(488, '\0'));
}

TEST_F(FoxFile, NewCompoundIndexIsADirectoryWithAnEmptyRoot) {
  std::string path = dir.file("T.CDX");
  ASSERT_EQ(DBFPCREATEINDEX(path.c_str()), 0);
  std::string b = testutil::read_file(path);
  // A 1024-byte header and one 512-byte root node make 1536. This is an ASSERT because the reads
  // below index into the string and need all of it.
  ASSERT_EQ(b.size(), 1536u);
  EXPECT_EQ(le32(b, 0), 1024u);   // root
  EXPECT_EQ(le32(b, 4), 0u);      // free list empty
  EXPECT_EQ(le32(b, 8), 0u);
  EXPECT_EQ(le16(b, 12), 10);     // names of 10 characters
  // The cast matters where char is signed: 0xE0 would otherwise compare as -32.
  EXPECT_EQ(static_cast<unsigned char>(b[14]), 0xE0);
  EXPECT_EQ(b[15], 0);
  EXPECT_EQ(b.substr(16, 486), std::string(486, '\0'));
  EXPECT_EQ(le16(b, 502), 0);
  EXPECT_EQ(le16(b, 504), 1);
  EXPECT_EQ(le16(b, 506), 1);
  EXPECT_EQ(le16(b, 508), 0);
  // The count includes the closing NUL, so an empty expression still has length 1.
  EXPECT_EQ(le16(b, 510), 1);
  EXPECT_EQ(b.substr(512, 512), std::string(512, '\0'));
  expect_empty_leaf(b, 1024, 4, 4, 24);
}

TEST_F(FoxFile, NewCompactIndexByteForByte) {
  std::string path = dir.file("N.IDX");
  char expr[] = "val ( amount )";
  // The type word carries the key letter and the flags together. The letter is given in lower case
  // and the length as 3, to show that neither keeps create from making an ordinary numeric index.
  ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), 'n' | DB_FP_COMPACT | DB_FP_UNIQUE | DB_FP_DESCENDING, expr, 3), 0);
  EXPECT_STREQ(expr, "val(amount)");  // blanks removed in place
  std::string b = testutil::read_file(path);
  ASSERT_EQ(b.size(), 1536u);
  EXPECT_EQ(le32(b, 0), 1024u);
  EXPECT_EQ(le16(b, 12), 8);  // numeric keys are 8 bytes whatever is asked
  // Three flags were passed but only two bits are set here; the descending order is recorded by
  // the 1 at offset 502 instead.
  EXPECT_EQ(static_cast<unsigned char>(b[14]), 0x21);
  EXPECT_EQ(le16(b, 502), 1);
  EXPECT_EQ(le16(b, 504), 12);
  EXPECT_EQ(le16(b, 506), 1);
  EXPECT_EQ(le16(b, 510), 12);
  // The caller's buffer only lost its blanks, while the file holds the expression in upper case.
  // The explicit length 12 keeps the NUL in the expected string, which a plain literal would drop.
  EXPECT_EQ(b.substr(512, 12), std::string("VAL(AMOUNT)\0", 12));
  EXPECT_EQ(b.substr(524, 500), std::string(500, '\0'));
  expect_empty_leaf(b, 1024, 4, 3, 16);
}

TEST_F(FoxFile, NewFoxBaseIndexByteForByte) {
  std::string path = dir.file("F.IDX");
  char expr[] = "last + first";
  ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), 'C', expr, 20), 0);
  std::string b = testutil::read_file(path);
  // The FoxBase form has a 512-byte header and a 512-byte root, so the root offset is 512 and the
  // end of file recorded at offset 8 is 1024.
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(le32(b, 0), 512u);
  EXPECT_EQ(le32(b, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le32(b, 8), 1024u);
  EXPECT_EQ(le16(b, 12), 20);
  EXPECT_EQ(b[14], 0);
  EXPECT_EQ(b.substr(16, 12), std::string("LAST+FIRST\0\0", 12));
  // The expression check covered bytes 16 to 27, so 484 more zeros reach the end of the header at
  // 512.
  EXPECT_EQ(b.substr(28, 484), std::string(484, '\0'));
  EXPECT_EQ(le16(b, 512), 3);
  EXPECT_EQ(le16(b, 514), 0);
  EXPECT_EQ(le32(b, 516), 0xFFFFFFFFu);
  EXPECT_EQ(le32(b, 520), 0xFFFFFFFFu);
  // The FoxBase node header is 12 bytes (two 16-bit fields and two links) where the compact leaf
  // has 24, which leaves 500 bytes for items.
  EXPECT_EQ(b.substr(524), std::string(500, '\0'));
  // Type N with key length 3 still gives 8-byte keys.
  char e2[] = "amount";
  // The path already holds an index; create replaces it, so the size is again 1024 and not more.
  ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), 'N', e2, 3), 0);
  b = testutil::read_file(path);
  EXPECT_EQ(b.size(), 1024u);
  EXPECT_EQ(le16(b, 12), 8);
}

TEST_F(FoxFile, CreateRefusesBadArguments) {
  std::string path = dir.file("X.IDX");
  // The limit lies between the last two rows: 220 characters are refused, while 219 and three
  // blanks, 222 in all, pass because 219 remain.
  struct Row {
    std::uint16_t type;
    std::uint16_t kl;
    std::string expr;
    int16_t code;
  } rows[] = {
      {'C', 0, "A", -223},
      {'C', 101, "A", -223},
      {'X', 10, "A", -222},
      {'C' | DB_FP_COMPACT, 10, std::string(220, 'A'), -207},
      {'C', 10, std::string(219, 'A') + "   ", 0},  // blanks go before the limit is applied
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expr.size());
    // Create edits the expression in place, so each row needs its own writable copy with a closing
    // NUL.
    std::vector<char> e(r.expr.begin(), r.expr.end());
    e.push_back('\0');
    EXPECT_EQ(DBFBCREATEINDEX(path.c_str(), r.type, e.data(), r.kl), r.code);
    // The code is also kept for a later query. The last row succeeds after four refusals, so it
    // shows that success sets the kept code back to 0.
    EXPECT_EQ(DBGETERRORCODE(), r.code);
  }
  EXPECT_EQ(DBFBCREATEINDEX(nullptr, 'C', nullptr, 10), -221);
}

TEST_F(FoxFile, OpenReportsInformationOfTagZero) {
  std::string path = dir.file("I.IDX");
  char expr[] = "upper(name)";
  ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), 'C' | DB_FP_COMPACT | DB_FP_UNIQUE, expr, 30), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_GE(h, 0);
  IndexInfo info;
  // Filling with a pattern instead of zeros means that a field the call fails to write cannot pass
  // as a genuine 0.
  std::memset(&info, 0x55, sizeof info);
  ASSERT_EQ(DBFBGETINDEXINFO(h, &info), 0);
  EXPECT_EQ(std::string(info.file_name), path);
  EXPECT_EQ(info.mode, 0);
  EXPECT_EQ(info.key_length, 30);
  // The index was created with type C, yet a fresh open reports the type as unknown until it is
  // set below.
  EXPECT_EQ(info.key_type, '?');
  EXPECT_EQ(info.key_flags, DB_FP_FLAG_UNIQUE | DB_FP_FLAG_COMPACT);
  EXPECT_EQ(info.decimals, 8);  // format code of a compact file
  EXPECT_EQ(info.lock_state, 0);
  // This length leaves out the NUL, unlike the count in the file header, which would be 12 for the
  // same text.
  EXPECT_EQ(info.expression_length, 11);
  EXPECT_STREQ(info.expression, "UPPER(NAME)");
  char buf[256];
  ASSERT_EQ(DBFBGETINDEXKEYEXPR(h, buf), 0);
  EXPECT_STREQ(buf, "UPPER(NAME)");

  // Key type: another letter is refused and leaves the type as it was.
  EXPECT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'X'), -222);
  ASSERT_EQ(DBFBGETINDEXINFO(h, &info), 0);
  EXPECT_EQ(info.key_type, '?');
  // The lower-case letter is accepted and reported as C. It is set through the file handle and
  // read back through tag 0, which stands for the index of the file itself.
  EXPECT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'c'), 0);
  TagInfo ti;
  ASSERT_EQ(DBFPGETTAGINFO(DB_TAG_HANDLE(h, 0), &ti), 0);
  EXPECT_EQ(ti.key_type, 'C');
  EXPECT_STREQ(ti.name, "");
  EXPECT_EQ(ti.key_flags, DB_FP_FLAG_UNIQUE | DB_FP_FLAG_COMPACT);

  IndexFileInfo fi;
  std::memset(&fi, 0x55, sizeof fi);
  ASSERT_EQ(DBFPGETINDEXINFO(h, &fi), 0);
  EXPECT_EQ(fi.tag_count, 0x5555);  // left as it was
  EXPECT_EQ(fi.reserved, 0x55);
  EXPECT_EQ(fi.mode, 0);
  EXPECT_EQ(std::string(fi.file_name), path);
  EXPECT_EQ(DBFPGETINDEXINFO(h, nullptr), -221);

  // Cache size: at least 4 buffers.
  uint16_t n = 0;
  // The last argument chooses the direction: 1 reads the size into n and 0 sets it from n. Any
  // other value, like the 7 below, gets -212.
  ASSERT_EQ(DBFBGETSETCACHESIZE(h, &n, 1), 0);
  EXPECT_EQ(n, 10);
  n = 3;
  EXPECT_EQ(DBFBGETSETCACHESIZE(h, &n, 0), -212);
  n = 4;
  EXPECT_EQ(DBFBGETSETCACHESIZE(h, &n, 0), 0);
  // Clearing n first proves that the 4 comes from the call and is not left over from the line that
  // set it.
  n = 0;
  ASSERT_EQ(DBFBGETSETCACHESIZE(h, &n, 1), 0);
  EXPECT_EQ(n, 4);
  n = 40;
  EXPECT_EQ(DBFBGETSETCACHESIZE(h, &n, 0), 0);
  EXPECT_EQ(DBFBGETSETCACHESIZE(h, &n, 7), -212);

  // Handles: a tag number of no open tag, a handle that is no FoxPro index.
  EXPECT_EQ(DBFPGETTAGINFO(DB_TAG_HANDLE(h, 1), &ti), -248);
  EXPECT_EQ(DBFPGETTAGINFO(DB_TAG_HANDLE(h, 25), &ti), -248);
  // Tag 0 cannot be closed on its own; it goes with the file handle.
  EXPECT_EQ(DBFPCLOSETAG(DB_TAG_HANDLE(h, 0)), -248);
  EXPECT_EQ(DBFBGETINDEXINFO(static_cast<DBFileHandle>(h + 1), &info), -213);
  EXPECT_EQ(DBFBFLUSHINDEX(h), 0);
  ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
  // The first close ended the handle, so using it again gives the same code as a number that was
  // never open.
  EXPECT_EQ(DBFBCLOSEINDEX(h), -213);
  // The file is as created: nothing changed, nothing written.
  std::string b = testutil::read_file(path);
  EXPECT_EQ(b.size(), 1536u);
}

TEST_F(FoxFile, FlushCodesFollowTheOpenMode) {
  std::string path = dir.file("M.IDX");
  char expr[] = "a";
  ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), 'C', expr, 5), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_WRITETHROUGH), 0);
  // Positive codes are warnings: a write-through file answers a flush with 208, while the
  // read-only open below gives the negative error -236.
  EXPECT_EQ(DBFPFLUSHINDEX(DB_TAG_HANDLE(h, 0)), 208);
  IndexInfo info;
  ASSERT_EQ(DBFBGETINDEXINFO(h, &info), 0);
  EXPECT_EQ(info.mode, 0x04);
  EXPECT_EQ(info.decimals, 3);  // FoxBase
  ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
  EXPECT_EQ(DBFBFLUSHINDEX(h), -236);
  ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
  // Table types other than 0, 3, 4 and 8 in the low byte.
  for (uint16_t low : {1, 2, 5, 6, 0x30}) {
    EXPECT_EQ(DBFPOPENINDEX(&h, path.c_str(), low), -218) << low;
    // h still held the number of the index closed above, so the -1 shows that a refused open
    // overwrites the handle.
    EXPECT_EQ(h, -1);
  }
  for (uint16_t low : {3, 4, 8}) {
    ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), low), 0) << low;
    ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
  }
}

// Whether another process sees the byte at `offset` of the file locked.
bool locked_elsewhere(const std::string& path, off_t offset) {
  // A lock set by fcntl belongs to a process, and F_GETLK never reports the caller's own locks, so
  // a child has to ask. Opening the file in the test process itself would also be harmful, because
  // closing any descriptor of a file drops all fcntl locks that process holds on it.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    // F_GETLK takes no lock. It overwrites fl with the lock that stands in the way, or sets only
    // l_type to F_UNLCK when there is none.
    int r = ::fcntl(fd, F_GETLK, &fl);
    // _exit ends the child without running the exit handlers or flushing the buffers it inherited
    // from the test process. Only exit status 1 means locked.
    _exit(r == 0 && fl.l_type != F_UNLCK ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST_F(FoxFile, TheLockByteDependsOnTheForm) {
  // Both bytes lie far beyond the end of these small files, which fcntl permits, so the lock
  // covers no data. 1073741824 is 0x40000000 and 2147483646 is 0x7FFFFFFE.
  struct Row {
    const char* name;
    std::uint16_t type;
    off_t byte;
  } rows[] = {{"F.IDX", 'C', 1073741824}, {"C.IDX", 'C' | DB_FP_COMPACT, 2147483646}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = dir.file(r.name);
    char expr[] = "a";
    ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), r.type, expr, 5), 0);
    DBFileHandle h = -1;
    ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_SHARED), 0);
    EXPECT_FALSE(locked_elsewhere(path, r.byte));
    ASSERT_EQ(DBFPLOCKINDEX(h), 0);
    IndexInfo info;
    ASSERT_EQ(DBFBGETINDEXINFO(h, &info), 0);
    EXPECT_EQ(info.lock_state, 4);
    EXPECT_EQ(info.mode, 0x02);
    EXPECT_TRUE(locked_elsewhere(path, r.byte));
    // The byte before is free, so the lock starts exactly at the expected byte and is not a wide
    // range that happens to cover it.
    EXPECT_FALSE(locked_elsewhere(path, r.byte - 1));
    ASSERT_EQ(DBFBUNLOCKINDEX(h), 0);
    EXPECT_FALSE(locked_elsewhere(path, r.byte));
    ASSERT_EQ(DBFBGETINDEXHEADER(h), 0);
    ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
  }
}

// Damaged headers: each refused with its code, the handle -1 and nothing left open.
TEST_F(FoxFile, DamagedHeadersAreRefused) {
  std::string cdx = dir.file("D.CDX");
  ASSERT_EQ(DBFPCREATEINDEX(cdx.c_str()), 0);
  // Both good images stay const; every case below damages its own copy, so no damage carries over
  // to the next.
  const std::string compact = testutil::read_file(cdx);
  std::string fb = dir.file("D.IDX");
  char expr[] = "name";
  ASSERT_EQ(DBFBCREATEINDEX(fb.c_str(), 'C', expr, 10), 0);
  const std::string foxbase = testutil::read_file(fb);
  // The root cases probe one rule each: 768 lies inside the file but is no multiple of 512, 1536
  // is the first offset past the compact file, and 1024 equals the end recorded in the FoxBase
  // header.
  struct Row {
    const char* name;
    bool compact;
    void (*damage)(std::string&);
    int16_t code;
  } rows[] = {
      {"key length 0", true, [](std::string& b) { put_le16(b, 12, 0); }, -223},
      {"key length 101", true, [](std::string& b) { put_le16(b, 12, 101); }, -223},
      {"key length 0 (FoxBase)", false, [](std::string& b) { put_le16(b, 12, 0); }, -223},
      {"root 256", true, [](std::string& b) { put_le32(b, 0, 256); }, -225},
      {"root 768 (not a node boundary)", true, [](std::string& b) { put_le32(b, 0, 768); }, -225},
      {"root beyond the file", true, [](std::string& b) { put_le32(b, 0, 1536); }, -225},
      {"root beyond the recorded end (FoxBase)", false, [](std::string& b) { put_le32(b, 0, 1024); }, -225},
      {"expression without its end", true,
       [](std::string& b) {
         // The count promises 5 bytes including the NUL, but all five are letters, so the
         // expression has no end within its count.
         put_le16(b, 510, 5);
         b.replace(512, 5, "ABCDE");
       },
       -207},
      {"expression start far out", true, [](std::string& b) { put_le16(b, 506, 60000); put_le16(b, 510, 4); }, -202},
      {"FoxBase expression of 220 characters", false, [](std::string& b) { b.replace(16, 220, std::string(220, 'A')); },
       -207},
      {"file shorter than a header", true, [](std::string& b) { b.resize(10); }, -202},
  };
  std::string path = dir.file("DAMAGED");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string b = r.compact ? compact : foxbase;
    r.damage(b);
    testutil::write_file(path, b);
    // Starting from 7 makes sure that the -1 checked below was written by the refused open.
    DBFileHandle h = 7;
    EXPECT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), r.code);
    EXPECT_EQ(h, -1);
  }
  // A FoxBase index whose recorded end differs from its length opens with the warning 207.
  std::string b = foxbase;
  // The file is now 1536 bytes while offset 8 still says 1024. The open returns a positive code
  // together with a usable handle, so callers must not treat every nonzero code as failure.
  b.append(512, '\0');
  testutil::write_file(path, b);
  DBFileHandle h = -1;
  EXPECT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), 207);
  ASSERT_GE(h, 0);
  EXPECT_EQ(DBFPCLOSEINDEX(h), 0);
  // Expressions read by the counts of the header: an expression kept at another start.
  b = compact;
  // The start counts from 1 at offset 512, so start 5 means 512 + 5 - 1 = 516. The length 4 takes
  // in the NUL after K+Y.
  put_le16(b, 506, 5);
  put_le16(b, 510, 4);
  b.replace(516, 4, std::string("K+Y\0", 4));
  testutil::write_file(path, b);
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), 0);
  char buf[256];
  ASSERT_EQ(DBFBGETINDEXKEYEXPR(h, buf), 0);
  EXPECT_STREQ(buf, "K+Y");
  EXPECT_EQ(DBFPCLOSEINDEX(h), 0);
}

TEST_F(FoxFile, NumericAndDateKeys) {
  char key[9] = {};
  ASSERT_EQ(DBFPDOUBLETOKEY(key, -1.0), 0);
  // Keys are big-endian doubles changed so that comparing bytes gives numeric order. A negative
  // number has all bits inverted: -1.0 is BF F0 00 ... and becomes 40 0F FF ...
  EXPECT_EQ(std::string(key, 8), std::string("\x40\x0F\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  double v = 0;
  ASSERT_EQ(DBFBKEYTODOUBLE(&v, key), 0);
  EXPECT_EQ(v, -1.0);
  EXPECT_EQ(DBFPDOUBLETOKEY(nullptr, 1.0), -221);
  EXPECT_EQ(DBFPKEYTODOUBLE(nullptr, key), -221);

  // A date is stored as its day number in the same double form, where a positive value only has
  // its sign bit flipped. 20000101 is day 2451545, or 41 42 B4 2C 80 as a double, and its key
  // begins with C1. Blank and empty dates become the key of 0.0. A null key marks a date to be
  // refused.
  struct Row {
    const char* date;
    uint16_t style;
    const char* key;
    int16_t code;
  } rows[] = {
      {"20000101", 4, "\xC1\x42\xB4\x2C\x80\x00\x00\x00", 0},
      {"        ", 4, "\x80\x00\x00\x00\x00\x00\x00\x00", 0},
      {"", 4, "\x80\x00\x00\x00\x00\x00\x00\x00", 0},
      {"19990229", 4, nullptr, -215},
      {"20001301", 4, nullptr, -215},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.date);
    // The fill keeps a key left by the previous row from passing as the result of this one.
    std::memset(key, 0x11, 8);
    EXPECT_EQ(DBFPDATETOKEY(key, r.date, r.style), r.code);
    if (r.key) {
      EXPECT_EQ(std::string(key, 8), std::string(r.key, 8));
    }
  }
  char text[16];
  ASSERT_EQ(DBFPDATETOKEY(key, "20000101", 4), 0);
  ASSERT_EQ(DBFPKEYTODATE(text, 4, key), 0);
  EXPECT_STREQ(text, "20000101");
  // Every 31 December of a leap year and the day after come back (the often quoted year formula
  // fails on them).
  for (const char* d : {"19961231", "19970101", "20001231", "00010101", "99991231", "20240229"}) {
    SCOPED_TRACE(d);
    ASSERT_EQ(DBFBDATETOKEY(key, d, 4), 0);
    ASSERT_EQ(DBFBKEYTODATE(text, 4, key), 0);
    EXPECT_STREQ(text, d);
  }
  // An empty date does not come back as empty text but as eight blanks, since both share one key.
  ASSERT_EQ(DBFPDATETOKEY(key, "", 4), 0);
  ASSERT_EQ(DBFPKEYTODATE(text, 4, key), 0);
  EXPECT_STREQ(text, "        ");
  // A key whose day number names no date.
  ASSERT_EQ(DBFPDOUBLETOKEY(key, 5.0), 0);
  EXPECT_EQ(DBFPKEYTODATE(text, 4, key), -215);
}

}  // namespace

// The tag-directory calls walk tag 0 whatever its key length: a single index (or a damaged
// directory) with keys longer than a tag name must not overrun the name buffers.
TEST_F(FoxFile, DirectoryCallsOnLongKeysStayInBounds) {
  std::string path = dir.file("LONG.IDX");
  char expr[] = "name";
  ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), 'C' | DB_FP_COMPACT, expr, 60), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), 0), 0);
  // The keys are 60 characters, against the 10 of a tag name, and differ only in the last one, so
  // both share the same first ten.
  std::string key(60, 'K');
  // The directory calls take the record number of an entry as the offset of a tag header. Records
  // 1 and 2 are no such offsets, so the attempts to open a tag below must fail.
  ASSERT_EQ(DBFBADDKEY(h, key.c_str(), 1), 0);
  key[59] = 'Z';
  ASSERT_EQ(DBFBADDKEY(h, key.c_str(), 2), 0);
  ASSERT_EQ(DBFBFLUSHINDEX(h), 0);

  uint16_t count = 0;
  TagInfo* tags = nullptr;
  ASSERT_EQ(DBFPGETALLTAGINFO(h, &count, &tags), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(tags[1].name), std::string(10, 'K'));
  // The array was allocated by the library, so it goes back through the library's own release
  // call.
  DBFREEMEMORY(tags);
  DBTagHandle t = -1;
  EXPECT_NE(DBFPOPENTAG(&t, h, 1), 0) << "a key offset of 1 names no tag header";
  EXPECT_NE(DBFPOPENNAMEDTAG(&t, h, "KKKKKKKKKK"), 0);
  EXPECT_EQ(DBFBCLOSEINDEX(h), 0);
}
