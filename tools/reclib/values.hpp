// Field values between their stored form and the typed forms of CSV and JSON, and small output
// helpers (JSON strings, a progress bar).
#pragma once
#include <cstdint>
#include <string>

#include "api.hpp"

namespace rl {

enum class Kind { Null, String, Number, Bool };
struct Value {
  Kind kind = Kind::Null;
  std::string text;  // String/Number: the text; Bool: "true"/"false"
};

// The typed value of a field's stored bytes; memos are read from `memo` when given.
Value decode(const Field& f, const char* stored, Memo* memo);
std::string csv_text(const Value& v);  // blank for null, T/F for logicals
void json_append(std::string& out, const Value& v);
void json_string(std::string& out, const std::string& latin1);  // quoted, bytes taken as Latin-1
std::string utf8_to_latin1(const std::string& utf8);            // throws on code points above 255

// Stores `text` (the CSV form) into field `index` of the table's record buffer. Throws ToolError
// with a message that names the problem; returns true when a number was rounded to fit.
bool encode(Table& t, int index, const std::string& text, Memo* memo);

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
