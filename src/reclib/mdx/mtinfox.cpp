// DBD4GETALLTAGINFO: the information records of every tag, in an array the host frees.
#include "mdx/mdx.hpp"

using namespace reclib;
using namespace reclib::mdx;

namespace {
// Allocates one array, fills a record per tag in number order and hands it over only when every
// fill succeeded.
constexpr const char kModule[] = "mtinfox";
}  // namespace

RECLIB_EXPORT int16_t DBD4GETALLTAGINFO(DBFileHandle handle, uint16_t* tag_count, TagInfo** infos) {
  return guarded(kModule, [&]() -> Status {
    if (!tag_count || !infos) return RL_FAIL(code::kNullPointer);
    *infos = nullptr;
    MdxFile* f = nullptr;
    Status st = DBd4LockIndexPkt(kModule, handle, f);
    if (st < 0) return st;
    std::uint16_t n = f->tag_count();
    void* block = nullptr;
    // Tags count from 1 and slot 0 stays unfilled, so three tags take four records.
    if ((st = mem_alloc(&block, static_cast<std::uint32_t>((n + 1u) * sizeof(TagInfo)))) < 0) return st;
    // Owns the array until release(), so an early return frees it.
    Block<TagInfo> array(static_cast<TagInfo*>(block));
    for (int t = 1; t <= n; ++t)
      if ((st = fill_tag_info(*f, t, array.get()[t])) < 0) return st;
    *tag_count = n;
    *infos = array.release();
    return set_code(0);
  });
}
