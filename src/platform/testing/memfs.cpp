/*
 * Answers a complete file operation table from memory. The one state object maps each path to a
 * shared node of contents and each descriptor to an open entry with its own node reference and
 * position. Calls by path go through the first map, calls by descriptor through the second, all
 * under one mutex. Renaming or unlinking therefore changes only names, while open descriptors go
 * on using their node. The constructor puts the table in force and the destructor brings back the
 * previous one before it drops the files.
 */
#include "platform/testing/memfs.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/fileops.hpp"

namespace platform::testing {
namespace {

// One byte-range lock, tagged with the descriptor that holds it. Ranges are half-open: start 100
// with length 50 ends at 150, so a range starting at 150 does not overlap it.
struct Range {
  int fd;
  off_t start, length;  // length 0: to the end of all offsets
  short type;
  bool overlaps(off_t s, off_t l) const {
    const off_t end = length == 0 ? INT64_MAX : start + length, e = l == 0 ? INT64_MAX : s + l;
    return start < e && s < end;
  }
};

// A file is kept in pages, only those written: a damaged header may send a write megabytes past
// the end, and the hole before it (zeros, as on disk) costs nothing. Bytes of a page beyond the
// file's length are always zero, so that growing the file shows zeros there.
constexpr std::size_t kPage = 4096;

struct Node {
  std::map<std::size_t, std::unique_ptr<unsigned char[]>> pages;  // by page number
  std::size_t size = 0;
  std::vector<Range> locks;

