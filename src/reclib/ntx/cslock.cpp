// DBclLockIndexStruc: the handle lookup of every NTX export.
#include "ntx/ntx.hpp"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "cslock";
}  // namespace

NtxIndex* DBcli = nullptr;

Status DBclLockIndexStruc(const char* module, FileHandle handle, NtxIndex*& out) {
  out = nullptr;
  Status st = resolve(module ? module : kModule, handle, kind::kNtx, out);
  DBcli = out;
  return st;
}

}  // namespace reclib::ntx
