/*
 * Translates between the bytes of a table field and values that can be shown, exported or typed
 * in. On the way out, decode tries the types of the field's dialect first and then the common
 * ones, and gives a kind with its text; the CSV and JSON writers work from that alone. On the way
 * in, encode checks and converts text and stores it through the table library, throwing when it
 * does not fit. Numbers stay decimal text where possible, so long fields lose no digits.
 * value_class judges a field by its definition, without a value, and Progress draws a bar on the
 * terminal.
 */
#include "values.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rl {
namespace {

// Drops NUL bytes as well as spaces, since some fields are padded with them.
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
// A length of zero counts as not blank.
bool all_spaces(const char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return n > 0;
}
// Each digit's index is its value. The writers use it to print hex, and encode searches it to read
// hex, so the order and the lower case matter.
const char kHex[] = "0123456789abcdef";

// A decimal number's text (sign, digits, point, exponent as CSV and JSON write them) as the
// right-aligned text of a field of `width` and `decimals`, worked on the digits themselves: a
// double holds only 15 to 17 of them, and fields of 16 to 20 characters hold more. Digits beyond
// the decimals are rounded half away from zero (`rounded` set when a dropped digit was not 0).
// False when the text is no number (`out` empty) or the value does not fit (`out` its text).
bool decimal_field_text(const std::string& s, int width, int decimals, std::string& out, bool& rounded) {
  out.clear();
  rounded = false;
  std::size_t i = 0, n = s.size();
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string digits;  // every digit, the point at `point` digits from the left
  long point = -1;
  for (; i < n; ++i) {
    if (s[i] >= '0' && s[i] <= '9') digits += s[i];
    else if (s[i] == '.' && point < 0) point = static_cast<long>(digits.size());
    else break;
  }
  // Refuses an empty text, a lone sign or a lone point while out is still empty, which is how the
  // caller tells "not a number" from "too wide".
  if (digits.empty()) return false;
  if (point < 0) point = static_cast<long>(digits.size());
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    long e = 0;
    std::size_t from = i;
    // The cap keeps e from overflowing on a long exponent and bounds the zeros added below.
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) e = std::min(e * 10 + (s[i] - '0'), 100000L);
    if (i == from) return false;
    point += eneg ? -e : e;
  }
  // Anything left over, such as a second point or a trailing letter, makes the whole text no
  // number.
  if (i != n) return false;
  if (point > 100000 || point < -100000) {  // far beyond any field either way
    // A huge value is reported as not fitting by returning its text, without building its zeros.
    // Zero with a huge exponent is still zero and goes on.
    if (point > 0 && digits.find_first_not_of('0') != std::string::npos) {
      out = s;
      return false;
    }
    digits = "0";
    point = 1;
  }
  // Integer and fraction digits, the fraction cut to `decimals` with rounding.
  if (point < 0) {
    // 5e-3 has point -2, so two zeros go in front: 005 with the point at 0, all of it fraction.
    digits.insert(0, static_cast<std::size_t>(-point), '0');
    point = 0;
  }
  // The exponent moved the point past the last digit, so zeros fill the places between.
  if (static_cast<std::size_t>(point) > digits.size()) digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
  std::string whole = digits.substr(0, static_cast<std::size_t>(point));
  std::string frac = digits.substr(static_cast<std::size_t>(point));
  const auto keep = static_cast<std::size_t>(std::max(decimals, 0));
  bool up = false;
  if (frac.size() > keep) {
    // The first dropped digit alone decides the rounding. The sign is kept apart, so this rounds
    // the magnitude and -0.005 with 2 decimals becomes -0.01.
    up = frac[keep] >= '5';
    rounded = frac.find_first_not_of('0', keep) != std::string::npos;
    frac.resize(keep);
  }
  frac.append(keep - frac.size(), '0');
  std::string all = whole + frac;
  if (up) {
    // Carries through the nines: 9.996 with 2 decimals leaves 999, which turns to 000 and gets a 1
    // in front, giving 10.00.
    std::size_t k = all.size();
    while (k > 0 && all[k - 1] == '9') all[--k] = '0';
    if (k == 0) all.insert(0, "1");
    else ++all[k - 1];
  }
  // Cut from the right, because the carry may have made the whole part one digit longer.
  whole = all.substr(0, all.size() - keep);
  frac = all.substr(all.size() - keep);
  std::size_t lead = whole.find_first_not_of('0');
  whole = lead == std::string::npos ? "0" : whole.substr(lead);
  // A value that rounds to zero loses its minus sign, so -0.001 with 2 decimals is stored as 0.00.
  const bool zero = whole == "0" && frac.find_first_not_of('0') == std::string::npos;
  std::string text = (negative && !zero ? "-" : "") + whole + (keep ? "." + frac : "");
  // The sign and the point count towards the width: -10.00 needs 6.
  if (static_cast<int>(text.size()) > width) {
    out = text;
    return false;
  }
  out.assign(static_cast<std::size_t>(width) - text.size(), ' ');
  out += text;
  return true;
}

