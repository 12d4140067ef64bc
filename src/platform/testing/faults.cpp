#include "platform/testing/faults.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace platform::testing {
namespace {

// The injector's state is process-wide because the table holds plain functions.
struct State {
  const FileOps* below = nullptr;
  std::array<std::atomic<std::int64_t>, kCallKinds + 1> counts{};
  Call call = Call::Any;
  std::int64_t nth = 0;  // 0: disarmed
  Fault fault = Fault::Eio;
  bool sticky = false;
  std::atomic<std::int64_t> fired{0};
};
State g_state;
std::atomic<bool> g_installed{false};

int error_of(Fault f) {
  switch (f) {
    case Fault::Eio: return EIO;
    case Fault::Enospc: return ENOSPC;
    case Fault::Eintr: return EINTR;
    case Fault::Eagain: return EAGAIN;
    case Fault::Short: return 0;
  }
  return EIO;
}

// Counts a call of kind `c`; true when the armed fault hits it.
bool hit(Call c) {
  std::int64_t own = ++g_state.counts[static_cast<int>(c)];
  std::int64_t any = ++g_state.counts[kCallKinds];
  if (g_state.nth == 0) return false;
  std::int64_t n = g_state.call == Call::Any ? any : g_state.call == c ? own : 0;
  if (n == 0) return false;
  if (n == g_state.nth || (g_state.sticky && n > g_state.nth)) {
    ++g_state.fired;
    return true;
  }
  return false;
}

// The error to fail a call of a kind that cannot be cut short with, or 0 to run it normally.
int failure(Call c) {
  if (!hit(c)) return 0;
  return error_of(g_state.fault);
}

template <typename R>
R fail_with(int e) {
  errno = e;
  return static_cast<R>(-1);
}

std::size_t shortened(std::size_t count) { return count > 1 ? count / 2 : count; }

// Whether a write of `count` bytes at `offset` (negative: the current position) needs new space:
// it grows the file, or it lands in a hole (a range never written, as a file grown by setting its
// length has), which a file system allocates only when written. Where the file system cannot say
// where its holes are, only growth counts.
bool needs_space(int fd, std::size_t count, off_t offset) {
  struct stat st {};
  if (g_state.below->stat(fd, &st) != 0) return true;
  const off_t position = g_state.below->seek(fd, 0, SEEK_CUR);
  if (offset < 0) offset = position;
  if (offset < 0 || offset + static_cast<off_t>(count) > st.st_size) return true;
  const off_t hole = g_state.below->seek(fd, offset, SEEK_HOLE);
  if (position >= 0) g_state.below->seek(fd, position, SEEK_SET);  // SEEK_HOLE moves the position
  return hole >= 0 && hole < offset + static_cast<off_t>(count);
}

// The kinds that fail on a full disk only when they need space.
bool spared(int fd, std::size_t count, off_t offset) {
  return g_state.fault == Fault::Enospc && !needs_space(fd, count, offset);
}

// Counts a transfer; 0 to run it (with `count` cut short when the fault says so), else the error.
int transfer_fault(Call c, int fd, std::size_t& count, off_t offset) {
  const std::int64_t before = g_state.fired;
  if (!hit(c)) return 0;
  if ((c == Call::Write || c == Call::Truncate) && spared(fd, count, offset)) {
    g_state.fired = before;
    return 0;
  }
  if (g_state.fault == Fault::Short) {
    count = shortened(count);
    return 0;
  }
  return error_of(g_state.fault);
}

int f_open(const char* path, int flags, mode_t mode) {
  if (int e = failure(Call::Open)) return fail_with<int>(e);
  return g_state.below->open(path, flags, mode);
}
int f_close(int fd) {
  int e = failure(Call::Close);
  int r = g_state.below->close(fd);
  // Linux releases the descriptor whatever close reports.
  if (e) return fail_with<int>(e);
  return r;
}
ssize_t f_read(int fd, void* b, std::size_t n) {
  if (int e = transfer_fault(Call::Read, fd, n, -1)) return fail_with<ssize_t>(e);
  return g_state.below->read(fd, b, n);
}
ssize_t f_write(int fd, const void* b, std::size_t n) {
  if (int e = transfer_fault(Call::Write, fd, n, -1)) return fail_with<ssize_t>(e);
  return g_state.below->write(fd, b, n);
}
ssize_t f_pread(int fd, void* b, std::size_t n, off_t o) {
  if (int e = transfer_fault(Call::Read, fd, n, o)) return fail_with<ssize_t>(e);
  return g_state.below->pread(fd, b, n, o);
}
ssize_t f_pwrite(int fd, const void* b, std::size_t n, off_t o) {
  if (int e = transfer_fault(Call::Write, fd, n, o)) return fail_with<ssize_t>(e);
  return g_state.below->pwrite(fd, b, n, o);
}
off_t f_seek(int fd, off_t o, int w) {
  if (int e = failure(Call::Seek)) return fail_with<off_t>(e);
  return g_state.below->seek(fd, o, w);
}
int f_truncate(int fd, off_t l) {
  std::size_t none = 0;
  if (int e = transfer_fault(Call::Truncate, fd, none, l)) return fail_with<int>(e);
  return g_state.below->truncate(fd, l);
}
int f_sync(int fd) {
  if (int e = failure(Call::Sync)) return fail_with<int>(e);
  return g_state.below->sync(fd);
}
int f_stat(int fd, struct stat* st) {
  if (int e = failure(Call::Stat)) return fail_with<int>(e);
  return g_state.below->stat(fd, st);
}
int f_stat_path(const char* p, struct stat* st) {
  if (int e = failure(Call::Stat)) return fail_with<int>(e);
  return g_state.below->stat_path(p, st);
}
int f_chmod(int fd, mode_t m) {
  if (int e = failure(Call::Stat)) return fail_with<int>(e);
  return g_state.below->chmod(fd, m);
}
int f_chown(int fd, uid_t u, gid_t g) {
  if (int e = failure(Call::Stat)) return fail_with<int>(e);
  return g_state.below->chown(fd, u, g);
}
int f_lock(int fd, int cmd, struct flock* fl) {
  if (int e = failure(Call::Lock)) return fail_with<int>(e);
  return g_state.below->lock(fd, cmd, fl);
}
int f_rename(const char* a, const char* b) {
  if (int e = failure(Call::Rename)) return fail_with<int>(e);
  return g_state.below->rename(a, b);
}
int f_replace(const char* a, const char* b) {
  if (int e = failure(Call::Rename)) return fail_with<int>(e);
  return g_state.below->replace(a, b);
}
int f_unlink(const char* p) {
  if (int e = failure(Call::Unlink)) return fail_with<int>(e);
  return g_state.below->unlink(p);
}
int f_exists(const char* p) {
  if (int e = failure(Call::Stat)) return fail_with<int>(e);
  return g_state.below->exists(p);
}

constexpr FileOps kFaulty{f_open, f_close, f_read, f_write, f_pread, f_pwrite, f_seek, f_truncate, f_sync, f_stat,
                          f_stat_path, f_chmod, f_chown, f_lock, f_rename, f_replace, f_unlink, f_exists};

}  // namespace

