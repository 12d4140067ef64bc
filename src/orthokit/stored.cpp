/*
 * Turns dictionary bytes into word lists and word lists back into bytes. ReadObject looks at a tag
 * and hands over to ReadWords or ReadPlain, and ReadPlain calls ReadObject again for its items.
 * They share one ByteReader whose position runs on from list to list, so fields must be read in
 * the order in which AppendStoredList writes them. A list is handed out once it has been read
 * completely; a failure returns its status at once.
 */
#include "stored.hpp"

#include <algorithm>

namespace orthokit {
namespace {

// Plain lists may hold plain lists; a damaged file could nest them without end.
constexpr int kMaxNesting = 16;

int ReadObject(ByteReader& in, std::optional<WordList>& out, int depth);

int ReadWords(ByteReader& in, std::uint16_t tag, std::optional<WordList>& out) {
  std::uint16_t count = 0, limit = 0, delta = 0;
  if (!in.U16(count) || !in.U16(limit) || !in.U16(delta)) return kStreamReadPastEnd;
  // No list can hold more; the library never writes such a file, so it is damage.
  if (count > kMaxListWords) return kStreamUnknownTag;
  // With 10 bytes left at most 5 words can follow, so a count of 6 is refused here, before reserve
  // allocates for it.
  if (count > in.Remaining() / 2) return kStreamReadPastEnd;  // each word takes 2 bytes at least
  std::vector<std::string> words;
  words.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint16_t n = 0;
    if (!in.U16(n)) return kStreamReadPastEnd;
    std::string w;
    if (!in.Text(n, w)) return kStreamReadPastEnd;
    // An entry without text matches no word.
    if (n != 0) words.push_back(std::move(w));
  }
  // The flag's value is not used, but its byte must be consumed or the next object's tag would be
  // read one byte early.
  std::uint8_t duplicates = 0;
  if (!in.U8(duplicates)) return kStreamReadPastEnd;
  // The stored limit is capped at kMaxListWords, then raised to count so the words fit: limit 3
  // with count 5 gives 5.
  const std::size_t capacity = std::max<std::size_t>(std::min<std::size_t>(limit, kMaxListWords), count);
  WordList list(capacity, delta, tag == kTagCaseWordList);
  list.Assign(std::move(words));
  out.emplace(std::move(list));
  return kStreamOk;
}

int ReadPlain(ByteReader& in, int depth, std::optional<WordList>& out) {
  std::uint16_t count = 0, limit = 0, delta = 0;
  if (!in.U16(count) || !in.U16(limit) || !in.U16(delta)) return kStreamReadPastEnd;
  if (count > kMaxListWords) return kStreamUnknownTag;
  // The items are parsed to move the reader past them and to catch damage; their words are
  // dropped.
  for (std::uint16_t i = 0; i < count; ++i) {
    std::optional<WordList> item;
    const int st = ReadObject(in, item, depth + 1);
    if (st != kStreamOk) return st;
  }
  out.emplace(std::max<std::size_t>(limit, count), delta);
  return kStreamOk;
}

int ReadObject(ByteReader& in, std::optional<WordList>& out, int depth) {
  // The outermost object has depth 0, so depth 16 is still read and 17 is refused.
  if (depth > kMaxNesting) return kStreamUnknownTag;
  std::uint16_t tag = 0;
  if (!in.U16(tag)) return kStreamReadPastEnd;
  switch (tag) {
    // Nothing follows this tag, so the reader already stands at the next object.
    case kTagNone:
      out.emplace(0, 0);
      return kStreamOk;
    case kTagWordList:
    case kTagCaseWordList:
      return ReadWords(in, tag, out);
    case kTagPlainList:
      return ReadPlain(in, depth, out);
    default:
      return kStreamUnknownTag;
  }
}

}  // namespace

// Low byte first: FA 00 gives 250. A short read jumps to the end, so a stray last byte cannot be
// taken for data later.
bool ByteReader::U16(std::uint16_t& v) {
  if (Remaining() < 2) {
    pos_ = bytes_.size();
    return false;
  }
  v = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
  pos_ += 2;
  return true;
}

bool ByteReader::U8(std::uint8_t& v) {
  if (Remaining() < 1) return false;
  v = bytes_[pos_++];
  return true;
}

bool ByteReader::Text(std::size_t n, std::string& out) {
  if (Remaining() < n) {
    pos_ = bytes_.size();
    return false;
  }
  out.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
  pos_ += n;
  return true;
}

int ReadStoredList(ByteReader& in, std::optional<WordList>& out) { return ReadObject(in, out, 0); }

int ReadMainDictionary(std::span<const std::uint8_t> bytes, MainDictionary& out) {
  ByteReader in(bytes);
  // The lists lie one after another without a directory, so a bad one ends the read; those before
  // it stay filled in out.
  for (auto& list : out.lists) {
    const int st = ReadStoredList(in, list);
    if (st != kStreamOk) return st;
  }
  out.alphabet.clear();
  std::uint16_t n = 0;
  std::string alphabet;
  if (in.U16(n) && n > 0 && in.Text(n, alphabet)) {
    if (alphabet.size() > kMaxAlphabet) alphabet.resize(kMaxAlphabet);
    out.alphabet = std::move(alphabet);
  }
  return kStreamOk;
}

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void AppendStoredList(std::vector<std::uint8_t>& out, const WordList& list) {
  // The same clipped count goes into the header and bounds the loop below, so the two agree in the
  // file.
  const std::size_t count = std::min(list.Size(), kMaxListWords);
  AppendU16(out, list.CaseSensitive() ? kTagCaseWordList : kTagWordList);
  AppendU16(out, static_cast<std::uint16_t>(count));
  AppendU16(out, static_cast<std::uint16_t>(std::min(std::max(list.Capacity(), count), kMaxListWords)));
  AppendU16(out, static_cast<std::uint16_t>(std::min<std::size_t>(list.Delta(), 0xFFFF)));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& w = list[i];
    // The length is clipped to what its 16-bit field can hold, and exactly that many bytes follow.
    const std::size_t n = std::min<std::size_t>(w.size(), 0xFFFF);
    AppendU16(out, static_cast<std::uint16_t>(n));
    out.insert(out.end(), w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n));
  }
  out.push_back(0);
}

void AppendAlphabet(std::vector<std::uint8_t>& out, std::string_view alphabet) {
  const std::size_t n = std::min(alphabet.size(), kMaxAlphabet);
  AppendU16(out, static_cast<std::uint16_t>(n));
  out.insert(out.end(), alphabet.begin(), alphabet.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace orthokit