// A number as JSON writes one: -?digits(.digits)?([eE][+-]?digits)? (no conversion needed).
bool number_syntax(const std::string& s) {
  std::size_t i = 0, n = s.size();
  auto digits = [&] {
    std::size_t from = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < n && s[i] == '-') ++i;
  if (!digits()) return false;
  if (i < n && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// Without a code page the bytes pass through unchanged.
std::string text_of(const Source& from, std::string bytes) {
  return from.codepage ? from.codepage->to_utf8(bytes) : bytes;
}

// Put together byte by byte, so neither the host's byte order nor the field's alignment matters.
// The top byte is widened first because shifting it as an int could reach the sign bit.
uint32_t le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
uint64_t le64(const char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }
uint32_t be32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}
uint64_t be64(const char* p) { return (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4); }

// The shortest digits that read back as the same double. A whole value gets .0 so that it still
// looks like a real: 5 becomes 5.0, while 1e+30 stays as it is.
std::string shortest(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos && s.find("inf") == std::string::npos && s.find("nan") == std::string::npos)
    s += ".0";
  return s;
}

// A Julian day number and milliseconds since midnight as ISO text ("yyyy-mm-ddThh:mm:ss[.mmm]").
std::string julian_timestamp(long jd, long ms) {
  // Fliegel and Van Flandern's conversion to the Gregorian calendar.
  long l = jd + 68569, n = 4 * l / 146097;
  // The divisions must stay integer divisions in this order, since each step relies on the
  // remainder being dropped.
  l -= (146097 * n + 3) / 4;
  long i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  long j = 80 * l / 2447, day = l - 2447 * j / 80;
  l = j / 11;
  long month = j + 2 - 12 * l, year = 100 * (n - 49) + i + l;
  char buf[48];
  long s = ms / 1000;
  int len = std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ldT%02ld:%02ld:%02ld", year, month, day, s / 3600, s / 60 % 60, s % 60);
  // Whole seconds get no fraction at all; otherwise three digits are appended after the text
  // already written.
  if (ms % 1000) std::snprintf(buf + len, sizeof buf - static_cast<std::size_t>(len), ".%03ld", ms % 1000);
  return buf;
}

