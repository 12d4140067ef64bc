// JSON records for `load`, read with their numbers as written: a double holds only 15 to 17
// digits, and the fields they go into hold up to 20.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rl {

struct JsonCell {
  enum Kind { Null, Bool, String, Number } kind = Null;
  std::string text;  // Bool: "T"/"F"; String: the text; Number: its digits as written
};
using JsonRecord = std::vector<std::pair<std::string, JsonCell>>;

// Reads one JSON object (a line of JSON lines). Throws ToolError naming what is wrong: not JSON,
// not an object, a value that is an object or an array.
JsonRecord parse_json_record(const std::string& text);
// Reads a JSON array of objects and hands each on in order. Throws as above.
void parse_json_records(const std::string& text, const std::function<void(const JsonRecord&)>& each);
// One record as a line of JSON, numbers as written.
std::string json_line(const JsonRecord& record);

}  // namespace rl