  // Creates the page on first use. The trailing () zeroes it, which keeps bytes around a partial
  // write reading as zeros.
  unsigned char* page(std::size_t number) {
    auto& p = pages[number];
    if (!p) p.reset(new unsigned char[kPage]());
    return p.get();
  }
  // Looks pages up with find rather than page(), so reading a hole allocates nothing. The caller
  // keeps the range within size. 100 bytes at 4090 are copied as 6 from page 0, then 94 from page
  // 1.
  void read(unsigned char* out, std::size_t n, std::size_t at) const {
    while (n > 0) {
      const std::size_t in = at % kPage, k = std::min(n, kPage - in);
      auto it = pages.find(at / kPage);
      if (it == pages.end()) std::memset(out, 0, k); else std::memcpy(out, it->second.get() + in, k);
      out += k, at += k, n -= k;
    }
  }
  void write(const unsigned char* from, std::size_t n, std::size_t at) {
    if (n == 0) return;  // writing nothing does not grow a file
    size = std::max(size, at + n);
    while (n > 0) {
      const std::size_t in = at % kPage, k = std::min(n, kPage - in);
      std::memcpy(page(at / kPage) + in, from, k);
      from += k, at += k, n -= k;
    }
  }
  void resize(std::size_t length) {
    if (length < size) {
      // Rounding up keeps the page that holds the new end. For length 5000 the first page erased
      // is 2, and page 1 is zeroed from byte 904, so that growing the file again cannot bring old
      // bytes back.
      pages.erase(pages.lower_bound((length + kPage - 1) / kPage), pages.end());
      if (length % kPage) {
        auto it = pages.find(length / kPage);
        if (it != pages.end()) std::memset(it->second.get() + length % kPage, 0, kPage - length % kPage);
      }
    }
    size = length;
  }
};

// The shared node keeps the contents alive after the path is unlinked or replaced.
struct Open {
  std::shared_ptr<Node> node;
  off_t position = 0;
  bool writable = true;
};

// Files stop growing here (EFBIG, as a file system with a size limit answers): a damaged header
// may send a write gigabytes past the end, which a disk stores sparse and memory cannot.
constexpr std::size_t kMaxFileSize = std::size_t{16} << 20;

// Descriptors far above any the process holds, so that no real one is ever confused with them.
constexpr int kFirstFd = 1 << 24;

// The mutex covers both maps and the nodes in them. The helpers find, read_at, write_at and
// fill_stat do not lock, so their callers must already hold it.
struct State {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Node>> files;
  std::map<int, Open> open;
  int next_fd = kFirstFd;
  const FileOps* below = nullptr;
};
State g;
std::atomic<bool> g_installed{false};

template <typename R>
R fail(int e) {
  errno = e;
  return static_cast<R>(-1);
}

// The pointer stays good until that descriptor is erased, since a std::map does not move its
// entries.
Open* find(int fd) {
  auto it = g.open.find(fd);
  return it == g.open.end() ? nullptr : &it->second;
}

int m_open(const char* path, int flags, mode_t) {
  std::lock_guard lock(g.mutex);
  auto it = g.files.find(path);
  if (it == g.files.end()) {
    if (!(flags & O_CREAT)) return fail<int>(ENOENT);
    it = g.files.emplace(path, std::make_shared<Node>()).first;
  } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
    return fail<int>(EEXIST);
  }
  if (flags & O_TRUNC) it->second->resize(0);
  // Numbers are not reused, so a descriptor used after its close gets EBADF instead of reaching
  // another file.
  const int fd = g.next_fd++;
  g.open[fd] = Open{it->second, 0, (flags & O_ACCMODE) != O_RDONLY};
  return fd;
}

int m_close(int fd) {
  std::lock_guard lock(g.mutex);
  Open* o = find(fd);
  if (!o) return fail<int>(EBADF);
  // Locks live on the node, which may outlast this descriptor, so they must go first; a leftover
  // one would keep blocking other descriptors. The entry `o` points to is gone after the erase
  // below.
  std::erase_if(o->node->locks, [&](const Range& r) { return r.fd == fd; });
  g.open.erase(fd);
  return 0;
}

// Stops at the end of the file: 8 bytes asked at 6 of a 10-byte file give 4, and a start at or
// past the end gives 0.
ssize_t read_at(Open& o, void* b, std::size_t n, off_t at) {
  const Node& d = *o.node;
  if (at >= static_cast<off_t>(d.size)) return 0;
  const std::size_t k = std::min(n, d.size - static_cast<std::size_t>(at));
  d.read(static_cast<unsigned char*>(b), k, static_cast<std::size_t>(at));
  return static_cast<ssize_t>(k);
}

ssize_t write_at(Open& o, const void* b, std::size_t n, off_t at) {
  if (!o.writable) return fail<ssize_t>(EBADF);
  // A write crossing the limit is refused whole, with nothing stored.
  if (static_cast<std::size_t>(at) + n > kMaxFileSize) return fail<ssize_t>(EFBIG);
  o.node->write(static_cast<const unsigned char*>(b), n, static_cast<std::size_t>(at));
  return static_cast<ssize_t>(n);
}

ssize_t m_read(int fd, void* b, std::size_t n) {
  std::lock_guard lock(g.mutex);
  Open* o = find(fd);
  if (!o) return fail<ssize_t>(EBADF);
  ssize_t r = read_at(*o, b, n, o->position);
  if (r > 0) o->position += r;
  return r;
}
ssize_t m_write(int fd, const void* b, std::size_t n) {
  std::lock_guard lock(g.mutex);
  Open* o = find(fd);
  if (!o) return fail<ssize_t>(EBADF);
  ssize_t r = write_at(*o, b, n, o->position);
  if (r > 0) o->position += r;
  return r;
}
ssize_t m_pread(int fd, void* b, std::size_t n, off_t at) {
  std::lock_guard lock(g.mutex);
  Open* o = find(fd);
  if (!o) return fail<ssize_t>(EBADF);
  if (at < 0) return fail<ssize_t>(EINVAL);
  return read_at(*o, b, n, at);
}
ssize_t m_pwrite(int fd, const void* b, std::size_t n, off_t at) {
  std::lock_guard lock(g.mutex);
  Open* o = find(fd);
  if (!o) return fail<ssize_t>(EBADF);
  if (at < 0) return fail<ssize_t>(EINVAL);
  return write_at(*o, b, n, at);
}
off_t m_seek(int fd, off_t offset, int whence) {
  std::lock_guard lock(g.mutex);
  Open* o = find(fd);
  if (!o) return fail<off_t>(EBADF);
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? o->position : static_cast<off_t>(o->node->size);
  // SEEK_HOLE also ends here, so a fault injector stacked on this table counts only growth as
  // needing space.
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return fail<off_t>(EINVAL);
  if (base + offset < 0) return fail<off_t>(EINVAL);
  // A position past the end is allowed; the file grows only when something is written there.
  o->position = base + offset;
  return o->position;
}
int m_truncate(int fd, off_t length) {
  std::lock_guard lock(g.mutex);
  Open* o = find(fd);
  if (!o) return fail<int>(EBADF);
  if (length < 0 || !o->writable) return fail<int>(EINVAL);
  if (static_cast<std::size_t>(length) > kMaxFileSize) return fail<int>(EFBIG);
  o->node->resize(static_cast<std::size_t>(length));
  return 0;
}
int m_sync(int fd) {
  std::lock_guard lock(g.mutex);
  return find(fd) ? 0 : fail<int>(EBADF);
}
void fill_stat(const Node& n, struct stat* st) {
  *st = {};
  st->st_mode = S_IFREG | 0644;
  st->st_size = static_cast<off_t>(n.size);
  st->st_nlink = 1;
}
int m_stat(int fd, struct stat* st) {
  std::lock_guard lock(g.mutex);
  Open* o = find(fd);
  if (!o) return fail<int>(EBADF);
  fill_stat(*o->node, st);
  return 0;
}
int m_stat_path(const char* path, struct stat* st) {
  std::lock_guard lock(g.mutex);
  auto it = g.files.find(path);
  if (it == g.files.end()) return fail<int>(ENOENT);
  fill_stat(*it->second, st);
  return 0;
}
// Mode and owner are not stored: these two only check the descriptor, and stat goes on reporting
// 0644.
int m_chmod(int fd, mode_t) { return m_sync(fd); }
int m_chown(int fd, uid_t, gid_t) { return m_sync(fd); }
int m_lock(int fd, int command, struct flock* fl) {
  std::lock_guard lock(g.mutex);
  Open* o = find(fd);
  if (!o) return fail<int>(EBADF);
  if (command != F_OFD_SETLK || fl->l_whence != SEEK_SET) return fail<int>(EINVAL);
  auto& locks = o->node->locks;
  const off_t s = fl->l_start, l = fl->l_len;
  // This descriptor's own locks in the range are replaced (or removed by an unlock).
  auto drop_own = [&] {
    std::vector<Range> kept;
    for (const Range& r : locks) {
      if (r.fd != fd || !r.overlaps(s, l)) {
        kept.push_back(r);
        continue;
      }
      const off_t end = r.length == 0 ? INT64_MAX : r.start + r.length, e = l == 0 ? INT64_MAX : s + l;
      // Keeps what sticks out on either side. Unlocking 20 bytes at 40 within a lock of 0 to 99
      // leaves 40 bytes at 0 and 40 at 60. An open-ended remainder gets length 0 again.
      if (r.start < s) kept.push_back({fd, r.start, s - r.start, r.type});
      if (end > e) kept.push_back({fd, e, end == INT64_MAX ? 0 : end - e, r.type});
    }
    locks.swap(kept);
  };
  if (fl->l_type == F_UNLCK) {
    drop_own();
    return 0;
  }
  if (fl->l_type == F_WRLCK && !o->writable) return fail<int>(EBADF);
  for (const Range& r : locks)
    if (r.fd != fd && r.overlaps(s, l) && (r.type == F_WRLCK || fl->l_type == F_WRLCK)) return fail<int>(EAGAIN);
  // Only after the conflict check, so a refused request leaves the descriptor's earlier locks as
  // they were.
  drop_own();
  locks.push_back({fd, s, l, fl->l_type});
  return 0;
}
int m_rename(const char* from, const char* to) {
  std::lock_guard lock(g.mutex);
  auto it = g.files.find(from);
  if (it == g.files.end()) return fail<int>(ENOENT);
  if (g.files.count(to)) return fail<int>(EEXIST);
  auto node = it->second;
  g.files.erase(it);
  g.files[to] = node;
  return 0;
}
int m_replace(const char* from, const char* to) {
  std::lock_guard lock(g.mutex);
  auto it = g.files.find(from);
  if (it == g.files.end()) return fail<int>(ENOENT);
  auto node = it->second;
  // Erasing before assigning matters when both names are equal: the node held above is put back,
  // where the opposite order would lose the file.
  g.files.erase(it);
  g.files[to] = node;
  return 0;
}
int m_unlink(const char* path) {
  std::lock_guard lock(g.mutex);
  return g.files.erase(path) ? 0 : fail<int>(ENOENT);
}
int m_exists(const char* path) {
  std::lock_guard lock(g.mutex);
  return g.files.count(path) ? 0 : fail<int>(ENOENT);
}

// Entries are matched by position, so their order must follow the members of FileOps.
constexpr FileOps kMemory{m_open,  m_close,     m_read,  m_write, m_pread, m_pwrite,  m_seek,   m_truncate, m_sync,
                          m_stat, m_stat_path, m_chmod, m_chown, m_lock,  m_rename, m_replace, m_unlink, m_exists};

}  // namespace

