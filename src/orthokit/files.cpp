#include "files.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "text.hpp"

namespace orthokit {
namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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
  if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
}

void Marker() {}

}  // namespace

std::string ModuleDirectory() {
  Dl_info info{};
  std::string path;
  if (::dladdr(reinterpret_cast<void*>(&Marker), &info) != 0 && info.dli_fname != nullptr) path = info.dli_fname;
  if (path.find('/') == std::string::npos) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) path.assign(buf, static_cast<std::size_t>(n));
  }
  struct Freer {
    void operator()(char* p) const { std::free(p); }
  };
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
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return exact;
  while (const dirent* e = ::readdir(d.get())) {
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
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return 0;
}

int ReplaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string work;
  Fd f(CreateWorkFile(path, work));
  if (f.fd < 0) return -1;
  CopyMode(path, f.fd);
  if (!WriteAll(f.fd, bytes.data(), bytes.size()) || ::fsync(f.fd) != 0) {
    ::unlink(work.c_str());
    return -4;
  }
  if (::rename(work.c_str(), path.c_str()) != 0) {
    ::unlink(work.c_str());
    return -4;
  }
  return 0;
}

bool CopyFileBytes(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return errno == ENOENT;
  std::string work;
  Fd out(CreateWorkFile(to, work));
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
  if (::fsync(out.fd) != 0 || ::rename(work.c_str(), to.c_str()) != 0) {
    ::unlink(work.c_str());
    return false;
  }
  return true;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace orthokit
