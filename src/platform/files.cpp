// Files with DOS sharing modes and DOS byte-range locks, both as open-file-description locks.
#include "platform/platform.hpp"

#include "platform/fileops.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int dos_error_from_errno(int err, std::string_view path) {
  switch (err) {
    case ENOENT: {
      // DOS tells a missing directory from a missing file.
      if (!path.empty()) {
        std::filesystem::path p{std::string(path)};
        auto parent = p.parent_path();
        std::error_code ec;
        if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) return dos::kPathNotFound;
      }
      return dos::kFileNotFound;
    }
    case ENOTDIR: return dos::kPathNotFound;
    case ENAMETOOLONG: return dos::kPathNotFound;
    case EMFILE:
    case ENFILE: return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return dos::kAccessDenied;
    case EBADF: return dos::kInvalidHandle;
    case ENOMEM: return dos::kNotEnoughMemory;
    case EINVAL: return dos::kInvalidFunction;
    case EWOULDBLOCK: return dos::kSharingViolation;
    case EEXIST: return dos::kFileExists;
    case ENOLCK: return dos::kSharingBufferExceeded;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return dos::kWriteFault;
    case EIO: return dos::kReadFault;
    default: return dos::kGeneralFailure;
  }
}

namespace {

// Runs a call again while a signal interrupts it.
template <typename Call>
auto retrying(Call call) {
  auto r = call();
  while (r < 0 && errno == EINTR) r = call();
  return r;
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  return retrying([&] { return file_ops().open(path, flags | O_CLOEXEC, mode); });
}

// Closes a descriptor this layer gave up on, keeping the errno that made it give up.
void discard(int fd) {
  int e = errno;
  file_ops().close(fd);
  errno = e;
}

static_assert(sizeof(off_t) >= 8, "the sharing byte lies beyond 32-bit offsets");

int set_ofd_lock(int fd, int type, off_t start) {
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  fl.l_pid = 0;
  fl.l_type = static_cast<short>(type);
  return retrying([&] { return file_ops().lock(fd, F_OFD_SETLK, &fl); });
}

// Takes the sharing lock right after open: exclusive opens exclude every other open. It is a
// lock of one byte far beyond any range an xBase program locks, not flock(2): network file
// systems turn flock into a lock of the whole file, which would block every record lock of the
// other machines. Returns 0 or the DOS error (32 when another open conflicts).
int take_share_lock(int fd, bool exclusive) {
  int r = set_ofd_lock(fd, exclusive ? F_WRLCK : F_RDLCK, kSharingLockOffset);
  if (r != 0 && exclusive && errno == EBADF) {
    // A descriptor that could only be opened for reading cannot hold a write lock: it takes a
    // read lock, which keeps out other exclusive opens though not shared ones.
    r = set_ofd_lock(fd, F_RDLCK, kSharingLockOffset);
  }
  if (r == 0) return 0;
  if (errno == EAGAIN || errno == EACCES) return dos::kSharingViolation;
  if (errno == ENOLCK) return dos::kSharingBufferExceeded;
  return dos_error_from_errno(errno);
}

}  // namespace

int hold_exclusive(int fd) { return take_share_lock(fd, true); }

int open_file(const char* path, bool read_only, bool shared, int& dos_error) {
  dos_error = 0;
  // A read-only handle is still opened for writing when the file allows it, so that its
  // byte-range locks exclude other handles as DOS locks do (write locks need a writable handle).
  // The engine itself never writes through a handle it opened read-only.
  int fd = open_retrying(path, O_RDWR);
  if (fd < 0 && read_only && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = open_retrying(path, O_RDONLY);
  }
  if (fd < 0) {
    dos_error = dos_error_from_errno(errno, path);
    return -1;
  }
  struct stat st {};
  if (file_ops().stat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    discard(fd);
    dos_error = dos::kAccessDenied;
    return -1;
  }
  if (int e = take_share_lock(fd, !shared); e != 0) {
    discard(fd);
    dos_error = e;
    return -1;
  }
  return fd;
}

int create_file(const char* path, int& dos_error) {
  dos_error = 0;
  int fd = open_retrying(path, O_RDWR | O_CREAT, 0666);
  if (fd < 0) {
    dos_error = dos_error_from_errno(errno, path);
    return -1;
  }
  // Truncate only once we hold the file: another program's exclusive open must not lose its data.
  if (int e = take_share_lock(fd, true); e != 0) {
    discard(fd);
    dos_error = e;
    return -1;
  }
  if (truncate_file(fd, 0) != 0) {
    int e = errno;
    discard(fd);
    dos_error = dos_error_from_errno(e, path);
    return -1;
  }
  return fd;
}

