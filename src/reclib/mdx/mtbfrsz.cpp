// DBD4GETSETCACHESIZE: number of page buffers of an open tag.
#include "mdx/mdx.hpp"

using namespace reclib;
using namespace reclib::mdx;

namespace {
constexpr const char kModule[] = "mtbfrsz";
}  // namespace

RECLIB_EXPORT int16_t DBD4GETSETCACHESIZE(DBTagHandle tag, uint16_t* buffers, uint16_t command) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    MdxTag* t = nullptr;
    Status st = lock_open_tag(kModule, tag, f, t);
    if (st < 0) return st;
    if (!buffers) return RL_FAIL(code::kNullPointer);
    if (command == 1) {
      *buffers = t->cache->buffers();
      return set_code(0);
    }
    if (command != 0) return RL_FAIL(code::kInvalidCommand);
    if (f->write_through()) return set_code(0);
    std::uint16_t wanted = *buffers;
    if (wanted < 3) return RL_FAIL(code::kInvalidCommand);
    if (wanted > t->cache->buffers()) {
      st = t->cache->grow(wanted);
      if (st == code::kWarnPartialMemory) {
        *buffers = t->cache->buffers();
        return set_code(st);
      }
    } else if (wanted < t->cache->buffers()) {
      if (!f->read_only() && (st = DBd4FlushTag(*f, *t)) < 0) return st;
      t->cache->shrink(wanted);
    }
    return set_code(0);
  });
}
