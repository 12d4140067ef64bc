// Files with DOS sharing modes and DOS byte-range locks, both as open-file-description locks.
#include "platform/platform.hpp"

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

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

static_assert(sizeof(off_t) >= 8, "the sharing byte lies beyond 32-bit offsets");

int set_ofd_lock(int fd, int type, off_t start) {
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  fl.l_pid = 0;
  fl.l_type = static_cast<short>(type);
  int r;
  do {
    r = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (r < 0 && errno == EINTR);
  return r;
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
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    dos_error = dos::kAccessDenied;
    return -1;
  }
  if (int e = take_share_lock(fd, !shared); e != 0) {
    ::close(fd);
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
    ::close(fd);
    dos_error = e;
    return -1;
  }
  if (::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    dos_error = dos_error_from_errno(e, path);
    return -1;
  }
  return fd;
}

int close_file(int fd) {
  if (fd < 0) return dos::kInvalidHandle;
  if (::close(fd) != 0 && errno != EINTR) return dos_error_from_errno(errno);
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
  int r;
  do {
    r = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (r < 0 && errno == EINTR);
  if (r < 0 && errno == EBADF && op == 0) {
    // A handle that could only be opened for reading takes a read lock: it still excludes
    // writers' locks, though not other readers' read locks.
    fl.l_type = F_RDLCK;
    do {
      r = ::fcntl(fd, F_OFD_SETLK, &fl);
    } while (r < 0 && errno == EINTR);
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
  if (::fsync(fd) != 0) {
    if (errno == EINVAL || errno == EROFS) return 0;  // special files cannot be committed
    return dos_error_from_errno(errno);
  }
  return 0;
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
