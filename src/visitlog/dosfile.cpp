/*
 * Wraps POSIX descriptors in File and turns failures into the program's error numbers. The opening
 * functions translate errno through error_from_open_errno, while operations on an open file report
 * through fail, which adds the stored path. Reads and writes name their offset and do not use the
 * descriptor's file position, so calls do not depend on one another's order. The descriptor has a
 * single owner: a move leaves the source at -1, and closing it also gives up the lock.
 */
#include "dosfile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace visitlog {

std::string_view error_text(int code) {
  switch (code) {
    case errnum::kFileNotFound: return "File not found";
    case errnum::kPathNotFound: return "Path not found";
    case errnum::kTooManyOpenFiles: return "Too many open files";
    case errnum::kAccessDenied: return "File access denied";
    case errnum::kReadPastEnd: return "Disk read error";
    case errnum::kDiskWrite: return "Disk write error";
    case errnum::kInvalidNumber: return "Invalid numeric format";
    default: return "I/O error";
  }
}

int error_from_open_errno(int err, const std::string& path) {
  switch (err) {
    case ENOENT: {
      // DOS tells a missing file from a missing directory on its way.
      auto slash = path.find_last_of('/');
      // A slash at position 0 means the file sits in the root directory, which needs no check.
      if (slash != std::string::npos && slash > 0) {
        struct stat st{};
        std::string dir = path.substr(0, slash);
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return errnum::kPathNotFound;
      }
      return errnum::kFileNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return errnum::kPathNotFound;
    case EMFILE:
    case ENFILE: return errnum::kTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO: return errnum::kDiskWrite;
    default: return errnum::kAccessDenied;  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY ...
  }
}

File& File::operator=(File&& other) noexcept {
  // Without this test, a self-move would close the descriptor the object goes on holding.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    // The source must forget the descriptor, or its destructor would close it a second time.
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {
// Directories open fine with O_RDONLY; DOS would have refused them, so do we.
bool is_directory(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

File File::try_open_read(const std::string& path, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno has to be read before another system call can change it.
    err = error_from_open_errno(errno, path);
    return File();
  }
  if (is_directory(fd)) {
    ::close(fd);
    err = errnum::kAccessDenied;
    return File();
  }
  err = 0;
  return File(fd, path);
}

File File::open_read(const std::string& path) {
  int err = 0;
  File f = try_open_read(path, err);
  if (!f.valid()) throw RunError(err, path);
  return f;
}

// O_EXCL makes creation fail if the file has appeared meanwhile, so created is true only for the
// run that really made it. The tries are bounded because a dangling symbolic link fails both opens
// every time: ENOENT on the first, EEXIST on the second.
File File::open_or_create(const std::string& path, bool& created) {
  created = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      if (is_directory(fd)) {
        ::close(fd);
        throw RunError(errnum::kAccessDenied, path);
      }
      return File(fd, path);
    }
    if (errno != ENOENT) throw RunError(error_from_open_errno(errno, path), path);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      return File(fd, path);
    }
    // Another node created it between the two opens: open the one it made.
    if (errno != EEXIST) throw RunError(error_from_open_errno(errno, path), path);
  }
  throw RunError(errnum::kAccessDenied, path);
}

File File::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw RunError(error_from_open_errno(errno, path), path);
  return File(fd, path);
}

void File::fail(int code) const { throw RunError(code, path_); }

std::uint64_t File::size() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) fail(errnum::kReadPastEnd);
  return static_cast<std::uint64_t>(st.st_size);
}

Date File::modification_date() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) fail(errnum::kReadPastEnd);
  return local_moment(st.st_mtime).date;
}

// The system may deliver fewer bytes than asked, so reading goes on until the buffer is full or
// the file ends. A count below buf.size() therefore means end of file, which read_exact relies on.
std::size_t File::read_at(std::uint64_t offset, std::span<std::byte> buf) const {
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errnum::kReadPastEnd);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void File::read_exact(std::uint64_t offset, std::span<std::byte> buf) const {
  if (read_at(offset, buf) != buf.size()) fail(errnum::kReadPastEnd);
}

void File::write_at(std::uint64_t offset, std::span<const std::byte> buf) const {
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pwrite(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // EBADF is what a descriptor opened only for reading gives, hence access denied and not a
      // disk error.
      fail(errno == EBADF ? errnum::kAccessDenied : errnum::kDiskWrite);
    }
    // A write that makes no progress counts as a failure; otherwise the loop would never end.
    if (n == 0) fail(errnum::kDiskWrite);
    done += static_cast<std::size_t>(n);
  }
}

void File::truncate(std::uint64_t length) const {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) fail(errnum::kDiskWrite);
}

bool File::lock_exclusive() const {
  // Counted tries rather than a clock: the batch may run the program under a faked, frozen clock.
  constexpr int kTries = 50;
  // 50 tries with 49 pauses between them wait 4.9 seconds at most, plus the time of the calls.
  constexpr auto kPause = std::chrono::milliseconds(100);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kPause);
    int r;
    do {
      // LOCK_NB returns at once when the lock is held elsewhere, which keeps the wait bounded. A
      // signal repeats the call without using up a try.
      r = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (errno != EWOULDBLOCK) return false;  // a file system without locks: go on unlocked
  }
  return false;  // held too long by a run that may hang: go on unlocked, as DOS did
}

std::string find_dos_name(std::string_view literal) {
  std::string wanted(literal);
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return wanted;
  std::vector<std::string> matches;
  while (dirent* e = ::readdir(dir)) {
    // The name is copied because the directory entry does not outlive the next readdir or
    // closedir.
    if (::strcasecmp(e->d_name, wanted.c_str()) == 0) matches.emplace_back(e->d_name);
  }
  ::closedir(dir);
  if (matches.empty()) return wanted;
  for (const auto& m : matches) {
    if (m == wanted) return m;
  }
  // Several spellings of one DOS name: take a stable choice.
  std::string best = matches.front();
  // The smallest name in byte order does not depend on the order of the directory listing.
  // Capitals sort before small letters, so VISITORS.DAT wins over visitors.dat when neither is the
  // exact spelling.
  for (const auto& m : matches) best = std::min(best, m);
  return best;
}

std::string read_file(const std::string& path, std::size_t limit) {
  File f = File::open_read(path);
  std::string out;
  std::vector<std::byte> chunk(4096);
  std::uint64_t offset = 0;
  while (out.size() < limit) {
    std::size_t n = f.read_at(offset, chunk);
    if (n == 0) break;
    // The last chunk is cut to what the limit still allows: with a limit of 5000, the second read
    // adds at most 904 bytes.
    n = std::min(n, limit - out.size());
    out.append(reinterpret_cast<const char*>(chunk.data()), n);
    offset += n;
  }
  return out;
}

void write_file(const std::string& path, std::string_view bytes) {
  // Opening already empties the file, so a failure in the write leaves the old contents lost.
  File f = File::create(path);
  f.write_at(0, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

}  // namespace visitlog
