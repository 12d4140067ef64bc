// Memory services: zero-filled blocks that hosts free with DBFREEMEMORY.
#include <cstdlib>
#include <cstring>

#include "frame/frame.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "malloc";
}

Status mem_alloc(void** where, std::uint32_t size) {
  if (!where) return RL_FAIL(code::kNullPointer);
  // A size of 0 asks for one byte, because calloc may answer a zero size with null, which would
  // read here as out of memory.
  void* p = std::calloc(size ? size : 1, 1);
  if (!p) {
    *where = nullptr;
    return RL_FAIL(code::kMemory);
  }
  *where = p;
  return 0;
}

// A null *where makes realloc allocate a new block. Nothing here clears memory, so the bytes
// beyond the old size hold no defined value, unlike those of mem_alloc.
Status mem_realloc(void** where, std::uint32_t size) {
  if (!where) return RL_FAIL(code::kNullPointer);
  void* p = std::realloc(*where, size ? size : 1);
  if (!p) return RL_FAIL(code::kMemory);  // the old block stays valid and stored
  *where = p;
  return 0;
}

Status mem_free(void* block) {
  std::free(block);
  return 0;
}

// Uses std::free, so it fits only blocks that came from mem_alloc or mem_realloc.
void BlockDeleter::operator()(void* p) const noexcept { std::free(p); }

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBALLOCATEMEMORY(void** where, uint32_t size) {
  return guarded(kModule, [&] {
    Status st = mem_alloc(where, size);
    // mem_alloc leaves the task's code alone on success, so the export sets it to 0; a failure is
    // handed back unchanged.
    return st == 0 ? set_code(0) : st;
  });
}

RECLIB_EXPORT int16_t DBREALLOCATEMEMORY(void** where, uint32_t size) {
  return guarded(kModule, [&] {
    Status st = mem_realloc(where, size);
    return st == 0 ? set_code(0) : st;
  });
}

RECLIB_EXPORT int16_t DBFREEMEMORY(void* block) {
  return guarded(kModule, [&] { return set_code(mem_free(block)); });
}

// The library's own local heap has no separate existence here: local blocks are ordinary blocks.
RECLIB_EXPORT int16_t _DBALLOCLOCALMEMORY(void** where, uint16_t size) {
  // The 16-bit size limits one request to 65535 bytes.
  return guarded(kModule, [&] {
    Status st = mem_alloc(where, size);
    return st == 0 ? set_code(0) : st;
  });
}

RECLIB_EXPORT int16_t _DBREALLOCLOCALMEMORY(void** where, uint16_t size) {
  return guarded(kModule, [&] {
    Status st = mem_realloc(where, size);
    return st == 0 ? set_code(0) : st;
  });
}

RECLIB_EXPORT int16_t _DBFREELOCALMEMORY(void* block) {
  return guarded(kModule, [&] { return set_code(mem_free(block)); });
}
