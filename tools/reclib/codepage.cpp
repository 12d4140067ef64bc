/*
 * Converts table text between a code page and UTF-8. Names and language-driver bytes are resolved
 * to entries of two constant tables, so the returned pointers stay valid for the life of the
 * program. The Codepage constructor turns such a name into a C library converter name; for a
 * single-byte page it also builds decode_ and encode_ once, and later calls use those tables
 * alone. Multi-byte pages open a fresh iconv descriptor on each conversion. Decoding replaces bad
 * bytes with U+FFFD and goes on, while encoding throws ToolError at the first character it cannot
 * store.
 */
#include "codepage.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api.hpp"

namespace rl {
namespace {

// Language-driver bytes as the DOS and Windows xBase programs write them. Several bytes name the
// same code page (they differ in collation only); the first entry of a code page is the byte
// written into new tables.
constexpr CodepageInfo kDrivers[] = {
    {0x01, "cp437", "U.S. MS-DOS"},
    {0x02, "cp850", "International MS-DOS"},
    {0x03, "cp1252", "Windows ANSI"},
    {0x04, "cp10000", "Standard Macintosh"},
    {0x08, "cp865", "Danish OEM"},
    {0x09, "cp437", "Dutch OEM"},
    {0x0A, "cp850", "Dutch OEM (secondary)"},
    {0x0B, "cp437", "Finnish OEM"},
    {0x0D, "cp437", "French OEM"},
    {0x0E, "cp850", "French OEM (secondary)"},
    {0x0F, "cp437", "German OEM"},
    {0x10, "cp850", "German OEM (secondary)"},
    {0x11, "cp437", "Italian OEM"},
    {0x12, "cp850", "Italian OEM (secondary)"},
    {0x13, "cp932", "Japanese Shift-JIS"},
    {0x14, "cp850", "Spanish OEM (secondary)"},
    {0x15, "cp437", "Swedish OEM"},
    {0x16, "cp850", "Swedish OEM (secondary)"},
    {0x17, "cp865", "Norwegian OEM"},
    {0x18, "cp437", "Spanish OEM"},
    {0x19, "cp437", "English OEM (Britain)"},
    {0x1A, "cp850", "English OEM (Britain, secondary)"},
    {0x1B, "cp437", "English OEM (U.S.)"},
    {0x1C, "cp863", "French OEM (Canada)"},
    {0x1D, "cp850", "French OEM (secondary)"},
    {0x1F, "cp852", "Czech OEM"},
    {0x22, "cp852", "Hungarian OEM"},
    {0x23, "cp852", "Polish OEM"},
    {0x24, "cp860", "Portuguese OEM"},
    {0x25, "cp850", "Portuguese OEM (secondary)"},
    {0x26, "cp866", "Russian OEM"},
    {0x37, "cp850", "English OEM (U.S., secondary)"},
    {0x40, "cp852", "Romanian OEM"},
    {0x4D, "cp936", "Chinese GBK (PRC)"},
    {0x4E, "cp949", "Korean (ANSI/OEM)"},
    {0x4F, "cp950", "Chinese Big5 (Taiwan)"},
    {0x50, "cp874", "Thai (ANSI/OEM)"},
    {0x57, "cp1252", "ANSI"},
    {0x58, "cp1252", "Western European ANSI"},
    {0x59, "cp1252", "Spanish ANSI"},
    {0x64, "cp852", "Eastern European MS-DOS"},
    {0x65, "cp866", "Russian MS-DOS"},
    {0x66, "cp865", "Nordic MS-DOS"},
    {0x67, "cp861", "Icelandic MS-DOS"},
    {0x69, "mazovia", "Mazovia (Polish) MS-DOS"},
    {0x6A, "cp737", "Greek MS-DOS (437G)"},
    {0x6B, "cp857", "Turkish MS-DOS"},
    {0x6C, "cp863", "French-Canadian MS-DOS"},
    {0x78, "cp950", "Taiwan Big 5"},
    {0x79, "cp949", "Hangul (Wansung)"},
    {0x7A, "cp936", "PRC GBK"},
    {0x7B, "cp932", "Japanese Shift-JIS"},
    {0x7C, "cp874", "Thai Windows/MS-DOS"},
    {0x7D, "cp1255", "Hebrew Windows"},
    {0x7E, "cp1256", "Arabic Windows"},
    {0x86, "cp737", "Greek OEM"},
    {0x87, "cp852", "Slovenian OEM"},
    {0x88, "cp857", "Turkish OEM"},
    {0x96, "cp10007", "Russian Macintosh"},
    {0x97, "cp10029", "Eastern European Macintosh"},
    {0xC8, "cp1250", "Eastern European Windows"},
    {0xC9, "cp1251", "Russian Windows"},
    {0xCA, "cp1254", "Turkish Windows"},
    {0xCB, "cp1253", "Greek Windows"},
    {0xCC, "cp1257", "Baltic Windows"},
};

// Code pages with no byte of their own, accepted by --encoding.
constexpr CodepageInfo kExtra[] = {
    {0, "cp1258", "Vietnamese Windows"},
    {0, "latin1", "ISO 8859-1"},
    // What GIS programs name in a .cpg file beside a table whose language-driver byte is 0.
    {0, "utf-8", "Unicode UTF-8"},
    {0, "iso-8859-2", "ISO 8859-2 (Central European)"},
    {0, "iso-8859-5", "ISO 8859-5 (Cyrillic)"},
    {0, "iso-8859-7", "ISO 8859-7 (Greek)"},
    {0, "iso-8859-9", "ISO 8859-9 (Turkish)"},
    {0, "iso-8859-15", "ISO 8859-15 (Latin-9)"},
    {0, "koi8-r", "KOI8-R (Russian)"},
};

// Names of the C library's converters where they differ from the upper-cased code page name.
const char* iconv_name_of(std::string_view cp) {
  if (cp == "cp10000") return "MACINTOSH";
  if (cp == "cp10007") return "MAC-CYRILLIC";
  if (cp == "cp10029") return "MAC-CENTRALEUROPE";
  if (cp == "latin1") return "ISO-8859-1";
  if (cp == "mazovia") return "CP437";  // plus the Polish letters below
  return nullptr;
}

// Mazovia is code page 437 with Polish letters in place of some accented ones.
struct Override {
  uint8_t byte;
  char32_t cp;
};
// Applied after the CP437 bytes are decoded and before the reverse map is built, so both
// directions see these letters; byte 0x92, for one, becomes U+0142.
constexpr Override kMazovia[] = {
    {0x86, 0x0105}, {0x8D, 0x0107}, {0x8F, 0x0104}, {0x90, 0x0118}, {0x91, 0x0119}, {0x92, 0x0142},
    {0x95, 0x0106}, {0x98, 0x015A}, {0x9C, 0x0141}, {0x9E, 0x015B}, {0xA0, 0x0179}, {0xA1, 0x017B},
    {0xA3, 0x00D3}, {0xA4, 0x0144}, {0xA5, 0x0143}, {0xA6, 0x017A}, {0xA7, 0x017C},
};

// The constructor treats a name not listed here as one byte per character and builds tables for
// it, so a new multi-byte page has to be added here too.
bool multibyte(std::string_view cp) {
  return cp == "cp932" || cp == "cp936" || cp == "cp949" || cp == "cp950" || cp == "utf-8";
}

void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two bytes carry 5 + 6 bits: U+0142 gives 0xC0 | 5 = 0xC5, then 0x80 | 2 = 0x82.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Next code point of UTF-8 text at i (advanced); -1 when the bytes are not UTF-8.
long next_utf8(std::string_view s, std::size_t& i) {
  // i must be below s.size() on entry. After a broken sequence it stands on the byte that did not
  // fit, which has not been consumed.
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) return -1;
  long c = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return -1;
    c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  // The smallest value each length may carry: C0 80 would decode to 0, below 0x80, and is refused
  // as an overlong form. Surrogates are refused too, since they are not characters.
  static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  return c;
}

std::string describe(long c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04lX", c);
  std::string s = buf;
  std::string ch;
  put_utf8(ch, static_cast<char32_t>(c));
  return "character " + s + " (" + ch + ")";
}

// One iconv conversion descriptor, closed on scope exit.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts all of `in`; false at the first sequence that cannot be converted (its offset in
  // `*bad`), the output so far kept.
  bool run(std::string_view in, std::string& out, std::size_t* bad = nullptr) {
    // Puts the descriptor back in its initial state: the constructor reuses one probe for 256
    // bytes, and an earlier run may have stopped in the middle of a sequence.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buf[1024];
    while (left > 0) {
      char* dst = buf;
      std::size_t room = sizeof buf;
      std::size_t r = iconv(cd_, &src, &left, &dst, &room);
      out.append(buf, static_cast<std::size_t>(dst - buf));
      // E2BIG means that buf is full: its content is already appended, src and left have moved on,
      // and the loop continues. An invalid or truncated sequence ends the run.
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
        // iconv stops at the start of the failing sequence: 10 bytes in with 4 left gives offset
        // 6.
        if (bad) *bad = in.size() - left;
        return false;
      }
    }
    char* dst = buf;
    std::size_t room = sizeof buf;
    // A null input asks iconv to write out what it still holds, such as the sequence that returns
    // a stateful encoding to its initial state.
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    return true;
  }

 private:
  iconv_t cd_;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const CodepageInfo* codepage_for_driver(uint8_t driver) {
  // Bytes missing from kDrivers also give null, which makes the Table constructor choose the code
  // page by other means.
  if (driver == 0) return nullptr;
  for (const auto& d : kDrivers)
    if (d.driver == driver) return &d;
  return nullptr;
}