int close_file(int fd) {
  if (fd < 0) return dos::kInvalidHandle;
  // Linux releases the descriptor even when close is interrupted: never close it twice.
  if (file_ops().close(fd) != 0 && errno != EINTR) return dos_error_from_errno(errno);
  return 0;
}

int lock_range(int fd, int op, std::uint32_t offset, std::uint32_t length) {
  if (fd < 0) return dos::kInvalidHandle;
  if (op != 0 && op != 1) return dos::kInvalidFunction;
  if (length == 0) return 0;  // an empty range locks nothing
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  fl.l_type = op == 0 ? F_WRLCK : F_UNLCK;
  auto set = [&] { return file_ops().lock(fd, F_OFD_SETLK, &fl); };
  int r = retrying(set);
  if (r < 0 && errno == EBADF && op == 0) {
    // A handle that could only be opened for reading takes a read lock: it still excludes
    // writers' locks, though not other readers' read locks.
    fl.l_type = F_RDLCK;
    r = retrying(set);
  }
  if (r == 0) return 0;
  switch (errno) {
    case EAGAIN:
#if EACCES != EAGAIN
    case EACCES:
#endif
      return dos::kLockViolation;
    case ENOLCK: return dos::kSharingBufferExceeded;
    case EBADF: return dos::kInvalidHandle;
    case EINVAL: return dos::kInvalidFunction;
    default: return dos_error_from_errno(errno);
  }
}

int commit_file(int fd) {
  if (fd < 0) return dos::kInvalidHandle;
  if (retrying([&] { return file_ops().sync(fd); }) != 0) {
    if (errno == EINVAL || errno == EROFS) return 0;  // special files cannot be committed
    return dos_error_from_errno(errno);
  }
  return 0;
}

std::int64_t read_full(int fd, void* buffer, std::size_t count, std::int64_t offset) {
  auto* b = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  const FileOps& ops = file_ops();
  while (done < count) {
    ssize_t r = offset < 0 ? ops.read(fd, b + done, count - done)
                           : ops.pread(fd, b + done, count - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t write_full(int fd, const void* buffer, std::size_t count, std::int64_t offset) {
  auto* b = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  const FileOps& ops = file_ops();
  while (done < count) {
    ssize_t r = offset < 0 ? ops.write(fd, b + done, count - done)
                           : ops.pwrite(fd, b + done, count - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<std::int64_t>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t seek_file(int fd, std::int64_t offset, int whence) {
  return retrying([&] { return file_ops().seek(fd, static_cast<off_t>(offset), whence); });
}

int truncate_file(int fd, std::int64_t length) {
  return retrying([&] { return file_ops().truncate(fd, static_cast<off_t>(length)); });
}

int stat_file(int fd, struct stat& st) {
  return retrying([&] { return file_ops().stat(fd, &st); });
}

int stat_path(const char* path, struct stat& st) {
  return retrying([&] { return file_ops().stat_path(path, &st); });
}

int copy_mode(int fd, const struct stat& from) {
  const FileOps& ops = file_ops();
  struct stat to {};
  if (stat_file(fd, to) != 0) return -1;
  // The group first: changing it may clear set-group-id, which the mode then restores.
  if (to.st_gid != from.st_gid) retrying([&] { return ops.chown(fd, static_cast<uid_t>(-1), from.st_gid); });
  const mode_t bits = from.st_mode & 07777;
  if ((to.st_mode & 07777) != bits && retrying([&] { return ops.chmod(fd, bits); }) != 0) return -1;
  return 0;
}

int rename_file(const char* from, const char* to) {
  return retrying([&] { return file_ops().rename(from, to); });
}

int replace_file(const char* from, const char* to) {
  return retrying([&] { return file_ops().replace(from, to); });
}

int delete_file(const char* path) {
  return retrying([&] { return file_ops().unlink(path); });
}

bool path_exists(const char* path) {
  return retrying([&] { return file_ops().exists(path); }) == 0;
}

int create_new_file(const char* path) {
  return open_retrying(path, O_RDWR | O_CREAT | O_EXCL, 0600);
}

std::string absolute_path(const char* path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return {};
  return p.lexically_normal().string();
}

int set_handle_count(int wanted) {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return wanted;
  if (wanted > 0 && rl.rlim_cur < static_cast<rlim_t>(wanted)) {
    rlim_t target = static_cast<rlim_t>(wanted);
    if (rl.rlim_max != RLIM_INFINITY && target > rl.rlim_max) target = rl.rlim_max;
    struct rlimit nl = rl;
    nl.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &nl) == 0) rl = nl;
  }
  rlim_t avail = rl.rlim_cur;
  if (avail > static_cast<rlim_t>(INT_MAX)) avail = INT_MAX;
  return static_cast<int>(avail);
}

}  // namespace platform
