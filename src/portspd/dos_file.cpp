#include "dos_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace portspd {
namespace {

// The parent directory of `path` as it would be searched ("." for a bare name).
std::string parent_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Regular files, and the null device when the empty name asked for it.
bool acceptable(const struct stat& st, const std::string& path) {
  return S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && path == kNullDevice);
}

}  // namespace

int dos_error_from_errno(int err, std::string_view path, bool writing) {
  switch (err) {
    case ENOENT:
      return (!path.empty() && !is_directory(parent_of(path))) ? dos::kPathNotFound
                                                                 : dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return dos::kAccessDenied;
    case EWOULDBLOCK:
    case ETXTBSY:
      return dos::kSharingViolation;
    case ENOMEM:
      return dos::kNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dos::kDiskFull;
    case EIO:
      return writing ? dos::kWriteFault : dos::kReadFault;
    default:
      return dos::kGeneralFailure;
  }
}

bool PosixFileService::exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && acceptable(st, path);
}

int PosixFileService::open(const std::string& path, int& handle) {
  handle = -1;
  int fd;
  // O_NONBLOCK: should the name have become a FIFO since the search, the open must not hang.
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return dos_error_from_errno(errno, path);

  struct stat st {};
  if (::fstat(fd, &st) != 0 || !acceptable(st, path)) {
    ::close(fd);
    return dos::kAccessDenied;
  }
  // A file nobody may write is read-only, as the DOS attribute made it: DOS refused to open it
  // for writing whoever asked, while root here would be let in and rewrite it.
  if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    ::close(fd);
    return dos::kAccessDenied;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    const int e = errno;
    ::close(fd);
    return e == EWOULDBLOCK ? dos::kSharingViolation : dos_error_from_errno(e, path);
  }
  handle = fd;
  return 0;
}

int PosixFileService::read_start(int handle, std::span<std::uint8_t> buffer, std::size_t& got) {
  got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::pread(handle, buffer.data() + got, buffer.size() - got,
                              static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return dos_error_from_errno(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int PosixFileService::write_start(int handle, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(handle, data.data() + done, data.size() - done,
                               static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return dos_error_from_errno(errno, {}, true);
    }
    if (n == 0) return dos::kDiskFull;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

void PosixFileService::close(int handle) {
  if (handle >= 0) ::close(handle);  // also drops the shared lock
}

void PosixFileService::pause_between_tries() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace portspd
