// DBD4LOCKINDEX / DBD4UNLOCKINDEX: the whole-file lock on header bytes 0 to 47, which covers
// every tag of the file.
#include "index/shared.hpp"
#include "mdx/mdx.hpp"
#include "reclib/mdx.h"

namespace reclib::mdx {
namespace {
constexpr const char kModule[] = "mlock";
}  // namespace

// Another program may have split or collapsed any tag: every open tag's root is read again and
// its pages forgotten (unless this handle still holds changes of its own), also the root of a tag
// that another program's deletion left above the tag count.
Status DBd4LockIndex(MdxFile& f) {
  return index::lock_index(f, {kLockOffset, kLockLength}, [](MdxFile& x) {
    Status st = DBd4GetIndexHeader(x, nullptr);
    for (std::size_t n = 1; st >= 0 && n < x.tags.size(); ++n) {
      MdxTag& t = x.tags[n];
      if (!t.open) continue;
      st = DBd4GetIndexHeader(x, &t);
      if (st >= 0 && !t.cache->any_changed()) forget_pages(t);
    }
    return st;
  });
}

Status DBd4UnLockIndex(MdxFile& f) {
  // What the shared rule sees of the file: whether anything of it is pending.
  struct View {
    MdxFile& f;
    std::uint8_t& mode;
    std::uint8_t& lock_state;
    int os_handle;
    std::uint8_t changed;
    bool shared() const { return f.shared(); }
    bool write_through() const { return f.write_through(); }
    bool read_only() const { return f.read_only(); }
  } view{f, f.mode, f.lock_state, f.os_handle, static_cast<std::uint8_t>(pending(f))};
  return index::unlock_index(view, {kLockOffset, kLockLength}, [](View& v) { return flush_all(v.f); });
}

}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4LOCKINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    Status st = DBd4LockIndexPkt(kModule, handle, f);
    if (st < 0) return st;
    if (!f->shared() || f->lock_state) return set_code(0);
    st = DBd4LockIndex(*f);
    return st < 0 ? st : set_code(0);
  });
}

RECLIB_EXPORT int16_t DBD4UNLOCKINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    Status st = DBd4LockIndexPkt(kModule, handle, f);
    if (st < 0) return st;
    if (!f->shared()) return set_code(0);
    st = DBd4UnLockIndex(*f);
    return st < 0 ? st : set_code(0);
  });
}
