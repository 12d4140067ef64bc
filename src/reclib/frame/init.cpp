// Task registration and the exports of the frame: error codes, the log switch, lock counts.
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "frame/state.hpp"
#include "platform/platform.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "init";
constexpr const char kVersion[] = "3.22 (19920301)";

// Closes every slot through its kind's close and releases the task's tables.
void close_all(Task& t) {
  for (std::size_t i = 0; i < t.packets.size(); ++i) {
    FilePacket& p = t.packets[i];
    if (p.kind == kind::kFree) continue;
    t.error = 0;
    const KindOps* ops = kind_ops(p.kind);
    if (ops && ops->close) {
      ops->close(static_cast<FileHandle>(i));
    }
    if (p.kind != kind::kFree) {
      // A kind without a close, or whose close failed: release what the slot holds.
      if (p.structure && p.structure->os_handle >= 0) DBosCloseFile(p.structure->os_handle);
      free_packet(static_cast<FileHandle>(i));
    }
  }
}

void free_parse_table(Task& t) {
  if (t.parse_table) {
    for (std::uint16_t i = 0; i < t.parse_entries; ++i) mem_free(t.parse_table[i].name);
    mem_free(t.parse_table);
  }
  t.parse_table = nullptr;
  t.parse_entries = 0;
  t.parse_capacity = 0;
}

Status terminate_task() {
  Status st = DBLoadTask();
  if (st != 0) return st;
  Task* t = current_task();
  close_all(*t);
  t->packets.clear();
  t->packets.shrink_to_fit();
  t->locks.clear();
  t->lock_capacity = 0;
  free_parse_table(*t);
  auto& table = task_table();
  auto it = std::find_if(table.begin(), table.end(), [&](auto& p) { return p.get() == t; });
  forget_task(t);
  if (it != table.end()) table.erase(it);
  if (table.empty()) table.shrink_to_fit();
  set_last_code(0);
  return 0;
}

