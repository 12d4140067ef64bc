// DBd3LockIndexStruc: the handle lookup of every NDX export.
#include "ndx/ndx.hpp"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nslock";
}  // namespace

NdxIndex* DBd3i = nullptr;

Status DBd3LockIndexStruc(const char* module, FileHandle handle, NdxIndex*& out) {
  out = nullptr;
  Status st = resolve(module ? module : kModule, handle, kind::kNdx, out);
  DBd3i = out;
  return st;
}

}  // namespace reclib::ndx
