/*
 * Turns the configuration text into a Config in one pass, byte by byte. Bytes gather in current_
 * until a line feed, when end_line stores them in the field chosen by the zero-based line_, so a
 * value is known only by its position. finish belongs after the last feed: it closes an
 * unterminated line, trims the texts and converts the count. parse_config and read_config drive
 * the same reader, one from memory and one from a file.
 */
#include "config.hpp"

#include <vector>

#include "dosfile.hpp"

namespace visitlog {

std::size_t ConfigReader::capacity() const {
  switch (line_) {
    case 0:
    case 1: return kPathCapacity;
    case 2:
    case 3: return kNameCapacity;
    case 4: return 0;  // read past
    case 5: return 255;
    case 6: return 1;
    case 7:
    case 8: return kScreenPathCapacity;
    default: return kPathCapacity;
  }
}

void ConfigReader::end_line() {
  if (!current_.empty() && current_.back() == '\r') current_.pop_back();
  switch (line_) {
    case 0: config_.userinfo_path = current_; break;
    case 1: config_.users_path = current_; break;
    case 2: config_.bbs_name = current_; break;
    case 3: config_.sysop_name = current_; break;
    case 5: line6_ = current_; have_line6_ = true; break;
    case 6: config_.allow_local = !current_.empty() && (current_[0] == 'Y' || current_[0] == 'y'); break;
    case 7: config_.today_screen = current_; break;
    case 8: config_.yesterday_screen = current_; break;
    case 9: config_.daily_graph = current_; break;
    case 10: config_.weekly_graph = current_; break;
    case 11: config_.monthly_graph = current_; break;
    default: break;
  }
  // An empty or unused line still advances the index; otherwise each later line would land in the
  // wrong field.
  current_.clear();
  ++line_;
}

// With a 35-character field, a line of 40 characters and a CR stores 36 characters; the CR then
// replaces the 36th and end_line drops it, leaving 35.
void ConfigReader::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (complete()) return;
    if (c == '\x1a') {
      ended_ = true;
      return;
    }
    if (c == '\n') {
      end_line();
      continue;
    }
    // One byte beyond the capacity is kept so that a CR before the LF can still be dropped.
    if (current_.size() < capacity() + 1) current_.push_back(c);
    else if (c == '\r') current_.back() = '\r';
  }
}

Config ConfigReader::finish() {
  if (line_ < kConfigLines && !current_.empty()) end_line();  // last line without a line end
  // Texts keep their capacity (the extra byte was room for a CR only).
  auto cut = [](std::string& s, std::size_t cap) {
    if (s.size() > cap) s.resize(cap);
  };
  cut(config_.userinfo_path, kPathCapacity);
  cut(config_.users_path, kPathCapacity);
  cut(config_.bbs_name, kNameCapacity);
  cut(config_.sysop_name, kNameCapacity);
  cut(config_.today_screen, kScreenPathCapacity);
  cut(config_.yesterday_screen, kScreenPathCapacity);
  cut(config_.daily_graph, kPathCapacity);
  cut(config_.weekly_graph, kPathCapacity);
  cut(config_.monthly_graph, kPathCapacity);
  if (!have_line6_ || !parse_count(line6_, config_.callers_to_print)) {
    throw RunError(errnum::kInvalidNumber, "line 6 of the configuration is not a number");
  }
  return config_;
}

bool parse_count(std::string_view line, std::int16_t& out) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  long value = 0;
  std::size_t digits = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    value = value * 10 + (line[i] - '0');
    // Stopping here keeps a long run of digits from overflowing value. 32768 itself must pass,
    // since "-32768" is in range; the check after the sign rejects it when positive.
    if (value > 32768) return false;
    ++i;
    ++digits;
  }
  if (digits == 0) return false;
  if (negative) value = -value;
  if (value < -32768 || value > 32767) return false;
  out = static_cast<std::int16_t>(value);
  return true;
}

Config parse_config(std::string_view bytes) {
  ConfigReader reader;
  reader.feed(bytes);
  return reader.finish();
}

Config read_config(const std::string& path) {
  File f = File::open_read(path);
  ConfigReader reader;
  std::vector<std::byte> chunk(4096);
  std::uint64_t offset = 0;
  while (!reader.complete()) {
    std::size_t n = f.read_at(offset, chunk);
    if (n == 0) break;
    reader.feed(std::string_view(reinterpret_cast<const char*>(chunk.data()), n));
    offset += n;
  }
  return reader.finish();
}

}  // namespace visitlog
