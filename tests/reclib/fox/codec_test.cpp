// The compact-leaf codec against leaves packed by hand (every entry width, duplicate and
// trailing counts at their limits, shapes this library never writes), the refusal of damaged
// leaves, interior items and the numeric key form.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fox/codec.hpp"
#include "frame/frame.hpp"

namespace {
using namespace reclib::fox;

struct HandEntry {
  std::uint32_t record;
  unsigned dup;
  unsigned trail;
  std::string stored;  // the bytes this entry keeps
};

// Packs a leaf the way the format describes it, field by field, without the library's encoder.
std::vector<std::uint8_t> hand_leaf(const LeafShape& s, const std::vector<HandEntry>& entries) {
  std::vector<std::uint8_t> p(512, 0);
  p[0] = 3;
  p[2] = static_cast<std::uint8_t>(entries.size());
  std::memset(&p[4], 0xFF, 8);
  for (int i = 0; i < 4; ++i) p[14 + i] = static_cast<std::uint8_t>(s.record_mask >> (8 * i));
  p[18] = s.dup_mask;
  p[19] = s.trail_mask;
  p[20] = s.record_bits;
  p[21] = s.dup_bits;
  p[22] = s.trail_bits;
  p[23] = s.entry_bytes;
  std::size_t at = 512;
  std::size_t used = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const HandEntry& e = entries[i];
    unsigned __int128 v = e.record;
    v |= static_cast<unsigned __int128>(e.dup) << s.record_bits;
    v |= static_cast<unsigned __int128>(e.trail) << (s.record_bits + s.dup_bits);
    for (int b = 0; b < s.entry_bytes; ++b) p[24 + i * s.entry_bytes + b] = static_cast<std::uint8_t>(v >> (8 * b));
    at -= e.stored.size();
    std::memcpy(&p[at], e.stored.data(), e.stored.size());
    used += s.entry_bytes + e.stored.size();
  }
  p[12] = static_cast<std::uint8_t>((488 - used) & 0xFF);
  p[13] = static_cast<std::uint8_t>((488 - used) >> 8);
  return p;
}

LeafShape shape(std::uint32_t mask, int r, int d, int t, int e) {
  LeafShape s;
  s.record_mask = mask;
  s.record_bits = static_cast<std::uint8_t>(r);
  s.dup_bits = static_cast<std::uint8_t>(d);
  s.trail_bits = static_cast<std::uint8_t>(t);
  s.dup_mask = static_cast<std::uint8_t>((1u << d) - 1);
  s.trail_mask = static_cast<std::uint8_t>((1u << t) - 1);
  s.entry_bytes = static_cast<std::uint8_t>(e);
  return s;
}

struct LeafCase {
  const char* name;
  LeafShape shape;
  std::uint16_t key_length;
  std::uint8_t pad;
  std::vector<HandEntry> entries;
  std::vector<std::pair<std::string, std::uint32_t>> keys;  // what the leaf holds
};

std::string pad_to(std::string s, std::size_t n, char pad) {
  s.resize(n, pad);
  return s;
}

