#include "values.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rl {
namespace {

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}
std::string trim(std::string s) {
  s = rtrim(std::move(s));
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}
bool all_spaces(const char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return n > 0;
}
bool full_number(const std::string& s, double* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || errno == ERANGE) return false;
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  if (out) *out = d;
  return true;
}
const char kHex[] = "0123456789abcdef";

std::string text_of(const Source& from, std::string bytes) {
  return from.codepage ? from.codepage->to_utf8(bytes) : bytes;
}

}  // namespace

Value decode(const Field& f, const char* p, const Source& from) {
  Value v;
  switch (f.type) {
    case 'C':
      v.kind = Kind::String;
      v.text = text_of(from, rtrim(std::string(p, static_cast<std::size_t>(f.width))));
      return v;
    case 'N':
    case 'F': {
      std::string s = trim(std::string(p, static_cast<std::size_t>(f.width)));
      if (s.empty()) return v;
      // JSON wants a digit before the point; other programs may store ".5".
      if (s[0] == '.') s.insert(0, "0");
      if (s.size() > 1 && s[0] == '-' && s[1] == '.') s.insert(1, "0");
      v.kind = full_number(s, nullptr) ? Kind::Number : Kind::String;
      v.text = s;
      return v;
    }
    case 'D': {
      if (all_spaces(p, 8)) return v;
      std::string s(p, 8);
      v.kind = Kind::String;
      bool digits = true;
      for (char c : s) digits = digits && std::isdigit(static_cast<unsigned char>(c));
      v.text = digits ? s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) : rtrim(s);
      return v;
    }
    case 'L': {
      char c = p[0];
      if (std::strchr("TtYy", c) && c) v = {Kind::Bool, "true"};
      else if (std::strchr("FfNn", c) && c) v = {Kind::Bool, "false"};
      return v;
    }
    case 'M': {
      std::string s = trim(std::string(p, static_cast<std::size_t>(f.width)));
      if (s.empty()) return v;
      uint32_t block = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
      if (block == 0) return v;
      if (from.memo_blocks) return {Kind::Number, std::to_string(block)};
      if (!from.memo) return v;
      v.kind = Kind::String;
      v.text = text_of(from, from.memo->read(block));
      return v;
    }
    default: {
      v.kind = Kind::String;
      v.text = "0x";
      for (int i = 0; i < f.width; ++i) {
        auto b = static_cast<unsigned char>(p[i]);
        v.text += kHex[b >> 4];
        v.text += kHex[b & 15];
      }
      return v;
    }
  }
}

Class value_class(const Field& f) {
  switch (f.type) {
    case 'C':
    case 'M': return Class::Text;
    case 'N':
    case 'F': return f.decimals == 0 && f.width <= 18 ? Class::Integer : Class::Real;
    case 'D': return Class::Date;
    case 'L': return Class::Logical;
    default: return Class::Blob;
  }
}

std::string csv_text(const Value& v) {
  if (v.kind == Kind::Null) return {};
  if (v.kind == Kind::Bool) return v.text == "true" ? "T" : "F";
  return v.text;
}

void json_string(std::string& out, const std::string& s) {
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void json_append(std::string& out, const Value& v) {
  switch (v.kind) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool:
    case Kind::Number: out += v.text; break;
    case Kind::String: json_string(out, v.text); break;
  }
}

bool encode(Table& t, int index, const std::string& text, Memo* memo) {
  const Field& f = t.fields()[static_cast<std::size_t>(index)];
  DBFileHandle h = t.handle();
  auto idx = static_cast<uint16_t>(index);
  auto bad = [&](const std::string& why) { throw ToolError(why); };
  if (text.empty()) {
    check(DBPUTSTRFIELD(h, idx, ""), "storing a blank");
    return false;
  }
  switch (f.type) {
    case 'C': {
      std::string stored = t.codepage().from_utf8(text);
      if (stored.find('\0') != std::string::npos) bad("text holds a NUL character");
      if (static_cast<int>(stored.size()) > f.width)
        bad("text of " + std::to_string(stored.size()) + " characters does not fit the width " + std::to_string(f.width));
      check(DBPUTSTRFIELD(h, idx, stored.c_str()), "storing text");
      return false;
    }
    case 'N':
    case 'F': {
      double d = 0;
      std::string s = trim(text);
      if (!full_number(s, &d)) bad("\"" + text + "\" is not a number");
      int16_t st = DBPUTFIELDDATA(h, idx, &d);
      if (st == -233) bad(s + " does not fit " + type_name(f.type) + " " + std::to_string(f.width) + "," + std::to_string(f.decimals));
      check(st, "storing a number");
      return st == 206;
    }
    case 'D': {
      std::string d;
      if (text.size() == 10 && text[4] == '-' && text[7] == '-')
        d = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
      else
        d = text;
      bool ok = d.size() == 8;
      for (char c : d) ok = ok && std::isdigit(static_cast<unsigned char>(c));
      if (!ok || DBISVALIDDATESTR(d.c_str(), 4) != 0) bad("\"" + text + "\" is not a date (yyyy-mm-dd)");
      check(DBPUTSTRFIELD(h, idx, d.c_str()), "storing a date");
      return false;
    }
    case 'L': {
      std::string s = trim(text);
      char b;
      if (s == "T" || s == "t" || s == "Y" || s == "y" || s == "true" || s == "1") b = 'T';
      else if (s == "F" || s == "f" || s == "N" || s == "n" || s == "false" || s == "0") b = 'F';
      else if (s == "?") b = '?';
      else bad("\"" + text + "\" is not a logical (T, F, true, false, Y, N or ?)");
      check(DBPUTFIELDDATA(h, idx, &b), "storing a logical");
      return false;
    }
    case 'M': {
      if (!memo) bad("no memo file to hold the text");
      uint32_t block = memo->write(t.codepage().from_utf8(text));
      check(DBPUTFIELDDATA(h, idx, &block), "storing a memo block number");
      return false;
    }
    default: {
      std::string hex = text;
      if (hex.rfind("0x", 0) == 0 || hex.rfind("0X", 0) == 0) hex = hex.substr(2);
      if (static_cast<int>(hex.size()) != 2 * f.width) bad("\"" + text + "\" is not " + std::to_string(f.width) + " bytes in hex (0x...)");
      std::string bytes;
      for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto nib = [&](char c) -> int {
          const char* q = std::strchr(kHex, std::tolower(static_cast<unsigned char>(c)));
          if (!q || !c) bad("\"" + text + "\" is not hex");
          return static_cast<int>(q - kHex);
        };
        bytes += static_cast<char>(nib(hex[i]) * 16 + nib(hex[i + 1]));
      }
      check(DBPUTFIELDDATA(h, idx, bytes.data()), "storing binary data");
      return false;
    }
  }
}

Progress::Progress(std::string label, uint64_t total) : label_(std::move(label)), total_(total), on_(isatty(2) && total > 0) {}
Progress::~Progress() { finish(); }

void Progress::step(uint64_t done) {
  if (!on_) return;
  if (done > total_) done = total_;
  int pct = static_cast<int>(done * 100 / total_);
  if (pct == shown_) return;
  shown_ = pct;
  int bar = pct * 30 / 100;
  std::fprintf(stderr, "\r%-12s [%.*s%*s] %3d%%", label_.c_str(), bar, "##############################", 30 - bar, "", pct);
  std::fflush(stderr);
}

void Progress::finish() {
  if (on_ && shown_ >= 0) {
    std::fprintf(stderr, "\r%*s\r", 60, "");
    std::fflush(stderr);
  }
  on_ = false;
}

}  // namespace rl
