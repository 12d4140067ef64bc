// DBD4GETINDEXKEYEXPR: the key expression of a tag.
#include <cstring>

#include "mdx/mdx.hpp"

using namespace reclib;
using namespace reclib::mdx;

namespace {
// Copies a tag's key expression to the caller, from memory when the tag is open and from its
// header page when it is closed.
constexpr const char kModule[] = "mtexpr";
}  // namespace

RECLIB_EXPORT int16_t DBD4GETINDEXKEYEXPR(DBTagHandle tag, char* buffer) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    int n = 0;
    Status st = DBd4LockIndexStruc(kModule, tag, f, n);
    if (st < 0) return st;
    if (!buffer) return RL_FAIL(code::kNullPointer);
    // A number above the tag count still counts while that tag is open.
    if (n > f->tag_count() && !f->tags[static_cast<std::size_t>(n)].open) return RL_FAIL(code::kTagHandle);
    const MdxTag& t = f->tags[static_cast<std::size_t>(n)];
    if (t.open) {
      std::memcpy(buffer, t.expression.c_str(), t.expression.size() + 1);
      return set_code(0);
    }
    // A closed tag: the whole expression from its header (the record holds only 100 characters).
    TagHeaderBytes h;
    if ((st = read_tag_header(*f, t, h)) < 0) return st;
    // Looking one byte past kExprMax tells an expression of exactly that length from one with no
    // terminator in range.
    std::size_t len = ::strnlen(reinterpret_cast<const char*>(h.data() + thdr::kExpr), kExprMax + 1);
    if (len > kExprMax) return RL_FAIL(code::kBadKeyExpr);
    std::memcpy(buffer, h.data() + thdr::kExpr, len);
    buffer[len] = '\0';
    return set_code(0);
  });
}
