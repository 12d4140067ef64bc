// Shared helpers of the table tests: a registered task in a fresh temporary directory, and
// table builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reclib.h"

namespace tabletest {

// Gives table tests their surroundings and raw file access. The fixture makes a private directory
// and initializes the library before a test and undoes both after it; the builders create tables
// there through the library itself, while the free functions read, patch and decode the resulting
// bytes without it. Builders must run inside a test, since their paths need the directory from
// SetUp.
inline DBFIELDDESC field(const char* name, std::uint8_t type, std::uint16_t width = 0, std::uint16_t dec = 0) {
  DBFIELDDESC f{};
  std::strncpy(f.name, name, sizeof f.name - 1);
  f.type = type;
  f.width = width;
  f.decimals = dec;
  return f;
}

// A file that cannot be opened yields an empty vector, so check the size before indexing when the
// file may be missing.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The caller must ensure that four bytes exist from `at`. The top byte is widened to unsigned
// before the shift because a value of 128 or more would not fit a signed int.
inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Every test: its own directory and a registered task.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/reclib-tables-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array and is
    // copied to dir_ only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(DBINITIALIZE(40, 0), 0);
  }
  void TearDown() override {
    // The library is shut down before its files are removed. The error code overload keeps a
    // failed removal from throwing.
    DBTERMINATE();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // NAME C 20, AMOUNT N 10.2 (the classic two-field table).
  std::string make_simple(const std::string& name, std::uint16_t options = 1) {
    // Creates a 32 + 2 * 32 + 1 = 97-byte header and 31-byte records, which the record tests use
    // as literal offsets. Changing a width here breaks them.
    DBFIELDDESC f[2] = {field("name", 'c', 20), field("amount", 'N', 10, 2)};
    std::string p = path(name);
    EXPECT_EQ(DBCREATEFILE(p.c_str(), 2, f, options), 0);
    return p;
  }

  // Opens, appends `n` records NAME = "R<i>", AMOUNT = i, closes.
  std::string make_filled(const std::string& name, int n, std::uint16_t type = 1) {
    std::string p = make_simple(name, type);
    DBFileHandle h;
    EXPECT_EQ(DBOPENFILE(&h, p.c_str(), type), 0);
    for (int i = 1; i <= n; ++i) {
      append_row(h, i);
    }
    EXPECT_EQ(DBCLOSEFILE(h), 0);
    return p;
  }

  // `i` must be the next free record number, since the number the append returns is compared with
  // it. Clearing the buffer first keeps the previous row's text out of the new one.
  static void append_row(DBFileHandle h, int i) {
    std::string nm = "R" + std::to_string(i);
    double v = i;
    uint32_t rec = 0;
    EXPECT_EQ(DBCLEARBUFFER(h), 0);
    EXPECT_EQ(DBPUTFIELDDATA(h, 0, nm.c_str()), 0);
    EXPECT_EQ(DBPUTFIELDDATA(h, 1, &v), 0);
    EXPECT_EQ(DBPUTRECORD(h, &rec, DB_PUT_APPEND), 0);
    EXPECT_EQ(rec, static_cast<uint32_t>(i));
  }

  std::string dir_;
};

}  // namespace tabletest
