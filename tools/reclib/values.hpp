// Field values between their stored form and the typed forms of CSV and JSON, and small output
// helpers (JSON strings, a progress bar).
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "api.hpp"

namespace rl {

enum class Kind { Null, String, Number, Bool, Bytes };
struct Value {
  Kind kind = Kind::Null;
  std::string text;  // String/Number: the text; Bool: "true"/"false"; Bytes: the bytes (shown as 0x + hex)
};

// Where decode finds what a field's bytes do not hold: the memo file (null when there is none or
// it is missing), the table's code page, and whether memo fields give their block numbers
// instead of their texts (--no-memo).
struct Source {
  Memo* memo = nullptr;
  const Codepage* codepage = nullptr;  // null: text bytes are passed on unchanged
  bool memo_blocks = false;
};

// The typed value of a field's stored bytes, text in UTF-8. A memo field with no memo file to
// read is null.
Value decode(const Field& f, const char* stored, const Source& from);
// What a field's values are, for typed outputs (SQL column types).
enum class Class { Text, Integer, Real, Date, Timestamp, Logical, Blob };
Class value_class(const Field& f);

std::string csv_text(const Value& v);  // blank for null, T/F for logicals
void json_append(std::string& out, const Value& v);
void json_string(std::string& out, const std::string& utf8);  // quoted and escaped

// Stores `text` (the CSV form, UTF-8) into field `index` of the table's record buffer, text in the
// table's code page. Throws ToolError
// with a message that names the problem; returns true when a number was rounded to fit.
bool encode(Table& t, int index, const std::string& text, Memo* memo);

// Output to a file or standard output, in large writes.
class Out {
 public:
  explicit Out(const std::string& path) {
    if (path == "-") {
      f_ = stdout;
    } else {
      f_ = std::fopen(path.c_str(), "wb");
      if (!f_) throw ToolError(path + ": " + std::strerror(errno));
      own_ = true;
    }
  }
  ~Out() {
    if (own_) std::fclose(f_);
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  std::string buf;
  void flush(bool force = false) {
    if (buf.size() < 65536 && !force) return;
    if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f_) != buf.size()) throw ToolError("write failed");
    buf.clear();
    if (force && std::fflush(f_) != 0) throw ToolError("write failed");
  }

 private:
  std::FILE* f_ = nullptr;
  bool own_ = false;
};

// A one-line bar on standard error, only when it is a terminal.
class Progress {
 public:
  Progress(std::string label, uint64_t total);
  ~Progress();
  void step(uint64_t done);
  void finish();

 private:
  std::string label_;
  uint64_t total_;
  bool on_;
  int shown_ = -1;
};

}  // namespace rl
