// DBD4GOFIRSTKEY, the first or last key, and the body of the walk exports.
#include "index/shared.hpp"
#include "mdx/mlayout.hpp"

namespace reclib::mdx {
namespace {
constexpr const char kModule[] = "mktop";
}  // namespace

Status DBd4GoFirstKey(MdxFile& f, MdxTag& t, void* key, std::uint32_t& recno) {
  Layout l{f, t};
  return index::tree::bplus::go_end(l, false, out_of(key, recno));
}

Status walk_export(const char* module, std::int32_t tag_handle, void* key, std::uint32_t* recno, Step step,
                   bool refind) {
  MdxFile* f = nullptr;
  MdxTag* t = nullptr;
  Status st = lock_open_tag(module, tag_handle, f, t);
  if (st < 0) return st;
  if (!key || !recno) return fail(module, __LINE__, code::kNullPointer);
  if ((st = refresh_if_stale(*f, *t)) < 0) return st;
  bool saved = f->shared_write_through() ? t->saved_recno != 0 : t->refind_pending;
  if (refind && saved) {
    // The position did not survive (shared write-through mode keeps none between calls, and a
    // lock or refresh forgets the cached pages): find it again by key and record number first.
    static constexpr index::LostRule kLost{true, false};
    st = index::refind_then_step(
        step == &DBd4GoNextKey, kLost,
        [&]() -> Status {
          std::uint32_t r = 0;
          Status found = DBd4GetCurrentKey(*f, *t, key, r);
          return found == code::kWarnEmpty || (found > 0 && t->level < 0) ? code::kWarnEmpty : found;
        },
        [&]() -> Status { return step(*f, *t, key, *recno); },
        [&]() -> Status { return key_at_position(*f, *t, key, *recno); });
    if (st == code::kWarnEmpty) {
      DBd4ClearPageBuffer(*f, *t);
      return set_code(code::kWarnKeyNotFound);
    }
  } else {
    st = step(*f, *t, key, *recno);
  }
  if (st >= 0 && st != code::kWarnEmpty) save_position(*t, key, *recno);
  DBd4ClearPageBuffer(*f, *t);
  return st < 0 ? st : set_code(st);
}

}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4GOFIRSTKEY(DBTagHandle tag, void* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, tag, key, record, &DBd4GoFirstKey, false); });
}