std::vector<LeafCase> leaf_cases() {
  std::vector<LeafCase> c;
  // Logical keys: e = 2, r = 14, the greatest record number of the width.
  c.push_back({"logical_e2",
               shape(0x3FFF, 14, 1, 1, 2),
               1,
               0,
               {{1, 0, 0, "F"}, {16383, 1, 0, ""}, {7, 0, 0, "T"}},
               {{"F", 1}, {"F", 16383}, {"T", 7}}});
  // Numeric keys: e = 3, r = 16; zero bytes at the end are trailing pad.
  {
    std::string k1("\x80\x00\x00\x00\x00\x00\x00\x00", 8), k2("\xBF\xF0\x00\x00\x00\x00\x00\x00", 8);
    std::string k3("\xC1\x42\xB4\x2C\x80\x00\x00\x00", 8);
    c.push_back({"numeric_e3",
                 shape(0xFFFF, 16, 4, 4, 3),
                 8,
                 0,
                 {{65535, 0, 7, std::string("\x80", 1)}, {2, 0, 6, std::string("\xBF\xF0", 2)},
                  {3, 0, 3, std::string("\xC1\x42\xB4\x2C\x80", 5)}},
                 {{k1, 65535}, {k2, 2}, {k3, 3}}});
  }
  // Character keys of length 10 (SMALL, SMITH: dup 2, trail 5, stores ITH), an equal key (dup
  // = key length, nothing stored), and a first key beginning with blanks (dup 2 against pad).
  c.push_back({"char_e3_r14",
               shape(0x3FFF, 16, 4, 4, 3),
               10,
               ' ',
               {{9, 2, 5, "ABC"}, {4, 0, 5, "SMALL"}, {5, 2, 5, "ITH"}, {6, 10, 0, ""}, {16000, 0, 0, "ZZZZZZZZZZ"}},
               {{pad_to("  ABC", 10, ' '), 9},
                {pad_to("SMALL", 10, ' '), 4},
                {pad_to("SMITH", 10, ' '), 5},
                {pad_to("SMITH", 10, ' '), 6},
                {"ZZZZZZZZZZ", 16000}}});
  // The tag directory: e = 4, r = 24; record numbers are header offsets.
  c.push_back({"directory_e4",
               shape(0xFFFFFF, 24, 4, 4, 4),
               10,
               ' ',
               {{1536, 0, 6, "NAME"}, {0xFFFFFF, 1, 8, "O"}},
               {{pad_to("NAME", 10, ' '), 1536}, {pad_to("NO", 10, ' '), 0xFFFFFF}}});
  // Key length 100: d = t = 7, e = 4, r = 18; a key of all pad after another (trail = 100).
  c.push_back({"long_e4_r18",
               shape(0x3FFFF, 18, 7, 7, 4),
               100,
               ' ',
               {{262143, 0, 99, "A"}, {1, 0, 100, ""}},
               {{pad_to("A", 100, ' '), 262143}, {std::string(100, ' '), 1}}});
  // A 32-bit record number in five-byte entries, as other programs write wide leaves.
  c.push_back({"wide_e5_r32",
               shape(0xFFFFFFFF, 32, 4, 4, 5),
               10,
               ' ',
               {{0xFFFFFFFF, 0, 9, "K"}, {70000, 1, 0, "EYEYEYEYE"}},
               {{pad_to("K", 10, ' '), 0xFFFFFFFF}, {"KEYEYEYEYE", 70000}}});
  // Six-byte entries with unequal count widths (d = 5, t = 7): 32 + 5 + 7 = 44 bits.
  c.push_back({"odd_e6",
               shape(0xFFFFFFFF, 32, 5, 7, 6),
               20,
               ' ',
               {{100000, 0, 16, "ABCD"}, {100001, 4, 15, "X"}},
               {{pad_to("ABCD", 20, ' '), 100000}, {pad_to("ABCDX", 20, ' '), 100001}}});
  // A narrow duplicate field (d = 2, masks 3) for key length 20: a key sharing 18 bytes says 3
  // and stores the rest; record bits not on a byte boundary (r = 13).
  c.push_back({"narrow_counts",
               shape(0x1FFF, 13, 2, 3, 3),
               20,
               ' ',
               {{8191, 0, 0, "ABCDEFGHIJKLMNOPQRST"}, {3, 3, 0, "DEFGHIJKLMNOPQRXY"}},
               {{"ABCDEFGHIJKLMNOPQRST", 8191}, {"ABCDEFGHIJKLMNOPQRXY", 3}}});
  return c;
}

NodeKeys keys_of(const LeafCase& lc) {
  NodeKeys k;
  k.key_length = lc.key_length;
  for (const auto& [key, rec] : lc.keys) k.push_back(reinterpret_cast<const std::uint8_t*>(key.data()), rec);
  return k;
}

