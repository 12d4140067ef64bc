// A small memo table for the pack and interop tests: NAME C(10), NOTES M, in the table type of the
// memo kind under test.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "reclib/memo/memo_util.hpp"

namespace memotest {

enum class Kind { Dbt3, Dbt4, Fpt };

inline const char* kind_name(Kind k) { return k == Kind::Dbt3 ? "DBT3" : k == Kind::Dbt4 ? "DBT4" : "FPT"; }
inline uint16_t table_type(Kind k) { return k == Kind::Dbt3 ? 1 : k == Kind::Dbt4 ? 2 : 4; }
inline const char* memo_ext(Kind k) { return k == Kind::Fpt ? ".FPT" : ".DBT"; }

// Memo calls of either kind behind one face.
struct Memo {
  Kind kind;
  DBFileHandle h = -1;
  int16_t create(const std::string& path) const {
    return kind == Kind::Fpt ? DBFPCREATEMEMO(path.c_str(), 1) : DBXBCREATEMEMO(path.c_str(), 1, table_type(kind));
  }
  int16_t open(const std::string& path, uint16_t options = 0) {
    uint16_t o = static_cast<uint16_t>(options | table_type(kind));
    return kind == Kind::Fpt ? DBFPOPENMEMO(&h, path.c_str(), o) : DBXBOPENMEMO(&h, path.c_str(), o);
  }
  int16_t close() { return kind == Kind::Fpt ? DBFPCLOSEMEMO(h) : DBXBCLOSEMEMO(h); }
  std::uint32_t put(const std::string& text, int16_t& st, std::uint32_t block = 0, uint16_t option = 0) const {
    return kind == Kind::Fpt ? put_fpt(h, text, st, block, option) : put_dbt(h, text, st, block, option);
  }
  std::string get(std::uint32_t block, int16_t& st) const {
    return kind == Kind::Fpt ? get_fpt(h, block, st) : get_dbt(h, block, st);
  }
  int16_t pack(DBFileHandle table) { return kind == Kind::Fpt ? DBFPPACKMEMO(table, &h) : DBXBPACKMEMO(table, &h); }
};

inline int16_t create_memo_table(const std::string& path, Kind kind) {
  DBFIELDDESC f[2]{};
  std::strcpy(f[0].name, "NAME");
  f[0].type = 'C';
  f[0].width = 10;
  std::strcpy(f[1].name, "NOTES");
  f[1].type = 'M';
  f[1].width = 10;
  return DBCREATEFILE(path.c_str(), 2, f, table_type(kind));
}

// Appends a record with its name and memo block (0 leaves the field blank).
inline int16_t append_record(DBFileHandle t, const std::string& name, std::uint32_t block) {
  int16_t st = DBCLEARBUFFER(t);
  if (st < 0) return st;
  st = DBPUTSTRFIELD(t, 0, name.c_str());
  if (st < 0) return st;
  if (block != 0) {
    st = DBPUTFIELDDATA(t, 1, &block);
    if (st < 0) return st;
  }
  std::uint32_t r = 0;
  return DBPUTRECORD(t, &r, 0);
}

// The memo field's stored text of a record.
inline std::string memo_field(DBFileHandle t, std::uint32_t record) {
  if (DBGETRECORD(t, record) < 0) return "<read failed>";
  char text[16] = {};
  DBGETSTRFIELD(t, 1, text);
  return text;
}

}  // namespace memotest
