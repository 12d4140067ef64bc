/*
 * Finds, reads and replaces files through POSIX calls. Writers never write into the target: they
 * fill a work file beside it, flush it, and then rename or link it into place, so a reader sees
 * either the old or the new content whole. Links are followed first, because a rename onto a
 * symbolic link would replace the link itself. UpdateFileLocked adds a lock around reading,
 * changing and replacing. Where a status is returned, 0 is success, -1 means that opening,
 * locking, reading or creating failed, and -4 that writing or renaming did.
 */
#include "files.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "text.hpp"

namespace orthokit {
namespace {

// Owns one descriptor and closes it on every way out. Copying is barred because two owners would
// close the same number twice; a negative value means there is nothing to close.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write may take only part of the data, so the loop advances by what was accepted; an interrupted
// call is repeated.
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A work file beside the target, created exclusively under the first free name.
int CreateWorkFile(const std::string& target, std::string& name) {
  for (int i = 0; i < 1000; ++i) {
    // Process 1234 first tries "MainUS.DIC.~1234.0" for "MainUS.DIC". Only a name already taken
    // leads to the next number; other errors end the search.
    name = target + ".~" + std::to_string(::getpid()) + "." + std::to_string(i);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Keeps the mode of the file being replaced.
void CopyMode(const std::string& target, int fd) {
  struct stat st {};
  // Without an existing target, the 0644 given at creation, less the umask, stays.
  if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
}

// Its address lies in this module, which lets dladdr tell which file the module was loaded from.
void Marker() {}

int ReadFd(int fd, std::vector<std::uint8_t>& out) {
  out.clear();
  struct stat st {};
  // Directories, pipes and devices are refused; reading a pipe could block.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return 0;
}

// Writes the bytes to a fresh work file beside the target; the descriptor is closed on return.
int WriteWorkFile(const std::string& target, const std::vector<std::uint8_t>& bytes, std::string& work) {
  // On 0 the caller owns the work file and must rename, link or unlink it. After a failed write it
  // is already removed.
  Fd f(CreateWorkFile(target, work));
  if (f.fd < 0) return -1;
  CopyMode(target, f.fd);
  if (!WriteAll(f.fd, bytes.data(), bytes.size()) || ::fsync(f.fd) != 0) {
    ::unlink(work.c_str());
    return -4;
  }
  return 0;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string ModuleDirectory() {
  Dl_info info{};
  std::string path;
  if (::dladdr(reinterpret_cast<void*>(&Marker), &info) != 0 && info.dli_fname != nullptr) path = info.dli_fname;
  // A path without a slash does not say where the module lies, so the running program's path
  // stands in.
  if (path.find('/') == std::string::npos) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) path.assign(buf, static_cast<std::size_t>(n));
  }
  struct Freer {
    void operator()(char* p) const { std::free(p); }
  };
  // Resolves links to the real location; realpath allocates the result with malloc, hence Freer.
  // If it fails, the path is used as found.
  std::unique_ptr<char, Freer> real(::realpath(path.c_str(), nullptr));
  if (real) path = real.get();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ResolveInDir(const std::string& dir, std::string_view name) {
  std::string exact = dir + "/" + std::string(name);
  if (name.empty() || name.find('/') != std::string_view::npos) return exact;
  struct stat st {};
  // The exact spelling wins over one differing in case, and lstat lets even a dangling link count
  // as present.
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return exact;
  while (const dirent* e = ::readdir(d.get())) {
    // Among several names differing only in case, the first one readdir delivers is taken. With no
    // match the exact path is returned.
    if (EqualAsciiNoCase(e->d_name, name)) return dir + "/" + e->d_name;
  }
  return exact;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
  out.clear();
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return -1;
  return ReadFd(f.fd, out);
}

bool ExistsUnreadable(const std::string& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A missing file or path component means "does not exist"; another error, such as denied access,
  // counts as existing but unreadable. So does a directory, which opens but fails in ReadFd.
  if (f.fd < 0) return errno != ENOENT && errno != ENOTDIR;
  std::vector<std::uint8_t> bytes;
  return ReadFd(f.fd, bytes) != 0;
}

std::string FollowLinks(const std::string& path) {
  std::string p = path;
  // The limit ends a cycle of links.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    // A completely filled buffer may hold a truncated target, so it is not used.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return p;
    target.resize(static_cast<std::size_t>(n));
    // A relative target counts from the link's own directory: "/a/b" pointing to "../c" becomes
    // "/a/../c".
    p = target.front() == '/' ? target : DirectoryOf(p) + "/" + target;
  }
  return p;
}

int ReplaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string target = FollowLinks(path);
  std::string work;
  if (const int st = WriteWorkFile(target, bytes, work); st != 0) return st;
  if (::rename(work.c_str(), target.c_str()) != 0) {
    ::unlink(work.c_str());
    return -4;
  }
  return 0;
}

// update receives the current bytes, whether the file exists, and the vector to fill with the new
// content. A nonzero return ends the call with nothing written and is passed on. update can run
// more than once when another process interferes, and next is not cleared in between, so it must
// set the whole content each time.
int UpdateFileLocked(const std::string& path,
                     const std::function<int(const std::vector<std::uint8_t>&, bool, std::vector<std::uint8_t>&)>& update) {
  const std::string target = FollowLinks(path);
  std::vector<std::uint8_t> current, next;
  // Another process may replace the file between our open and our lock; then the lock is on a
  // file that is no longer the target, and we start again on the new one.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    Fd f(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
      if (errno != ENOENT) return -1;
      // No file yet: create it whole under its name, unless another process gets there first.
      current.clear();
      if (const int st = update(current, false, next); st != 0) return st;
      std::string work;
      if (const int st = WriteWorkFile(target, next, work); st != 0) return st;
      // link fails if the name exists, where rename would overwrite a file another process has
      // just created. On EEXIST the loop starts again and updates that file under its lock.
      const int linked = ::link(work.c_str(), target.c_str());
      const int err = errno;
      if (linked != 0 && err != EEXIST) {
        // A file system without hard links: a plain rename still writes the file whole.
        const int renamed = ::rename(work.c_str(), target.c_str());
        if (renamed != 0) ::unlink(work.c_str());
        return renamed == 0 ? 0 : -4;
      }
      ::unlink(work.c_str());
      if (linked == 0) return 0;
      continue;
    }
    while (::flock(f.fd, LOCK_EX) != 0) {
      if (errno != EINTR) return -1;
    }
    struct stat held {}, now {};
    if (::fstat(f.fd, &held) != 0) return -1;
    // Suppose A holds the lock and renames a new file into place while B waits: B then gets the
    // lock on the old inode. The numbers differ, so B drops it and opens the new file.
    if (::stat(target.c_str(), &now) != 0 || held.st_ino != now.st_ino || held.st_dev != now.st_dev) continue;
    if (ReadFd(f.fd, current) != 0) return -1;
    if (const int st = update(current, true, next); st != 0) return st;
    // Renamed over while the lock is held; closing the descriptor releases it.
    return ReplaceFile(target, next);
  }
  return -1;
}

bool CopyFileBytes(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  // A missing source counts as success and leaves the destination alone.
  if (in.fd < 0) return errno == ENOENT;
  const std::string target = FollowLinks(to);
  std::string work;
  Fd out(CreateWorkFile(target, work));
  if (out.fd < 0) return false;
  std::uint8_t block[2048];
  for (;;) {
    const ssize_t n = ::read(in.fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::unlink(work.c_str());
      return false;
    }
    if (n == 0) break;
    if (!WriteAll(out.fd, block, static_cast<std::size_t>(n))) {
      ::unlink(work.c_str());
      return false;
    }
  }
  // The data is flushed before the rename, so that the name does not move to content still
  // unwritten after a crash.
  if (::fsync(out.fd) != 0 || ::rename(work.c_str(), target.c_str()) != 0) {
    ::unlink(work.c_str());
    return false;
  }
  return true;
}

// Removes the name itself: for a symbolic link the link goes and its target stays.
void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace orthokit