// dBASE 7 keeps numbers so that their bytes sort as the values do: big-endian with the sign bit
// flipped (integers), or for doubles, the sign bit set on positives and all bits inverted on negatives.
double dbase7_double(const char* p) {
  uint64_t v = be64(p);
  v = (v & 0x8000000000000000ULL) ? (v & 0x7FFFFFFFFFFFFFFFULL) : ~v;
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

// Steps back from the field to the start of its record to reach the null flags, so p must point
// into a whole record and not at a copy of the field. Bit 10 is bit 2 of flag byte 1. A negative
// bit number means the field has none.
bool null_bit(const Field& f, const char* p, int bit) {
  if (bit < 0 || !f.nulls_offset || bit / 8 >= f.nulls_width) return false;
  const char* flags = p - f.offset + f.nulls_offset;
  return (static_cast<unsigned char>(flags[bit / 8]) >> (bit % 8)) & 1;
}

// The letter B depends on the dialect: a memo in '7', but an eight-byte double in 'V'.
bool binary_memo(const Field& f) {
  return f.type == 'G' || f.type == 'P' || f.type == 'W' || (f.type == 'B' && f.dialect == '7') || (f.type == 'M' && (f.flags & 0x04));
}

// The values of the dialects' own types, and their memo fields.
bool decode_dialect(const Field& f, const char* p, const Source& from, Value& v) {
  // The null flag wins over whatever bytes the field still holds.
  if (null_bit(f, p, f.null_bit)) return true;  // null
  const auto w = static_cast<std::size_t>(f.width);
  auto number = [&](std::string s) {
    v.kind = Kind::Number;
    v.text = std::move(s);
    return true;
  };
  // Block 0 means no memo and gives null. With memo_blocks set the block number itself is the
  // value; without a memo file the value is null.
  auto memo_block = [&](uint32_t block) {
    if (block == 0) return true;
    if (from.memo_blocks) return number(std::to_string(block));
    if (!from.memo) return true;
    std::string data = from.memo->read(block);
    if (binary_memo(f)) {
      v.kind = Kind::Bytes;
      v.text = std::move(data);
    } else {
      v.kind = Kind::String;
      v.text = text_of(from, std::move(data));
    }
    return true;
  };
  if (f.dialect == 'V') {
    switch (f.type) {
      case 'I': return number(std::to_string(static_cast<int32_t>(le32(p))));
      case 'B': {
        uint64_t bits = le64(p);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return number(shortest(d));
      }
      case 'Y': {
        auto c = static_cast<int64_t>(le64(p));
        // Negated as unsigned, so even the lowest 64-bit value has a magnitude. The amount is
        // stored in ten-thousandths: -12345 becomes -1.2345.
        uint64_t a = c < 0 ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
        char buf[40];
        std::snprintf(buf, sizeof buf, "%s%llu.%04llu", c < 0 ? "-" : "", static_cast<unsigned long long>(a / 10000),
                      static_cast<unsigned long long>(a % 10000));
        return number(buf);
      }
      case 'T': {
        auto jd = static_cast<int32_t>(le32(p)), ms = static_cast<int32_t>(le32(p + 4));
        // Two zeros, or eight spaces as tested next, stand for an empty timestamp.
        if (jd == 0 && ms == 0) return true;
        if (all_spaces(p, 8)) return true;
        v.kind = Kind::String;
        v.text = julian_timestamp(jd, ms);
        return true;
      }
      case 'V':
      case 'Q': {
        std::size_t n = w;
        // When the bit is set, the value is shorter than the field and its last byte holds the
        // length: width 10 with a last byte of 3 gives the first 3 bytes. The limit of w - 1 keeps
        // a damaged length inside the field.
        if (null_bit(f, p, f.varlen_bit)) n = std::min<std::size_t>(static_cast<unsigned char>(p[w - 1]), w - 1);
        std::string s(p, n);
        if (f.type == 'Q') {
          v.kind = Kind::Bytes;
          v.text = std::move(s);
        } else {
          v.kind = Kind::String;
          v.text = (f.flags & 0x04) ? s : text_of(from, s);
        }
        return true;
      }
      case 'M':
      case 'G':
      case 'P':
      case 'W': return memo_block(le32(p));
      case 'C':
        // Ordinary character fields go to the common code; those with the flag are taken here to
        // skip the code page conversion.
        if (!(f.flags & 0x04)) return false;
        v.kind = Kind::String;
        v.text = rtrim(std::string(p, w));
        return true;
      default: return false;
    }
  }
  if (f.dialect == '7') {
    switch (f.type) {
      case 'I':
      case '+': {
        uint32_t u = be32(p);
        if (u == 0) return true;  // never written
        // Flipping the sign bit back gives the number: 80000005 is 5 and 7FFFFFFF is -1. Zero
        // itself is stored as 80000000, so four zero bytes are free to mean null.
        return number(std::to_string(static_cast<int32_t>(u ^ 0x80000000u)));
      }
      case 'O': {
        if (be64(p) == 0) return true;
        return number(shortest(dbase7_double(p)));
      }
      case '@': {
        uint32_t days = be32(p), ms = be32(p + 4);
        if (days == 0 && ms == 0) return true;
        v.kind = Kind::String;
        v.text = julian_timestamp(static_cast<long>(days), static_cast<long>(ms));
        return true;
      }
      case 'B':
      case 'G': {
        // These fields keep the memo block number as decimal text, and blanks mean no memo.
        std::string s = trim(std::string(p, w));
        if (s.empty()) return true;
        return memo_block(static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10)));
      }
      default: return false;
    }
  }
  return false;
}

}  // namespace

