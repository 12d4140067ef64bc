// Byte order: the big-endian fields of FoxPro files and the little-endian rest.
#include <cstring>

#include "frame/frame.hpp"

namespace reclib {

std::uint16_t DBSwapBytesShort(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }
std::uint32_t DBSwapBytesLong(std::uint32_t v) { return __builtin_bswap32(v); }

namespace {
template <std::size_t N>
void reverse_copy(void* dest, const void* src) {
  unsigned char tmp[N];
  std::memcpy(tmp, src, N);
  auto* d = static_cast<unsigned char*>(dest);
  for (std::size_t i = 0; i < N; ++i) d[i] = tmp[N - 1 - i];
}
}  // namespace

void DBSwapBytesFloat(void* dest, const void* src) { reverse_copy<4>(dest, src); }
void DBSwapBytesDouble(void* dest, const void* src) { reverse_copy<8>(dest, src); }

std::uint16_t get_le16(const void* p) {
  auto* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
std::uint32_t get_le32(const void* p) {
  auto* b = static_cast<const unsigned char*>(p);
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
         (std::uint32_t{b[3]} << 24);
}
void put_le16(void* p, std::uint16_t v) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}
void put_le32(void* p, std::uint32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint16_t get_be16(const void* p) {
  auto* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
std::uint32_t get_be32(const void* p) {
  auto* b = static_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}
void put_be16(void* p, std::uint16_t v) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v >> 8);
  b[1] = static_cast<unsigned char>(v);
}
void put_be32(void* p, std::uint32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
}

}  // namespace reclib
