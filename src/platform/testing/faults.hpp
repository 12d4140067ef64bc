// A file operation table that counts the calls of each kind and makes a chosen one fail, in the
// way a failing disk, a full disk, a signal or a short transfer would. It wraps whatever table was
// in force when it was installed (the system's or a file system in memory).
#pragma once

#include <array>
#include <cstdint>

#include "platform/fileops.hpp"

namespace platform::testing {

enum class Call : int { Open, Close, Read, Write, Seek, Truncate, Sync, Stat, Lock, Rename, Unlink, Any };
constexpr int kCallKinds = static_cast<int>(Call::Any);
const char* call_name(Call c);

enum class Fault {
  Eio,     // the call fails with EIO (nothing transferred)
  Enospc,  // a write that needs new space (it grows the file or fills a hole) fails with ENOSPC,
           // as on a full disk; other writes, and calls of other kinds, run normally
  Eintr,   // ... with EINTR, as a signal would (a close still closes, as Linux does)
  Eagain,  // ... with EAGAIN
  Short,   // a read or write moves only half of the bytes (at least one); other kinds run normally
};
const char* fault_name(Fault f);

// One injector may be installed at a time; it restores the table it replaced when destroyed.
class FaultInjector {
 public:
  FaultInjector();
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // From now on, the `nth` call (1-based, counted from the last reset) of kind `call` (Any: of
  // every kind together) fails with `fault`; when `sticky`, every later call of that kind too, as
  // on a disk that stays full or broken.
  void arm(Call call, std::int64_t nth, Fault fault, bool sticky = false);
  void disarm();
  // Zeroes the call counts (the armed fault keeps its place relative to the new zero).
  void reset_counts();
  std::int64_t count(Call call) const;
  // How many calls the armed fault has hit.
  std::int64_t fired() const;
};

}  // namespace platform::testing