// A forked child inherits its parent's task record and the parent's open file descriptions. Its
// DBINITIALIZE must not flush, unlock or close through them: that would release the parent's
// locks and write the parent's buffers. The child only drops its copies of the descriptors.
void drop_inherited_task(Task* t) {
  for (FilePacket& p : t->packets) {
    if (p.structure && p.structure->os_handle >= 0) {
      platform::close_file(p.structure->os_handle);
      p.structure->os_handle = -1;
    }
  }
  free_parse_table(*t);
  auto& table = task_table();
  forget_task(t);
  std::erase_if(table, [&](auto& p) { return p.get() == t; });
}

}  // namespace
}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBINITIALIZE(uint16_t handles, uint16_t options) {
  return guarded(kModule, [&]() -> Status {
    if (platform::current_task() == 0) return code::kTaskLookup;
    if (Task* old = find_task()) {
      if (old->pid != ::getpid()) {
        drop_inherited_task(old);
      } else {
        terminate_task();
      }
    }
    auto& table = task_table();
    table.push_back(std::make_unique<Task>());
    Task& t = *table.back();
    t.handle = platform::current_task();
    t.pid = ::getpid();
    DBLoadTask();
    t.log_switch = 0;
    unsigned style = options & 0xFF;
    t.date_style = static_cast<std::uint16_t>(style == 0 || style > 15 ? 1 : style);
    // A task with fewer than five handles stays registered without slots: it can read its
    // error code, and every call on a file handle fails with -213.
    if (handles < 5) return RL_FAIL(code::kInvalidHandle);
    unsigned count = handles;
    if (options & DB_INIT_SETHANDLES) {
      int avail = platform::set_handle_count(handles);
      count = static_cast<unsigned>(std::clamp(avail, 0, static_cast<int>(handles)));
      if (count < 5) return RL_FAIL(code::kInvalidHandle);
    }
    std::size_t slots = count - 5;
    t.packets.resize(slots);
    t.locks.reserve(2 * slots);
    t.lock_capacity = static_cast<std::uint16_t>(std::min<std::size_t>(2 * slots, 65535));
    t.retry_count = 0;
    t.log_name[0] = '\0';
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBTERMINATE(void) {
  return guarded(kModule, [&] { return terminate_task(); });
}

RECLIB_EXPORT int16_t DBGETVERSION(char* buffer) {
  if (!buffer) return code::kNullPointer;
  std::memcpy(buffer, kVersion, sizeof kVersion);
  return 0;
}

RECLIB_EXPORT int16_t DBGETERRORCODE(void) {
  return guarded(kModule, [&]() -> Status {
    Task* t = find_task();
    if (!t) {
      set_last_code(code::kTaskLookup);
      return code::kTaskLookup;
    }
    set_last_code(t->error);
    return t->error;
  });
}

RECLIB_EXPORT int16_t DBSETERRORCODE(int16_t c) {
  return guarded(kModule, [&]() -> Status {
    Task* t = find_task();
    if (!t) {
      set_last_code(code::kTaskLookup);
      return code::kTaskLookup;
    }
    t->error = c;
    set_last_code(c);
    return c;
  });
}

RECLIB_EXPORT const char* DBGETERRORSTR(void) {
  try {
    LibraryLock lock;
    Task* t = find_task();
    return message(t ? t->error : code::kTaskLookup);
  } catch (...) {
    return message(code::kUnknownSwitch);
  }
}

RECLIB_EXPORT int16_t DBERRORLOG(uint16_t log_switch, const char* file_name) {
  return guarded(kModule, [&]() -> Status {
    Task* t = find_task();
    if (!t) return code::kTaskLookup;
    // A name longer than 29 characters is refused rather than cut: the cut name would send the
    // log into another file, perhaps one that exists. Switch and log stay as they were.
    const bool new_name = log_switch == 1 && file_name;
    if (new_name && strnlen(file_name, sizeof t->log_name) >= sizeof t->log_name)
      return RL_FAIL(code::kInvalidFilename);
    t->log_switch = log_switch;
    // A null name keeps the stored one.
    if (new_name) {
      std::size_t n = strnlen(file_name, sizeof t->log_name - 1);
      std::memcpy(t->log_name, file_name, n);
      t->log_name[n] = '\0';
    }
    return t->error;
  });
}

RECLIB_EXPORT int16_t DBGETLOCKCOUNT(uint16_t* locks_held, uint16_t* capacity) {
  return guarded(kModule, [&]() -> Status {
    Task* t = find_task();
    if (!t) return set_code(code::kTaskLookup);
    if (!locks_held || !capacity) return RL_FAIL(code::kNullPointer);
    *locks_held = static_cast<uint16_t>(t->locks.size());
    *capacity = t->lock_capacity;
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBSETLOCKCOUNT(uint16_t capacity) {
  return guarded(kModule, [&]() -> Status {
    Task* t = find_task();
    if (!t) return set_code(code::kTaskLookup);
    if (capacity < t->locks.size()) return RL_FAIL(code::kLockUnderflow);
    t->locks.reserve(capacity);
    t->lock_capacity = capacity;
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBGETLOCKRETRYCOUNT(int16_t* count) {
  return guarded(kModule, [&]() -> Status {
    Task* t = find_task();
    if (!t) return set_code(code::kTaskLookup);
    if (!count) return RL_FAIL(code::kNullPointer);
    *count = t->retry_count;
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBSETLOCKRETRYCOUNT(int16_t count) {
  return guarded(kModule, [&]() -> Status {
    Task* t = find_task();
    if (!t) return set_code(code::kTaskLookup);
    t->retry_count = count;
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t LIBMAIN(uint16_t, uint16_t, uint16_t, const char*) { return 1; }

RECLIB_EXPORT int16_t WEP(int16_t) { return 1; }

namespace {
// The loader runs the entry procedure once when the shared object is loaded.
__attribute__((constructor)) void library_start() { LIBMAIN(0, 0, 0, nullptr); }
}  // namespace
