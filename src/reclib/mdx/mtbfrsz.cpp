// DBD4GETSETCACHESIZE: number of page buffers of an open tag.
#include "index/cachesize.hpp"
#include "mdx/mdx.hpp"

using namespace reclib;
using namespace reclib::mdx;

namespace {
// Resolves the handle to an open tag and passes its page cache, with the caller's count by
// reference, to the shared cache-size command.
constexpr const char kModule[] = "mtbfrsz";
}  // namespace

RECLIB_EXPORT int16_t DBD4GETSETCACHESIZE(DBTagHandle tag, uint16_t* buffers, uint16_t command) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    MdxTag* t = nullptr;
    Status st = lock_open_tag(kModule, tag, f, t);
    if (st < 0) return st;
    if (!buffers) return RL_FAIL(code::kNullPointer);
    // For a read-only file the flush callback reports success and writes nothing.
    return index::cache_size_command(kModule, *t->cache, f->write_through(), *buffers, command, 3,
                                     [&] { return f->read_only() ? Status{0} : DBd4FlushTag(*f, *t); });
  });
}