const char* call_name(Call c) {
  static constexpr const char* kNames[] = {"open", "close", "read",  "write", "seek",   "truncate",
                                           "sync", "stat",  "lock",  "rename", "unlink", "any"};
  return kNames[static_cast<int>(c)];
}

const char* fault_name(Fault f) {
  static constexpr const char* kNames[] = {"EIO", "ENOSPC", "EINTR", "EAGAIN", "short"};
  return kNames[static_cast<int>(f)];
}

FaultInjector::FaultInjector() {
  if (g_installed.exchange(true)) std::abort();  // one at a time
  disarm();
  reset_counts();
  g_state.below = &file_ops();
  install_file_ops(&kFaulty);
}

FaultInjector::~FaultInjector() {
  install_file_ops(g_state.below);
  g_installed = false;
}

void FaultInjector::arm(Call call, std::int64_t nth, Fault fault, bool sticky) {
  g_state.call = call;
  g_state.fault = fault;
  g_state.sticky = sticky;
  g_state.fired = 0;
  g_state.nth = nth;
}

void FaultInjector::disarm() { g_state.nth = 0; }

void FaultInjector::reset_counts() {
  for (auto& c : g_state.counts) c = 0;
}

std::int64_t FaultInjector::count(Call call) const { return g_state.counts[static_cast<int>(call)]; }

std::int64_t FaultInjector::fired() const { return g_state.fired; }

}  // namespace platform::testing