TEST(FoxCodec, HandMadeLeavesDecodeAndEncodeByteForByte) {
  for (const LeafCase& lc : leaf_cases()) {
    SCOPED_TRACE(lc.name);
    std::vector<std::uint8_t> page = hand_leaf(lc.shape, lc.entries);
    LeafShape s;
    ASSERT_TRUE(read_shape(page.data(), s));
    EXPECT_EQ(s, lc.shape);
    NodeKeys got;
    ASSERT_TRUE(decode_leaf(page.data(), s, lc.key_length, lc.pad, got));
    ASSERT_EQ(got.size(), lc.keys.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.key(i)), lc.key_length), lc.keys[i].first) << i;
      EXPECT_EQ(got.records[i], lc.keys[i].second) << i;
    }
    // The encoder writes the same bytes from the keys (it takes the longest counts the masks allow).
    std::vector<std::uint8_t> out(512, 0);
    std::memcpy(out.data(), page.data(), 12);
    ASSERT_TRUE(encode_leaf(keys_of(lc), s, lc.pad, out.data()));
    EXPECT_EQ(out, page);
    EXPECT_EQ(leaf_bytes(keys_of(lc), s, lc.pad), 488u - reclib::get_le16(page.data() + 12));
  }
}

TEST(FoxCodec, CountsOfTheFormatsExamples) {
  auto counts = [](const char* prev, const char* key, std::uint16_t kl, std::uint8_t pad) {
    return count_dup_trail(reinterpret_cast<const std::uint8_t*>(prev), reinterpret_cast<const std::uint8_t*>(key),
                           kl, pad);
  };
  DupTrail c = counts("SMALL     ", "SMITH     ", 10, ' ');
  EXPECT_EQ(c.dup, 2);
  EXPECT_EQ(c.trail, 5);
  c = counts("SMITH     ", "SMITH     ", 10, ' ');
  EXPECT_EQ(c.dup, 10);
  EXPECT_EQ(c.trail, 0);
  c = counts("          ", "  ABC     ", 10, ' ');
  EXPECT_EQ(c.dup, 2);
  EXPECT_EQ(c.trail, 5);
  // Without the blank pad (type not set) trailing blanks are stored.
  c = counts("\0\0\0\0\0\0\0\0\0\0", "  ABC     ", 10, 0);
  EXPECT_EQ(c.dup, 0);
  EXPECT_EQ(c.trail, 0);
  // Trailing pad is never counted inside the shared part.
  c = counts("AB        ", "AB  X     ", 10, ' ');
  EXPECT_EQ(c.dup, 4);
  EXPECT_EQ(c.trail, 5);
  c = counts("AB  X     ", "AB        ", 10, ' ');
  EXPECT_EQ(c.dup, 4);
  EXPECT_EQ(c.trail, 6);
}

TEST(FoxCodec, ShapesOfNewLeavesAndOfBuilds) {
  struct Row {
    std::uint16_t kl;
    bool dir;
    int d, e, r;
    std::uint32_t mask;
  };
  for (const Row& row : std::vector<Row>{{1, false, 1, 2, 14, 16383},
                                         {8, false, 4, 3, 16, 65535},
                                         {10, false, 4, 3, 16, 65535},
                                         {20, false, 5, 3, 14, 16383},
                                         {64, false, 7, 4, 18, 262143},
                                         {100, false, 7, 4, 18, 262143},
                                         {10, true, 4, 4, 24, 16777215}}) {
    SCOPED_TRACE(row.kl);
    LeafShape s = shape_for_new(row.kl, row.dir);
    EXPECT_EQ(s.dup_bits, row.d);
    EXPECT_EQ(s.trail_bits, row.d);
    EXPECT_EQ(s.dup_mask, (1 << row.d) - 1);
    EXPECT_EQ(s.entry_bytes, row.e);
    EXPECT_EQ(s.record_bits, row.r);
    EXPECT_EQ(s.record_mask, row.mask);
  }
  // Build sizes: 1000 records at key length 10 give e = 3, r = 16; 100,000 give e = 4, r = 24.
  EXPECT_EQ(shape_for_records(10, 1000).entry_bytes, 3);
  EXPECT_EQ(shape_for_records(10, 1000).record_bits, 16);
  EXPECT_EQ(shape_for_records(10, 100000).entry_bytes, 4);
  EXPECT_EQ(shape_for_records(10, 100000).record_bits, 24);
  // Widening: 70,000 does not fit 16 bits; the wider shape holds it. The mask stops at 2^31 - 1.
  EXPECT_FALSE(holds(shape_for_new(8, false), 70000));
  EXPECT_TRUE(holds(shape_for_records(8, 70000), 70000));
  EXPECT_EQ(shape_for_records(8, 0xFFFFFFFF).record_mask, 0x7FFFFFFFu);
  EXPECT_EQ(shape_for_records(8, 0xFFFFFFFF).entry_bytes, 5);
}

