// CSV in the RFC 4180 form: comma separated, fields with commas, quotes or line breaks quoted.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace rl {

// Reads one record at a time from a stream; line numbers count physical lines.
class CsvReader {
 public:
  explicit CsvReader(std::FILE* in) : in_(in) {}
  // False at the end of input. Throws ToolError on an unterminated quoted field.
  bool next(std::vector<std::string>& row);
  long line() const { return start_line_; }

 private:
  std::FILE* in_;
  long line_ = 1;
  long start_line_ = 0;
};

void csv_write_field(std::string& out, const std::string& value);

}  // namespace rl
