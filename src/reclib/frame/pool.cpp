// The open-file pool: slots, kinds, resolvers, queue-close and transparent reopen.
#include <array>

#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "platform/platform.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "hpool";

// A function-local static is built on first use, so initializers in other source files can
// register in whatever order they run. Entry 0 stays unused: the valid kinds are 1 to 8.
std::array<KindOps, 9>& kinds() {
  static std::array<KindOps, 9> table{};  // filled by static initializers, read-only afterwards
  return table;
}
}  // namespace

bool register_kind(std::uint8_t k, KindOps ops) {
  if (k == 0 || k >= kinds().size()) return false;
  kinds()[k] = ops;
  return true;
}

// A kind in range that was never registered yields an empty entry, not null, so callers also test
// the member they want to call.
const KindOps* kind_ops(std::uint8_t k) {
  if (k == 0 || k >= kinds().size()) return nullptr;
  return &kinds()[k];
}

FilePacket* packet(FileHandle handle) {
  Task* t = current_task();
  if (!t || handle < 0 || static_cast<std::size_t>(handle) >= t->packets.size()) return nullptr;
  return &t->packets[static_cast<std::size_t>(handle)];
}

Status DBAllocNewFilePacket(FileHandle& handle, std::uint8_t k, std::unique_ptr<FileStruct> structure) {
  handle = 0;
  Status st = DBLoadTask();
  if (st != 0) {
    handle = -1;
    return st;
  }
  Task* t = current_task();
  std::size_t slot = 0;
  while (slot < t->packets.size() && t->packets[slot].kind != kind::kFree) ++slot;
  if (slot == t->packets.size()) {
    handle = -1;
    return RL_FAIL(code::kNoHandles);
  }
  if (k == 0 || k > 8) {
    handle = -1;
    return RL_FAIL(code::kUnknownSwitch);
  }
  FilePacket& p = t->packets[slot];
  p = FilePacket{};
  p.structure = std::move(structure);
  // The structure is used without a test, so callers must pass one. The -1 says that no file is
  // open yet; close_all closes only handles of 0 and above.
  p.structure->os_handle = -1;
  p.kind = k;
  handle = static_cast<FileHandle>(slot);
  return 0;
}

// Destroys the slot's structure but makes no call to close its file; close_all therefore closes
// os_handle first.
void free_packet(FileHandle handle) {
  if (FilePacket* p = packet(handle)) *p = FilePacket{};
}

namespace {
Status resolve_impl(const char* module, FileHandle handle, std::uint8_t k, FileStruct*& out,
                    bool reopen) {
  out = nullptr;
  Status st = DBLoadTask();
  if (st != 0) return st;
  FilePacket* p = packet(handle);
  if (!p || p->kind != k || !p->structure) return fail(module, __LINE__, code::kInvalidHandle);
  if (reopen && p->closed_by_queue) {
    st = DBReOpenFile(handle);
    // Only a negative code stops the call. The structure is fetched after the reopen, so the
    // caller gets the one the slot holds then.
    if (st < 0) return st;
  }
  out = p->structure.get();
  return 0;
}
}  // namespace

Status resolve(const char* module, FileHandle handle, std::uint8_t k, FileStruct*& out) {
  return resolve_impl(module, handle, k, out, true);
}

Status resolve_no_reopen(const char* module, FileHandle handle, std::uint8_t k, FileStruct*& out) {
  return resolve_impl(module, handle, k, out, false);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBCLOSEQUEUE(void) {
  return guarded(kModule, [&]() -> Status {
    Status st = DBLoadTask();
    if (st != 0) return st;
    Task* t = current_task();
    for (std::size_t i = 0; i < t->packets.size(); ++i) {
      if (t->packets[i].kind == kind::kFree) continue;
      // Cleared for each slot, so that the test below sees this file's failure alone. A slot whose
      // close failed is not marked here, and resolve reopens only marked slots.
      t->error = 0;
      const KindOps* ops = kind_ops(t->packets[i].kind);
      if (ops && ops->queue_close) ops->queue_close(static_cast<FileHandle>(i));
      // The kind's call reloads the task; it is still the same record.
      if (t->error == 0) t->packets[i].closed_by_queue = 1;
    }
    set_code(t->error);
    return t->error;
  });
}
