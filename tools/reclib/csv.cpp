/*
 * Reads CSV from a stream one character at a time and quotes single fields for writing. The writer
 * adds no commas or line ends, so its caller joins the fields.
 */
#include "csv.hpp"

#include "api.hpp"

namespace rl {

bool CsvReader::next(std::vector<std::string>& row) {
  row.clear();
  start_line_ = line_;
  int c = std::getc(in_);
  if (c == EOF) return false;
  std::string field;
  bool quoted = false, was_quoted = false;
  for (;; c = std::getc(in_)) {
    if (quoted) {
      if (c == EOF) throw ToolError("line " + std::to_string(start_line_) + ": quoted field not closed before the end of input");
      if (c == '"') {
        // The character after a quote decides: a second quote stands for a literal one, so "a""b"
        // reads as a"b, and anything else ends the quoted part and is handled below.
        int d = std::getc(in_);
        if (d == '"') {
          field += '"';
          continue;
        }
        quoted = false;
        c = d;
      } else {
        if (c == '\n') ++line_;
        field += static_cast<char>(c);
        continue;
      }
    }
    if (c == '"' && field.empty() && !was_quoted) {
      quoted = was_quoted = true;
      continue;
    }
    if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      was_quoted = false;
      continue;
    }
    if (c == '\r') {
      int d = std::getc(in_);
      if (d != '\n' && d != EOF) std::ungetc(d, in_);
      c = '\n';
    }
    // A last record without a line end still counts, and an empty line gives one empty field.
    if (c == '\n' || c == EOF) {
      if (c == '\n') ++line_;
      row.push_back(std::move(field));
      return true;
    }
    field += static_cast<char>(c);
  }
}

void csv_write_field(std::string& out, const std::string& value) {
  bool quote = value.find_first_of(",\"\r\n") != std::string::npos || (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!quote) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace rl