// p must point at the field inside its record, since the null flags are found from there. A field
// with no value comes back as the default Value, which is null.
Value decode(const Field& f, const char* p, const Source& from) {
  Value v;
  if (f.dialect && decode_dialect(f, p, from, v)) return v;
  switch (f.type) {
    case 'C':
      v.kind = Kind::String;
      // Padding is cut from the stored bytes before conversion. A blank field gives an empty
      // string, not null.
      v.text = text_of(from, rtrim(std::string(p, static_cast<std::size_t>(f.width))));
      return v;
    case 'N':
    case 'F': {
      std::string s = trim(std::string(p, static_cast<std::size_t>(f.width)));
      if (s.empty()) return v;
      // GDAL (shapelib) writes a null number as asterisks, as dBASE shows a number too wide.
      if (s.find_first_not_of('*') == std::string::npos) return v;
      // JSON wants a digit before the point; other programs may store ".5".
      if (s[0] == '.') s.insert(0, "0");
      if (s.size() > 1 && s[0] == '-' && s[1] == '.') s.insert(1, "0");
      // Text that is no number is kept as a string, so damaged content still shows in the output.
      v.kind = number_syntax(s) ? Kind::Number : Kind::String;
      v.text = s;
      return v;
    }
    case 'D': {
      if (all_spaces(p, 8)) return v;
      if (std::string_view(p, 8) == "00000000") return v;  // GDAL's null date
      std::string s(p, 8);
      v.kind = Kind::String;
      bool digits = true;
      for (char c : s) digits = digits && std::isdigit(static_cast<unsigned char>(c));
      // Only the digits are checked here, so 20241350 becomes 2024-13-50. Anything with other
      // characters is passed on as stored.
      v.text = digits ? s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) : rtrim(s);
      return v;
    }
    case 'L': {
      char c = p[0];
      // strchr also finds the string's closing NUL, so c is tested too; otherwise a zero byte
      // would read as true. Any other character, such as ? or a space, leaves the value null.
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
    // Types not known here are shown as hex: the bytes 0a 1b give 0x0a1b, a form encode takes
    // back.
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

// Must agree with what decode yields for the same type, because the SQL export picks its columns
// here and fills them from decode.
Class value_class(const Field& f) {
  if (f.dialect == 'V' || f.dialect == '7') {
    switch (f.type) {
      case 'I': case '+': return Class::Integer;
      case 'Y': case 'O': return Class::Real;
      case 'B': return f.dialect == 'V' ? Class::Real : Class::Blob;
      case 'T': case '@': return Class::Timestamp;
      case 'V': return Class::Text;
      case 'M': return (f.flags & 0x04) ? Class::Blob : Class::Text;
      case 'Q': case 'G': case 'P': case 'W': return Class::Blob;
      // Types the dialects share with plain tables are classed below.
      default: break;
    }
  }
  switch (f.type) {
    case 'C':
    case 'M': return Class::Text;
    case 'N':
    // Eighteen digits fit a 64-bit integer, whose limit has nineteen; longer fields are classed as
    // real even without decimals.
    case 'F': return f.decimals == 0 && f.width <= 18 ? Class::Integer : Class::Real;
    case 'D': return Class::Date;
    case 'L': return Class::Logical;
    default: return Class::Blob;
  }
}

static std::string hex_text(const std::string& bytes) {
  std::string s = "0x";
  for (unsigned char b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Null and an empty string both come out empty. Logicals become T and F, which encode accepts.
std::string csv_text(const Value& v) {
  if (v.kind == Kind::Null) return {};
  if (v.kind == Kind::Bytes) return hex_text(v.text);
  if (v.kind == Kind::Bool) return v.text == "true" ? "T" : "F";
  return v.text;
}

void json_string(std::string& out, const std::string& s) {
  out += '"';
  for (char ch : s) {
    // As unsigned, the bytes of a UTF-8 sequence are 0x80 and up and pass unescaped; as a signed
    // char they would be negative and look like control characters.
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

// Numbers are copied as text and never pass through a double, so long ones keep all their digits.
void json_append(std::string& out, const Value& v) {
  switch (v.kind) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool:
    case Kind::Number: out += v.text; break;
    case Kind::String: json_string(out, v.text); break;
    case Kind::Bytes: json_string(out, hex_text(v.text)); break;
  }
}

// Stores into the current record and returns true only when a number lost nonzero digits to
// rounding. Text that cannot be stored raises ToolError before the field is written.
bool encode(Table& t, int index, const std::string& text, Memo* memo) {
  const Field& f = t.fields()[static_cast<std::size_t>(index)];
  DBFileHandle h = t.handle();
  auto idx = static_cast<uint16_t>(index);
  auto bad = [&](const std::string& why) { throw ToolError(why); };
  // Empty text blanks the field whatever its type.
  if (text.empty()) {
    check(DBPUTSTRFIELD(h, idx, ""), "storing a blank");
    return false;
  }
  switch (f.type) {
    case 'C': {
      // The width is checked after conversion because it counts bytes in the table's code page: é
      // takes two bytes in UTF-8 but one in a single-byte page.
      std::string stored = t.codepage().from_utf8(text);
      // The text is handed over as a C string, which would end at the NUL and silently lose the
      // rest.
      if (stored.find('\0') != std::string::npos) bad("text holds a NUL character");
      if (static_cast<int>(stored.size()) > f.width)
        bad("text of " + std::to_string(stored.size()) + " characters does not fit the width " + std::to_string(f.width));
      check(DBPUTSTRFIELD(h, idx, stored.c_str()), "storing text");
      return false;
    }
    case 'N':
    case 'F': {
      std::string s = trim(text);
      bool rounded = false;
      std::string stored;
      if (!decimal_field_text(s, f.width, f.decimals, stored, rounded)) {
        // An empty result means the text could not be read as a number; otherwise it was read but
        // is too wide.
        if (stored.empty()) bad("\"" + text + "\" is not a number");
        bad(s + " does not fit " + type_name(f.type) + " " + std::to_string(f.width) + "," + std::to_string(f.decimals));
      }
      check(DBPUTSTRFIELD(h, idx, stored.c_str()), "storing a number");
      return rounded;
    }
    case 'D': {
      std::string d;
      // Takes 2024-05-31 and 20240531 alike; both are stored as eight digits.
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
      // The memo text is written first, so the record does not get a block number before the block
      // exists.
      uint32_t block = memo->write(t.codepage().from_utf8(text));
      check(DBPUTFIELDDATA(h, idx, &block), "storing a memo block number");
      return false;
    }
    default: {
      std::string hex = text;
      if (hex.rfind("0x", 0) == 0 || hex.rfind("0X", 0) == 0) hex = hex.substr(2);
      // Checked before the loop, which takes two digits at a time and relies on an even count.
      if (static_cast<int>(hex.size()) != 2 * f.width) bad("\"" + text + "\" is not " + std::to_string(f.width) + " bytes in hex (0x...)");
      std::string bytes;
      for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto nib = [&](char c) -> int {
          // Lower-casing first lets 0A and 0a mean the same. c is tested as well because strchr
          // would find a NUL at the end of the digits.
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

// Stays off when stderr is not a terminal, which keeps logs free of bars, and for a total of 0,
// which step would divide by.
Progress::Progress(std::string label, uint64_t total) : label_(std::move(label)), total_(total), on_(isatty(2) && total > 0) {}
// Runs also when an exception ends the loop, so the bar is cleared before an error message is
// printed further up.
Progress::~Progress() { finish(); }

void Progress::step(uint64_t done) {
  if (!on_) return;
  if (done > total_) done = total_;
  int pct = static_cast<int>(done * 100 / total_);
  // Redraws only when the percentage changes, so calling this for each of a million records writes
  // about a hundred lines.
  if (pct == shown_) return;
  shown_ = pct;
  int bar = pct * 30 / 100;
  // The carriage return draws over the previous bar. At 50 percent, 15 of the 30 places are filled
  // and the rest padded with spaces.
  std::fprintf(stderr, "\r%-12s [%.*s%*s] %3d%%", label_.c_str(), bar, "##############################", 30 - bar, "", pct);
  std::fflush(stderr);
}

void Progress::finish() {
  // Blanks the line only if a bar was drawn. on_ is cleared afterwards, so a second call, such as
  // the destructor's, does nothing.
  if (on_ && shown_ >= 0) {
    std::fprintf(stderr, "\r%*s\r", 60, "");
    std::fflush(stderr);
  }
  on_ = false;
}

}  // namespace rl
