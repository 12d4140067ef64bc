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

}  // namespace reclib
