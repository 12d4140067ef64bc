// The twelve-line configuration file named on the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace visitlog {

struct Config {
  std::string userinfo_path;    // line 1, up to 64 characters
  std::string users_path;       // line 2, up to 64
  std::string bbs_name;         // line 3, up to 35
  std::string sysop_name;       // line 4, up to 35
  // line 5 is not used
  std::int16_t callers_to_print = 0;  // line 6
  bool allow_local = false;           // line 7: "Y" or "y"
  std::string today_screen;      // line 8, up to 255
  std::string yesterday_screen;  // line 9, up to 255
  std::string daily_graph;       // line 10, up to 64
  std::string weekly_graph;      // line 11, up to 64
  std::string monthly_graph;     // line 12, up to 64
};

inline constexpr std::size_t kConfigLines = 12;
inline constexpr std::size_t kPathCapacity = 64;
inline constexpr std::size_t kNameCapacity = 35;
inline constexpr std::size_t kScreenPathCapacity = 255;

// Reads a configuration text fed in pieces of any size. Lines end in CR LF (a bare LF is taken
// too); a Ctrl-Z ends the text as it does in DOS text files. Each line keeps only as many
// characters as its field holds, so a huge or damaged file costs no memory.
class ConfigReader {
 public:
  void feed(std::string_view bytes);
  bool complete() const { return line_ >= kConfigLines || ended_; }
  // The configuration; RunError 106 when line 6 is not a number (also when it is missing).
  Config finish();

 private:
  void end_line();
  std::size_t capacity() const;

  Config config_;
  std::string current_;
  std::string line6_;
  std::size_t line_ = 0;  // index of the line being read
  bool ended_ = false;
  bool have_line6_ = false;
};

// Whole configuration from bytes.
Config parse_config(std::string_view bytes);

// Line 6: blanks skipped, a signed 16-bit decimal number, the rest ignored. False when it does
// not convert (no digits, or out of range).
bool parse_count(std::string_view line, std::int16_t& out);

// Reads the configuration file (its lines 1 to 12 only). RunError on failure.
Config read_config(const std::string& path);

}  // namespace visitlog
