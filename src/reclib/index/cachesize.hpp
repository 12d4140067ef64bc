// The cache-size command that every index family's export runs once it has found the cache.
#pragma once

#include <cstdint>

#include "frame/frame.hpp"
#include "index/pagecache.hpp"

namespace reclib::index {

// Command 1 hands back the number of page buffers. Command 0 sets it to `buffers` (no fewer than
// `least`; a write-through index keeps its own few): growing as far as memory allows (209 with
// the number reached), or giving back buffers after `flush` has written what they may hold.
template <class Flush>
Status cache_size_command(const char* module, PageCache& cache, bool write_through, std::uint16_t& buffers,
                          std::uint16_t command, std::uint16_t least, Flush flush) {
  if (command == 1) {
    buffers = cache.buffers();
    return set_code(0);
  }
  if (command != 0) return fail(module, __LINE__, code::kInvalidCommand);
  if (write_through) return set_code(0);
  const std::uint16_t wanted = buffers;
  if (wanted < least) return fail(module, __LINE__, code::kInvalidCommand);
  if (wanted > cache.buffers()) {
    if (cache.grow(wanted) != 0) {
      buffers = cache.buffers();
      return set_code(code::kWarnPartialMemory);
    }
  } else if (wanted < cache.buffers()) {
    Status st = flush();
    if (st < 0) return st;
    cache.shrink(wanted);
  }
  return set_code(0);
}

}  // namespace reclib::index
