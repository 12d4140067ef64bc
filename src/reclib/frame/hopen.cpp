// Creating, opening, reopening, closing, deleting and renaming files.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "platform/platform.hpp"

namespace reclib {
namespace {
// Turns paths into OS handles, closes them again and maps DOS error numbers to library codes.
// DBosOpenFile leaves the absolute path in the pool slot, and DBReOpenFile uses that path with the
// structure's mode bits to bring back a queue-closed file without asking the caller for anything.
// Closing also clears the handle's entries from the task's lock table.
constexpr const char kModule[] = "hopen";

// The open error map shared by open, create and reopen.
Status open_error_code(int dos) {
  switch (dos) {
    case platform::dos::kFileNotFound: return code::kNotFound;
    case platform::dos::kPathNotFound: return code::kPathNotFound;
    case platform::dos::kTooManyOpenFiles: return code::kNoHandles;
    case platform::dos::kAccessDenied: return code::kAccessDenied;
    case platform::dos::kInvalidAccess: return code::kInvalidAccess;
    // An unlisted error keeps its number inside the code: DOS error 32 becomes -16384 + 32 =
    // -16352.
    default: return code::from_os(dos);
  }
}

// The terminator needs a place too, so 127 characters pass and 128 do not. strnlen stops looking
// after 128 bytes.
bool path_too_long(const char* path) { return strnlen(path, kMaxPath) >= kMaxPath; }

// Drops the task's lock entries of a handle that is going away: the system released them.
void forget_locks(int os_handle) {
  Task* t = current_task();
  if (!t) return;
  // The system may give the same handle number to the next file opened. Entries left behind would
  // make DBosTestLock report locks on that file and DBosLockData refuse ranges in it.
  std::erase_if(t->locks, [&](const LockEntry& e) { return e.os_handle == os_handle; });
}
}  // namespace

Status DBosCreateFile(int& os_handle, const char* path) {
  if (!path) return set_code(code::kNullPointer);
  if (path[0] == '\0' || path_too_long(path)) return RL_FAIL(code::kInvalidFilename);
  int dos = 0;
  int fd = platform::create_file(path, dos);
  if (fd < 0) return RL_FAIL(open_error_code(dos));
  os_handle = fd;
  return set_code(0);
}

Status DBosOpenFile(int& os_handle, const char* path, std::uint16_t options, std::uint8_t& mode,
                    FileHandle slot) {
  if (!path) return RL_FAIL(code::kNullPointer);
  if (path[0] == '\0' || path_too_long(path)) return RL_FAIL(code::kInvalidFilename);
  bool read_only = options & DB_OPEN_READONLY;
  bool shared = options & DB_OPEN_SHARED;
  // Both bits are cleared before being set from the options, and the others are kept: 0x06 opened
  // read-only and unshared becomes 0x03. This happens before the open, so the mode changes even if
  // the open fails.
  mode = static_cast<std::uint8_t>((mode & ~(mode::kReadOnly | mode::kShared)) |
                                   (read_only ? mode::kReadOnly : 0) | (shared ? mode::kShared : 0));
  int dos = 0;
  int fd = platform::open_file(path, read_only, shared, dos);
  // Null for a slot out of range. The open itself still goes ahead, but nothing is recorded for a
  // later reopen.
  FilePacket* p = packet(slot);
  if (fd < 0) {
    if (p) p->open_error = dos;
    return RL_FAIL(open_error_code(dos));
  }
  os_handle = fd;
  if (p) {
    // An absolute path keeps the reopen pointing at the same place if the working directory
    // changes meanwhile.
    p->full_path = platform::absolute_path(path);
    p->closed_by_queue = 0;
    p->open_error = 0;
  }
  return set_code(0);
}

Status DBReOpenFile(FileHandle handle) {
  FilePacket* p = packet(handle);
  if (!p || !p->structure) return RL_FAIL(code::kInvalidHandle);
  // Returns without set_code, so the task's error code stays as it was; the successful reopen
  // below does the same.
  if (!p->closed_by_queue) return 0;
  FileStruct& s = *p->structure;
  int dos = 0;
  int fd = platform::open_file(p->full_path.c_str(), s.mode & mode::kReadOnly, s.mode & mode::kShared, dos);
  if (fd < 0) {
    p->open_error = dos;
    return RL_FAIL(open_error_code(dos));
  }
  s.os_handle = fd;
  // Cleared only after a successful open, so a failed reopen leaves the slot marked and the next
  // call tries again.
  p->closed_by_queue = 0;
  return 0;
}

Status DBosCloseFile(int os_handle) {
  if (os_handle < 0) return RL_FAIL(code::kInvalidHandle);
  // Done before the close, so the entries are gone even when the close reports an error.
  forget_locks(os_handle);
  if (platform::close_file(os_handle) != 0) return RL_FAIL(code::kInvalidHandle);
  return set_code(0);
}

Status DBosDeleteFile(const char* path) {
  if (!path) return RL_FAIL(code::kNullPointer);
  if (platform::delete_file(path) == 0) return set_code(0);
  int dos = platform::dos_error_from_errno(errno, path);
  // A missing directory counts like a missing file: either way there is nothing to delete.
  if (dos == platform::dos::kFileNotFound || dos == platform::dos::kPathNotFound)
    return quiet(code::kWarnKeyNotFound);
  if (dos == platform::dos::kAccessDenied) return RL_FAIL(code::kAccessDenied);
  return RL_FAIL(code::from_os(dos));
}

bool DBIsFileThere(const char* path) {
  if (!path || !*path) return false;
  int dos = 0;
  int fd = platform::open_file(path, true, true, dos);
  // False covers more than a missing file: one that exists but cannot be opened for reading also
  // counts as not there.
  if (fd < 0) return false;
  platform::close_file(fd);
  return true;
}

Status DBosRenameFile(const char* new_path, const char* old_path) {
  if (!new_path || !old_path) return RL_FAIL(code::kNullPointer);
  // As under DOS, a rename never replaces an existing file.
  if (platform::rename_file(old_path, new_path) == 0) return set_code(0);
  // Saved first because path_exists below may overwrite errno.
  int e = errno;
  // ENOENT can mean a missing source or a missing target directory. Only the first gives -205; the
  // second is mapped from the new path below.
  if (e == ENOENT && !platform::path_exists(old_path)) return RL_FAIL(code::kNotFound);
  int dos = platform::dos_error_from_errno(e, new_path);
  // An existing target is reported as access denied, -240.
  if (dos == platform::dos::kAccessDenied || e == EEXIST) return RL_FAIL(code::kAccessDenied);
  return RL_FAIL(code::from_os(dos));
}

Status os_replace_file(const char* new_path, const char* old_path) {
  if (!new_path || !old_path) return RL_FAIL(code::kNullPointer);
  if (platform::replace_file(old_path, new_path) == 0) return set_code(0);
  int e = errno;
  if (e == ENOENT && !platform::path_exists(old_path)) return RL_FAIL(code::kNotFound);
  int dos = platform::dos_error_from_errno(e, new_path);
  // No EEXIST case as in DBosRenameFile, since an existing target is what this call is meant to
  // replace.
  if (dos == platform::dos::kAccessDenied) return RL_FAIL(code::kAccessDenied);
  return RL_FAIL(code::from_os(dos));
}

Status os_create_unique(int& os_handle, std::string_view prefix, int first, std::string_view suffix,
                        std::string& name_out) {
  // With prefix "w", first 7 and suffix ".tmp" the names tried are w7.tmp, w8.tmp and so on. After
  // 100000 taken names the result is -208.
  for (int n = first; n < first + 100000; ++n) {
    std::string name;
    name.reserve(prefix.size() + suffix.size() + 12);
    name.append(prefix).append(std::to_string(n)).append(suffix);
    // Checked for each name because the number can gain a digit along the way.
    if (name.size() >= kMaxPath) return RL_FAIL(code::kInvalidFilename);
    int fd = platform::create_new_file(name.c_str());
    if (fd < 0) {
      // Only a taken name is worth another number; other errors end the search at once. Creation
      // itself is the test, so two processes cannot both win the same name.
      if (errno == EEXIST) continue;
      return RL_FAIL(open_error_code(platform::dos_error_from_errno(errno, name)));
    }
    platform::hold_exclusive(fd);  // nobody else can have opened a file just created
    os_handle = fd;
    // The handle and name are handed out only on success; on failure the caller's variables are
    // untouched.
    name_out = std::move(name);
    return set_code(0);
  }
  return RL_FAIL(code::kNoHandles);
}

}  // namespace reclib