TEST(FoxCodec, EncoderRefusesWhatDoesNotFit) {
  LeafShape s = shape_for_new(10, false);
  NodeKeys k;
  k.key_length = 10;
  std::string key = "AAAAAAAAAA";
  // Distinct keys that share nothing: 3 + 10 bytes each, 37 fit in 488.
  for (int i = 0; i < 37; ++i) {
    std::string v(10, static_cast<char>('A' + (i % 26)));
    v[0] = static_cast<char>('!' + i);
    k.push_back(reinterpret_cast<const std::uint8_t*>(v.data()), static_cast<std::uint32_t>(i + 1));
  }
  std::vector<std::uint8_t> page(512, 0xAB);
  ASSERT_TRUE(encode_leaf(k, s, ' ', page.data()));
  EXPECT_EQ(reclib::get_le16(page.data() + 12), 488u - 37 * 13);
  std::string v = "~~~~~~~~~~";
  k.push_back(reinterpret_cast<const std::uint8_t*>(v.data()), 38);
  std::vector<std::uint8_t> before = page;
  EXPECT_FALSE(encode_leaf(k, s, ' ', page.data()));
  EXPECT_EQ(page, before);
  // A record number above the mask.
  NodeKeys one;
  one.key_length = 10;
  one.push_back(reinterpret_cast<const std::uint8_t*>(v.data()), 65536);
  EXPECT_FALSE(encode_leaf(one, s, ' ', page.data()));
}

