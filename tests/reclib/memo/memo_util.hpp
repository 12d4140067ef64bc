// Helpers of the memo tests: temporary directory and task, raw file access, host-block ownership.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "reclib/common/testutil.hpp"
#include "reclib.h"

namespace memotest {

using testutil::read_file;
using testutil::write_file;

// A registered task in a fresh directory.
struct Env {
  // Declared before task, so it is built first and destroyed last: the directory object outlives
  // the task.
  testutil::TempDir dir;
  testutil::Task task;
  std::string file(const std::string& name) const { return dir.file(name); }
};

// Host blocks go back through DBFREEMEMORY, not delete. unique_ptr skips the deleter for null, so
// a failed read's null pointer may be wrapped too.
struct HostFree {
  void operator()(char* p) const noexcept { DBFREEMEMORY(p); }
};
using HostText = std::unique_ptr<char, HostFree>;

// The unsigned char casts stop bytes from 0x80 up being sign-extended over the higher bits. The
// caller must make sure that at + 3 lies inside the string.
inline std::uint32_t le32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
// High byte first: 00 00 02 00 gives 512.
inline std::uint32_t be32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}
// Overwrites four existing bytes and never grows the string.
inline void put_le32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
inline void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * (3 - i)));
}

// Reads a DBT memo through the export; the status goes to `st`.
inline std::string get_dbt(DBFileHandle h, std::uint32_t block, int16_t& st, uint16_t option = 0) {
  char* p = nullptr;
  st = DBXBGETMEMORECORD(h, block, &p, option);
  // Owns the block until the text has been copied into the result. The copy ends at the first zero
  // byte.
  HostText t(p);
  return p ? std::string(p) : std::string();
}

// block is a local copy: it passes in the memo to replace and returns the number the export left
// there.
inline std::uint32_t put_dbt(DBFileHandle h, const std::string& text, int16_t& st,
                             std::uint32_t block = 0, uint16_t option = 0) {
  st = DBXBPUTMEMORECORD(h, &block, text.c_str(), option);
  return block;
}

// Reads a whole FPT memo (its length from DBFPGETMEMOTYPE).
inline std::string get_fpt(DBFileHandle h, std::uint32_t block, int16_t& st) {
  uint32_t len = 0;
  int16_t pic = 0;
  st = DBFPGETMEMOTYPE(h, block, &len, &pic);
  // Without a valid length there is nothing to ask for; the caller tells this from an empty memo
  // by st.
  if (st < 0) return {};
  char* p = nullptr;
  st = DBFPGETMEMORECORD(h, block, &p, len, 0);
  HostText t(p);
  // Copies by length, so zero bytes inside picture memos survive.
  return p ? std::string(p, len) : std::string();
}

inline std::uint32_t put_fpt(DBFileHandle h, const std::string& data, int16_t& st,
                             std::uint32_t block = 0, uint16_t options = 0) {
  // Total length and piece length are equal, so the memo is complete in one call.
  st = DBFPPUTMEMORECORD(h, &block, data.data(), static_cast<uint32_t>(data.size()),
                         static_cast<uint32_t>(data.size()), options);
  return block;
}

}  // namespace memotest