const CodepageInfo* codepage_named(std::string_view name) {
  std::string n = lower(name);
  // The order of these rules matters: "620" becomes "cp620" here and is then renamed to "mazovia"
  // by the last one.
  if (!n.empty() && std::isdigit(static_cast<unsigned char>(n[0]))) n = "cp" + n;
  if (n.rfind("cp-", 0) == 0) n = "cp" + n.substr(3);
  if (n == "iso-8859-1" || n == "iso8859-1" || n == "latin-1") n = "latin1";
  if (n == "utf8") n = "utf-8";
  if (n == "cp620") n = "mazovia";
  // Searched from the top, so cp437 yields the entry with byte 0x01 and not 0x09;
  // driver_for_codepage relies on this.
  for (const auto& d : kDrivers)
    if (n == d.name) return &d;
  for (const auto& d : kExtra)
    if (n == d.name) return &d;
  return nullptr;
}

uint8_t driver_for_codepage(std::string_view name) {
  const CodepageInfo* info = codepage_named(name);
  // 0 stands both for an unknown name and for a known page without a byte of its own, such as
  // utf-8.
  return info ? info->driver : 0;
}

Codepage::Codepage(std::string_view name) {
  const CodepageInfo* info = codepage_named(name);
  if (!info) throw ToolError("unknown code page \"" + std::string(name) + "\"");
  name_ = info->name;
  const char* special = iconv_name_of(name_);
  if (special) {
    iconv_name_ = special;
  } else {
    iconv_name_ = name_;
    for (auto& c : iconv_name_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Tried at once, so that a page the C library lacks fails here and not halfway through a table.
  Iconv probe("UTF-8", iconv_name_.c_str());
  if (!probe.ok()) throw ToolError("code page " + name_ + ": the C library has no converter " + iconv_name_);
  single_ = !multibyte(name_);
  if (!single_) return;
  // A single-byte code page becomes a table, built once through iconv.
  for (int b = 0; b < 256; ++b) {
    char byte = static_cast<char>(b);
    std::string u;
    // A byte that has no character gets U+FFFD in its slot, so decoding does not fail on it.
    if (!probe.run(std::string_view(&byte, 1), u) || u.empty()) u = "\xEF\xBF\xBD";
    decode_[static_cast<std::size_t>(b)] = u;
  }
  if (name_ == "mazovia")
    for (const auto& o : kMazovia) {
      // Cleared first because put_utf8 appends and the CP437 character is still in the slot.
      decode_[o.byte].clear();
      put_utf8(decode_[o.byte], o.cp);
    }
  for (int b = 255; b >= 0; --b) {  // the lowest byte wins where two bytes give one character
    const std::string& u = decode_[static_cast<std::size_t>(b)];
    // Such bytes stay out of encode_; otherwise a U+FFFD in the text would be stored as one of
    // them.
    if (u == "\xEF\xBF\xBD") continue;
    std::size_t i = 0;
    long c = next_utf8(u, i);
    if (c >= 0 && i == u.size()) encode_[static_cast<char32_t>(c)] = static_cast<char>(b);
    // A single byte below 0x80 that decodes to something else switches off the ASCII shortcuts in
    // to_utf8 and from_utf8.
    if (b < 0x80 && (c != b || i != u.size())) ascii_ = false;
  }
}

void Codepage::to_utf8(std::string& out, std::string_view bytes) const {
  if (single_) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      std::size_t run = i;
      // With ascii_ set, a run of plain bytes is copied in one piece; otherwise run stays at i,
      // the append adds nothing and decode_ handles the byte.
      if (ascii_)
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
      out.append(bytes.data() + i, run - i);
      i = run;
      if (i < bytes.size()) out += decode_[static_cast<unsigned char>(bytes[i++])];
    }
    return;
  }
  Iconv cv("UTF-8", iconv_name_.c_str());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t bad = 0;
    if (cv.run(bytes.substr(at), out, &bad)) break;
    out += "\xEF\xBF\xBD";
    // bad counts from at, not from the start of bytes: with at 5 and bad 3, the byte at 8 is
    // replaced and work resumes at 9.
    at += bad + 1;
  }
}

std::string Codepage::from_utf8(std::string_view s) const {
  std::string out;
  if (single_) {
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
      auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x80 && ascii_) {
        out += static_cast<char>(b);
        ++i;
        continue;
      }
      long c = next_utf8(s, i);
      if (c < 0) throw ToolError("text is not UTF-8");
      auto it = encode_.find(static_cast<char32_t>(c));
      if (it == encode_.end()) throw ToolError(describe(c) + " cannot be stored in code page " + name_);
      out += it->second;
    }
    return out;
  }
  // The whole text is validated beforehand, so a failure of the conversion below points to a
  // character the code page lacks and not to malformed input.
  for (std::size_t i = 0; i < s.size();)
    if (next_utf8(s, i) < 0) throw ToolError("text is not UTF-8");
  Iconv cv(iconv_name_.c_str(), "UTF-8");
  std::size_t bad = 0;
  if (!cv.run(s, out, &bad)) {
    // bad is the offset where the refused character begins, so decoding from there names it in the
    // message.
    std::size_t i = bad;
    throw ToolError(describe(next_utf8(s, i)) + " cannot be stored in code page " + name_);
  }
  return out;
}

}  // namespace rl