// Each damage a decoder must refuse, made on a sound leaf.
TEST(FoxCodec, DamagedLeavesAreRefused) {
  const LeafCase lc = leaf_cases()[2];  // char_e3_r14
  const std::vector<std::uint8_t> good = hand_leaf(lc.shape, lc.entries);
  struct Damage {
    const char* name;
    void (*apply)(std::vector<std::uint8_t>&);
  };
  const Damage damages[] = {
      {"free bytes one more", [](auto& p) { p[12]++; }},
      {"free bytes one less", [](auto& p) { p[12]--; }},
      {"count beyond the entry area", [](auto& p) { p[2] = 200; }},
      {"count one more", [](auto& p) { p[2]++; }},
      {"entry size 0", [](auto& p) { p[23] = 0; }},
      {"entry size 7", [](auto& p) { p[23] = 7; }},
      {"fields wider than the entry", [](auto& p) { p[20] = 17; }},
      {"duplicate bits above 8", [](auto& p) { p[21] = 9; }},
      {"dup + trail above the key length", [](auto& p) { p[24 + 2] = 0xFF; }},
      {"first key's counts cleared", [](auto& p) { p[24 + 2] = 0; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::vector<std::uint8_t> p = good;
    d.apply(p);
    LeafShape s;
    NodeKeys out;
    EXPECT_FALSE(read_shape(p.data(), s) && decode_leaf(p.data(), s, 10, ' ', out));
  }
  // A leaf whose keys would need more bytes than the node has, from a huge count of entries
  // that each store a full key: refused before anything is copied out of bounds.
  std::vector<std::uint8_t> p = good;
  p[2] = 0xA2;  // 162 entries of 3 bytes = 486: entries fit, their stored bytes cannot
  LeafShape s;
  NodeKeys out;
  ASSERT_TRUE(read_shape(p.data(), s));
  EXPECT_FALSE(decode_leaf(p.data(), s, 10, ' ', out));
}

// Random damage: the decoder never reads outside the node (the sanitizer build watches) and
// whatever it accepts adds up.
TEST(FoxCodec, RandomDamageNeverOverruns) {
  std::mt19937 rng(17);
  for (const LeafCase& lc : leaf_cases()) {
    const std::vector<std::uint8_t> good = hand_leaf(lc.shape, lc.entries);
    for (int round = 0; round < 3000; ++round) {
      std::vector<std::uint8_t> p = good;
      int flips = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < flips; ++i) p[rng() % 48] = static_cast<std::uint8_t>(rng());
      LeafShape s;
      NodeKeys out;
      if (read_shape(p.data(), s) && decode_leaf(p.data(), s, lc.key_length, lc.pad, out)) {
        EXPECT_EQ(out.keys.size(), out.size() * lc.key_length);
        EXPECT_LE(out.size() * s.entry_bytes, 488u);
      }
    }
  }
}

TEST(FoxCodec, InteriorAndFoxBaseItemsAreBigEndian) {
  std::vector<std::uint8_t> page(512, 0);
  page[2] = 2;
  ItemForm compact{4, true};
  std::memcpy(&page[12], "ABCD\x00\x00\x01\x02\x00\x00\x04\x00", 12);
  std::memcpy(&page[24], "WXYZ\x00\x01\x00\x00\x00\x00\x06\x00", 12);
  NodeKeys k;
  std::vector<std::uint32_t> children;
  ASSERT_TRUE(decode_items(page.data(), compact, k, &children));
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k.records[0], 0x102u);
  EXPECT_EQ(children[0], 1024u);
  EXPECT_EQ(k.records[1], 65536u);
  EXPECT_EQ(children[1], 1536u);
  std::vector<std::uint8_t> again(512, 0);
  ASSERT_TRUE(encode_items(k, &children, compact, again.data()));
  EXPECT_EQ(again, page);
  // FoxBase: one pointer after the key.
  ItemForm foxbase{4, false};
  EXPECT_EQ(foxbase.item_size(), 8);
  EXPECT_EQ(foxbase.max_items(), 62);
  ASSERT_TRUE(decode_items(page.data(), foxbase, k, &children));
  EXPECT_EQ(children[0], 0x102u);
  // A count beyond the node.
  page[2] = static_cast<std::uint8_t>(compact.max_items() + 1);
  EXPECT_FALSE(decode_items(page.data(), compact, k, &children));
}

TEST(FoxCodec, TransformedDoublesCompareAsBytes) {
  auto key = [](double v) {
    std::uint8_t k[8];
    double_to_key(v, k);
    return std::string(reinterpret_cast<char*>(k), 8);
  };
  EXPECT_EQ(key(0.0), std::string("\x80\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(key(1.0), std::string("\xBF\xF0\0\0\0\0\0\0", 8));
  EXPECT_EQ(key(-1.0), std::string("\x40\x0F\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  EXPECT_EQ(key(2451545.0), std::string("\xC1\x42\xB4\x2C\x80\0\0\0", 8));
  EXPECT_LT(key(-7.25), key(2.5));
  EXPECT_LT(key(2.5), key(10.0));
  EXPECT_LT(key(-1.0), key(0.0));
  for (double v : {0.0, 1.0, -1.0, 2.5, -7.25, 1e300, -1e-300, 123456.789}) {
    std::string k = key(v);
    EXPECT_EQ(key_to_double(reinterpret_cast<const std::uint8_t*>(k.data())), v);
  }
}

}  // namespace