MemoryFileSystem::MemoryFileSystem() {
  if (g_installed.exchange(true)) std::abort();  // one at a time
  // Must be read before installing, or it would name this table itself and the calls could not be
  // handed back.
  g.below = &file_ops();
  install_file_ops(&kMemory);
}

MemoryFileSystem::~MemoryFileSystem() {
  // An injector installed on top must be destroyed before this object, since its destructor
  // reinstates the table it found.
  install_file_ops(g.below);
  std::lock_guard lock(g.mutex);
  g.files.clear();
  g.open.clear();
  g_installed = false;
}

// Builds a new node instead of rewriting the old one, so descriptors already open on the path keep
// the earlier contents.
void MemoryFileSystem::put(const std::string& path, std::string_view bytes) {
  std::lock_guard lock(g.mutex);
  auto node = std::make_shared<Node>();
  node->write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0);
  g.files[path] = node;
}

bool MemoryFileSystem::get(const std::string& path, std::string& bytes) const {
  std::lock_guard lock(g.mutex);
  auto it = g.files.find(path);
  if (it == g.files.end()) return false;
  bytes.resize(it->second->size);
  it->second->read(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), 0);
  return true;
}

void MemoryFileSystem::remove(const std::string& path) {
  std::lock_guard lock(g.mutex);
  g.files.erase(path);
}

void MemoryFileSystem::remove_all() {
  std::lock_guard lock(g.mutex);
  g.files.clear();
}

}  // namespace platform::testing
