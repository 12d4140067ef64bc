// The library frame: tasks, error codes, the error log, the export guard and memory.
//
// Library-wide state (the task table, the working state of the current call, the last code) lives
// in one place, frame/state.cpp, behind one recursive lock that every export holds for its whole
// run (see `guarded`). Recursive, because the library calls its own exports and host callbacks
// called from inside an export call back into the library on the same thread.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "reclib/frame.h"

namespace reclib {

using FileHandle = std::int16_t;
using Status = std::int16_t;

// Error and warning codes.
namespace code {
constexpr Status kOk = 0;
constexpr Status kWarnExists = 211;
constexpr Status kWarnNotSupported = 210;
constexpr Status kWarnPartialMemory = 209;
constexpr Status kWarnNotBuffered = 208;
constexpr Status kWarnFileLength = 207;
constexpr Status kWarnRounded = 206;
constexpr Status kWarnTruncated = 205;
constexpr Status kWarnKeyNotFound = 204;
constexpr Status kWarnNoMoreKeys = 203;
constexpr Status kWarnEmpty = 202;
constexpr Status kWarnDeleted = 201;
constexpr Status kWrite = -201;
constexpr Status kRead = -202;
constexpr Status kMemory = -203;
constexpr Status kSeek = -204;
constexpr Status kNotFound = -205;
constexpr Status kCorrupt = -206;
constexpr Status kBadKeyExpr = -207;
constexpr Status kNoHandles = -208;
constexpr Status kNoPages = -209;
constexpr Status kPageNotLoaded = -210;
constexpr Status kClose = -211;
constexpr Status kInvalidCommand = -212;
constexpr Status kInvalidHandle = -213;
constexpr Status kInvalidFilename = -214;
constexpr Status kInvalidDate = -215;
constexpr Status kInvalidTime = -216;
constexpr Status kNotMemo = -217;
constexpr Status kBadVersion = -218;
constexpr Status kHeaderLength = -219;
constexpr Status kChangeDate = -220;
constexpr Status kNullPointer = -221;
constexpr Status kKeyType = -222;
constexpr Status kKeyLength = -223;
constexpr Status kItemLength = -224;
constexpr Status kRootPage = -225;
constexpr Status kMaxKeys = -226;
constexpr Status kFieldCount = -227;
constexpr Status kFieldName = -228;
constexpr Status kFieldLength = -229;
constexpr Status kDecimals = -230;
constexpr Status kFieldType = -231;
constexpr Status kRecordLength = -232;
constexpr Status kBadData = -233;
constexpr Status kSoftLine = -234;
constexpr Status kMdxFlag = -235;
constexpr Status kReadOnly = -236;
constexpr Status kLockViolation = -237;
constexpr Status kSharingBuffer = -238;
constexpr Status kPathNotFound = -239;
constexpr Status kAccessDenied = -240;
constexpr Status kInvalidAccess = -241;
constexpr Status kMustLock = -242;
constexpr Status kDisketteChanged = -243;
constexpr Status kMinKeys = -244;
constexpr Status kFilesOpen = -245;
constexpr Status kCannotOpen = -246;
constexpr Status kFlush = -247;
constexpr Status kTagHandle = -248;
constexpr Status kPageSize = -249;
constexpr Status kTagName = -250;
constexpr Status kPageAdder = -251;
constexpr Status kTagTableMax = -252;
constexpr Status kTagElementLength = -253;
constexpr Status kTagCount = -254;
constexpr Status kKeyFormat = -255;
constexpr Status kUnknownSwitch = -256;
constexpr Status kTagInUse = -257;
constexpr Status kGlobalLock = -258;
constexpr Status kTaskLookup = -259;
constexpr Status kLockOverflow = -260;
constexpr Status kLockUnderflow = -261;
// A record number wider than any compact FoxPro leaf entry holds (no message of its own).
constexpr Status kRecordTooWide = -6000;

// An operating-system error n with no code of its own.
constexpr Status from_os(int n) { return static_cast<Status>(-16384 + n); }
}  // namespace code

// Message text of a code ("Unknown error or warning code" for any other value).
const char* message(Status code);

// One byte-range lock the task holds.
struct LockEntry {
  std::uint32_t offset;
  std::uint32_t length;
  int os_handle;
};

// An entry of the task's parse table of host-defined names (the evaluator owns its contents;
// the frame frees name blocks and table at termination).
struct ParseEntry {
  char* name;                        // block of its own, no terminator, upper case
  std::int16_t (*callback)(void*);   // receives the evaluator's term record
  std::uint16_t name_length;
};

// Mode bits the pool writes into every kind's structure.
namespace mode {
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kShared = 0x04;
}  // namespace mode

// Common head of every kind's structure: the pool writes mode bits 0 and 2 and the handle.
struct FileStruct {
  std::uint8_t mode = 0;
  int os_handle = -1;  // -1 while no file is open
  virtual ~FileStruct() = default;
};

// File kinds of the pool.
namespace kind {
constexpr std::uint8_t kFree = 0;
constexpr std::uint8_t kTable = 1;
constexpr std::uint8_t kNdx = 2;
constexpr std::uint8_t kDbt = 3;
constexpr std::uint8_t kFpt = 4;
constexpr std::uint8_t kMdx = 5;
constexpr std::uint8_t kNtx = 7;
constexpr std::uint8_t kFox = 8;
}  // namespace kind

// One slot of the task's packet table.
struct FilePacket {
  std::unique_ptr<FileStruct> structure;
  std::uint8_t kind = kind::kFree;
  std::uint8_t closed_by_queue = 0;
  std::string full_path;  // absolute path resolved at open, used to reopen
  int open_error = 0;     // DOS error of the last failed open or reopen
};

struct Task {
  std::uint16_t handle = 0;
  Status error = 0;
  std::uint16_t date_style = 1;
  std::uint16_t log_switch = 0;
  std::int16_t retry_count = 0;
  std::vector<FilePacket> packets;  // slot count = packets.size(), fixed at registration
  std::vector<LockEntry> locks;     // locks held = locks.size()
  std::uint16_t lock_capacity = 0;
  ParseEntry* parse_table = nullptr;  // block from DBALLOCATEMEMORY
  std::uint16_t parse_entries = 0;
  std::uint16_t parse_capacity = 0;
  char log_name[30] = {};
  int pid = 0;  // process that registered the task: a forked child inherits the record
};

// What the pool needs of each kind: write pending changes and close the handle keeping the slot
// (queue-close), and close for good (the kind's close export).
struct KindOps {
  Status (*queue_close)(FileHandle) = nullptr;
  Status (*close)(FileHandle) = nullptr;
};
// Called once per kind, from a static initializer of the kind's module.
bool register_kind(std::uint8_t kind, KindOps ops);
const KindOps* kind_ops(std::uint8_t kind);

// ---- working state -------------------------------------------------------------------------

// DBLoadTask: makes the calling thread's task the working state and clears its error code.
// 0, or -259 when the task is not registered (then current_task() is null).
Status DBLoadTask();

// Parts of the library-wide state (frame/state.cpp) that every call reads, here so that the
// usual path compiles inline into each export instead of a call per lookup. Only read and
// written under the library lock.
namespace frame_state {
// The calling thread's task as found by its last search, trusted while the task table is still
// in the generation it was found in. Trivial and constant-initialised, and initial-exec so that
// reaching it is one thread-pointer-relative load, not a __tls_get_addr call.
struct RememberedTask {
  Task* task;
  std::uint64_t generation;
};
extern thread_local constinit RememberedTask remembered __attribute__((tls_model("initial-exec")));
// Raised whenever the task table may change.
extern constinit std::uint64_t generation;
// The library-wide last code.
extern constinit Status last;
// Searches the task table for the calling thread's task and remembers the answer.
Task* search_task();
}  // namespace frame_state

// The task of the calling thread without touching its error code; null when not registered.
inline Task* find_task() {
  const frame_state::RememberedTask& r = frame_state::remembered;
  if (r.generation == frame_state::generation) [[likely]] return r.task;
  return frame_state::search_task();
}
// The working state of this call: the calling thread's task (null when not registered).
inline Task* current_task() { return find_task(); }

// Stores `c` as the calling task's error code (when registered) and as the library-wide last
// code; returns c. Calls that take no file handle use this to report their outcome.
inline Status set_code(Status c) {
  if (Task* t = find_task()) t->error = c;
  frame_state::last = c;
  return c;
}
// The library-wide last code set or read by any task.
Status last_code();

// DBErrorWrite: appends "module<TAB>line<TAB>code" to the task's error log when logging is on.
void DBErrorWrite(const char* module, int line, Status c);

// A failure point: logs one line and sets the code; returns it.
Status fail(const char* module, int line, Status c);
// Sets the code without a log line (short reads and writes, documented silent cases).
inline Status quiet(Status c) { return set_code(c); }

// Every source file defines `static constexpr const char kModule[] = "name";` and reports
// failures with RL_FAIL(code), so that each failure point logs a distinct module-and-line pair.
#define RL_FAIL(c) ::reclib::fail(kModule, __LINE__, (c))

// The working state is the task's own record, so what the original wrote back at once is already
// there: these two only check that the task is registered. DBSetLocksUsed returns the last code.
Status DBSetLocksUsed();
Status DBSaveTask();

// The library lock, recursive: a futex word (0 free, 1 held, 2 held and waited for), the thread
// holding it and the depth of its nested holds. Taking it free and giving it back unwaited are
// one atomic instruction each, inline in every export (a pthread recursive mutex cost two calls
// and some 70 instructions a call).
namespace frame_state {
struct Lock {
  std::atomic<int> word{0};
  std::atomic<const void*> owner{nullptr};  // written only by the holder
  unsigned depth = 0;                       // read and written only by the holder
};
extern constinit Lock lock;
// Its address tells the threads apart (initial-exec: one thread-pointer-relative address).
extern thread_local constinit char self __attribute__((tls_model("initial-exec")));
void wait_for_lock();
void wake_a_waiter();
}  // namespace frame_state

class LibraryLock {
 public:
  LibraryLock() {
    frame_state::Lock& l = frame_state::lock;
    const void* me = &frame_state::self;
    // Only this thread ever stores its own address, so a stale value can never match by mistake.
    if (l.owner.load(std::memory_order_relaxed) == me) {
      ++l.depth;
      return;
    }
    int expected = 0;
    if (!l.word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      [[unlikely]] frame_state::wait_for_lock();
    l.owner.store(me, std::memory_order_relaxed);
    l.depth = 1;
  }
  ~LibraryLock() {
    frame_state::Lock& l = frame_state::lock;
    if (--l.depth != 0) return;
    l.owner.store(nullptr, std::memory_order_relaxed);
    if (l.word.exchange(0, std::memory_order_release) == 2) [[unlikely]] frame_state::wake_a_waiter();
  }
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
};

// Runs an export body under the library lock; exceptions never leave: std::bad_alloc becomes
// -203, anything else -256, each logged under the export's module.
template <class F>
Status guarded(const char* module, F&& body) noexcept {
  try {
    LibraryLock lock;
    try {
      return static_cast<Status>(body());
    } catch (const std::bad_alloc&) {
      return fail(module, 0, code::kMemory);
    } catch (...) {
      return fail(module, 0, code::kUnknownSwitch);
    }
  } catch (...) {
    return code::kUnknownSwitch;
  }
}

// ---- memory ----------------------------------------------------------------------------------

// The blocks hosts see: zero-filled, freed with DBFREEMEMORY (free()).
Status mem_alloc(void** where, std::uint32_t size);
Status mem_realloc(void** where, std::uint32_t size);
Status mem_free(void* block);

// Owner of a block allocated with mem_alloc, for internal use.
struct BlockDeleter {
  void operator()(void* p) const noexcept;
};
template <class T = void>
using Block = std::unique_ptr<T, BlockDeleter>;

// ---- byte order ------------------------------------------------------------------------------
std::uint16_t DBSwapBytesShort(std::uint16_t v);
std::uint32_t DBSwapBytesLong(std::uint32_t v);
void DBSwapBytesFloat(void* dest, const void* src);   // may overlap exactly
void DBSwapBytesDouble(void* dest, const void* src);  // may overlap exactly

// Little- and big-endian field access in file buffers. Inline: the index builds and page
// decoders call them for every key, and out of line each was a call around one load.
namespace byte_order {
template <class T>
inline T load(const void* p, bool big) {
  T v;
  std::memcpy(&v, p, sizeof v);
  const bool swap = big == (std::endian::native == std::endian::little);
  if (!swap) return v;
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
  else return static_cast<T>(__builtin_bswap32(v));
}
template <class T>
inline void store(void* p, T v, bool big) {
  const bool swap = big == (std::endian::native == std::endian::little);
  if (swap) {
    if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(v));
    else v = static_cast<T>(__builtin_bswap32(v));
  }
  std::memcpy(p, &v, sizeof v);
}
}  // namespace byte_order
inline std::uint16_t get_le16(const void* p) { return byte_order::load<std::uint16_t>(p, false); }
inline std::uint32_t get_le32(const void* p) { return byte_order::load<std::uint32_t>(p, false); }
inline void put_le16(void* p, std::uint16_t v) { byte_order::store(p, v, false); }
inline void put_le32(void* p, std::uint32_t v) { byte_order::store(p, v, false); }
inline std::uint16_t get_be16(const void* p) { return byte_order::load<std::uint16_t>(p, true); }
inline std::uint32_t get_be32(const void* p) { return byte_order::load<std::uint32_t>(p, true); }
inline void put_be16(void* p, std::uint16_t v) { byte_order::store(p, v, true); }
inline void put_be32(void* p, std::uint32_t v) { byte_order::store(p, v, true); }

}  // namespace reclib

// Marks an exported C entry point.
#define RECLIB_EXPORT extern "C" RECLIB_API
