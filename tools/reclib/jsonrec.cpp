/*
 * Turns JSON text into flat records by streaming it through a SAX handler, and writes a record
 * back out as one line of JSON. Both entry points call parse, which runs a RecordReader at depth 1
 * for a lone object or 2 for an array of objects. Cells gather in one reused record that goes to
 * the callback as its object closes. A handler stops the parser by returning false after storing
 * the cause, and finish turns that cause into an exception once the parser has returned.
 */
#include "jsonrec.hpp"

#include <exception>
#include <nlohmann/json.hpp>

#include "api.hpp"
#include "values.hpp"

namespace rl {
namespace {

using json = nlohmann::json;

// Collects the flat objects at `record_depth` (1: a lone object, 2: the objects of an array).
class RecordReader : public nlohmann::json_sax<json> {
 public:
  RecordReader(int record_depth, const std::function<void(const JsonRecord&)>& each)
      : record_depth_(record_depth), each_(each) {}

  bool null() override { return value({JsonCell::Null, {}}); }
  bool boolean(bool b) override { return value({JsonCell::Bool, b ? "T" : "F"}); }
  bool number_integer(number_integer_t v) override { return value({JsonCell::Number, std::to_string(v)}); }
  bool number_unsigned(number_unsigned_t v) override { return value({JsonCell::Number, std::to_string(v)}); }
  // Keeps the source text instead of the double, so 1234567890123456.78 loses no digits. Integers
  // too large for 64 bits arrive here too, with their digits intact.
  bool number_float(number_float_t, const string_t& text) override { return value({JsonCell::Number, text}); }
  bool string(string_t& s) override { return value({JsonCell::String, s}); }
  bool binary(binary_t&) override { return fail("a value is not a string, number, logical or null"); }
  bool start_object(std::size_t) override {
    // In array mode '[' brings the depth to 1 and '{' to 2, which matches. A top-level '{' stops
    // at 1 and an object inside a record reaches 3, so both are refused, with different messages.
    if (++depth_ != record_depth_)
      return fail(depth_ < record_depth_ ? "not a JSON array of records" : "a value is not a string, number, logical or null");
    record_.clear();
    return true;
  }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override {
    --depth_;
    ++records_;
    try {
      each_(record_);
    } catch (...) {
      // The consumer's exception waits here while the false return ends the parse; finish rethrows
      // it with its type unchanged.
      pending_ = std::current_exception();
      return false;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (++depth_ != 1 || record_depth_ != 2)
      return fail(record_depth_ == 1 ? "not a JSON object" : "a value is not a string, number, logical or null");
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = std::string("not JSON (") + e.what() + ")";
    return false;
  }

  // After the parse: rethrows what a record's consumer threw, or throws the reader's own error.
  void finish(bool ok) {
    // Must come first: a throwing consumer also leaves ok false, and would otherwise be reported
    // as "not JSON".
    if (pending_) std::rethrow_exception(pending_);
    if (!ok || !error_.empty()) throw ToolError(error_.empty() ? "not JSON" : error_);
    if (record_depth_ == 1 && records_ != 1) throw ToolError("not a JSON object");
  }

 private:
  bool value(JsonCell c) {
    if (depth_ != record_depth_) return fail(record_depth_ == 1 ? "not a JSON object" : "not a JSON array of records");
    // A repeated key adds a second cell; order and duplicates stay as in the text.
    record_.emplace_back(key_, std::move(c));
    return true;
  }
  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }

  int record_depth_;
  // Held by reference, so the function must outlive the reader.
  const std::function<void(const JsonRecord&)>& each_;
  int depth_ = 0;
  long records_ = 0;
  std::string key_, error_;
  JsonRecord record_;
  std::exception_ptr pending_;
};

void parse(const std::string& text, int depth, const std::function<void(const JsonRecord&)>& each) {
  RecordReader reader(depth, each);
  // The final true makes the parser refuse text after the first JSON value.
  bool ok = json::sax_parse(text, &reader, json::input_format_t::json, true);
  reader.finish(ok);
}

}  // namespace

JsonRecord parse_json_record(const std::string& text) {
  JsonRecord out;
  parse(text, 1, [&](const JsonRecord& r) { out = r; });
  return out;
}

// Records are handed on during the parse, so for [{"A":1}, 5] the consumer has already received
// the first one when the error is thrown.
void parse_json_records(const std::string& text, const std::function<void(const JsonRecord&)>& each) { parse(text, 2, each); }

std::string json_line(const JsonRecord& record) {
  std::string out = "{";
  for (const auto& [key, cell] : record) {
    if (out.size() > 1) out += ',';
    json_string(out, key);
    out += ':';
    switch (cell.kind) {
      case JsonCell::Null: out += "null"; break;
      case JsonCell::Bool: out += cell.text == "T" ? "true" : "false"; break;
      // Written without quotes or checks, so the text must already be a valid JSON number.
      case JsonCell::Number: out += cell.text; break;
      case JsonCell::String: json_string(out, cell.text); break;
    }
  }
  return out + "}";
}

}  // namespace rl
