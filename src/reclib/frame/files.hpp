// The open-file pool and the operating-system file routines (the DBos family).
//
// Every routine returns 0 (or a warning) or a negative code, leaves it as the task's error code
// and, except where noted, writes one error-log line on failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "frame/frame.hpp"

namespace reclib {

// ---- the pool ------------------------------------------------------------------------------

// DBAllocNewFilePacket: takes the lowest free slot of the calling task and stores a new
// structure there. On failure `handle` is -1 (-208 no slot, -256 bad kind, -203 memory).
Status DBAllocNewFilePacket(FileHandle& handle, std::uint8_t kind, std::unique_ptr<FileStruct> structure);

template <class T>
Status DBAllocNewFilePacket(FileHandle& handle, std::uint8_t kind, T*& out) {
  static_assert(std::is_base_of_v<FileStruct, T>);
  out = nullptr;
  auto s = std::make_unique<T>();
  T* raw = s.get();
  Status st = DBAllocNewFilePacket(handle, kind, std::move(s));
  if (st == code::kOk) out = raw;
  return st;
}

// Frees a slot: destroys its structure (whose destructor releases its buffers) and marks it free.
// Does not close the OS handle: the kind's close does that first.
void free_packet(FileHandle handle);

// The slot of a handle of the current task, or null when out of range.
FilePacket* packet(FileHandle handle);

// The resolver contract of every kind: loads the task, checks that `handle` holds `kind`
// (-213 otherwise, logged under `module`), reopens the file when it was queue-closed
// (DBReOpenFile), and returns its structure.
Status resolve(const char* module, FileHandle handle, std::uint8_t kind, FileStruct*& out);

template <class T>
Status resolve(const char* module, FileHandle handle, std::uint8_t kind, T*& out) {
  FileStruct* s = nullptr;
  out = nullptr;
  Status st = resolve(module, handle, kind, s);
  if (st >= 0) out = static_cast<T*>(s);
  return st;
}

// Like resolve, but without reopening a queue-closed file (for the kinds' queue-close and close).
Status resolve_no_reopen(const char* module, FileHandle handle, std::uint8_t kind, FileStruct*& out);

// DBReOpenFile for one slot: nothing when the slot is not queue-closed.
Status DBReOpenFile(FileHandle handle);

// ---- the DBos family -----------------------------------------------------------------------

// DBosCreateFile: creates or truncates, read-write, held exclusively. -214 for an empty path or one
// longer than the 128-byte open record.
Status DBosCreateFile(int& os_handle, const char* path);

// DBosOpenFile: opens `path` for slot `slot` with the open options (0x100 read-only, 0x400 shared),
// sets mode bits 0 and 2, stores the absolute path in the slot and clears closedByQueue.
Status DBosOpenFile(int& os_handle, const char* path, std::uint16_t options, std::uint8_t& mode,
                    FileHandle slot);

Status DBosCloseFile(int os_handle);
Status DBosEndOfFile(int os_handle, std::uint8_t& flag);
// Deleting a missing file gives the warning 204 without a log line.
Status DBosDeleteFile(const char* path);
// 1 when the file can be opened for reading in deny-none mode; sets no error code.
bool DBIsFileThere(const char* path);
Status DBosFlushFile(int os_handle);
Status DBosFileLength(int os_handle, std::uint32_t& length);

// Reads at the current position. A short read gives -202 without a log line; the count read is
// kept as the last read length.
Status DBosReadData(int os_handle, void* buffer, std::uint32_t count);
// Writes at the current position. A short write gives -201 without a log line. A count of 0 sets
// the file's length to the current position. `commit` flushes to disk after a good write.
Status DBosWriteData(int os_handle, const void* buffer, std::uint32_t count, bool commit);

// Positioned forms (no seek), used by the caches. Same results as read/write.
Status os_read_at(int os_handle, std::uint32_t offset, void* buffer, std::uint32_t count);
Status os_write_at(int os_handle, std::uint32_t offset, const void* buffer, std::uint32_t count,
                   bool commit);

Status DBosRenameFile(const char* new_path, const char* old_path);
// Renames a work file over the file it replaces, in one step (no moment without the name).
Status os_replace_file(const char* new_path, const char* old_path);
Status DBosSetFilePosition(int os_handle, std::uint32_t position);
Status DBosGetFilePosition(int os_handle, std::uint32_t& position);
Status DBosSetFileSize(int os_handle, std::uint32_t size);
// Grows the file from `from` to `to` by writing zeros there, then sets its length to `to`. An
// index takes a new page's space this way: a length set alone leaves a hole that the file system
// fills only when the page is first written, and on a full disk that write would fail after the
// tree already names the page.
Status os_grow_file(int os_handle, std::uint32_t from, std::uint32_t to);

// DBosLockData: op 0 lock, 1 unlock; keeps the task's lock table; retries without waiting up to
// the task's retry count (at least once). -260 when the lock table is full; -237 for an unlock of
// a range the lock table does not hold exactly (the system is not asked).
Status DBosLockData(int os_handle, std::uint16_t op, std::uint32_t offset, std::uint32_t length);
// DBosTestLock: 1 when the task's lock table holds exactly this range for this handle.
bool DBosTestLock(int os_handle, std::uint32_t offset, std::uint32_t length);

// Bytes the last DBosReadData/os_read_at actually read.
std::uint32_t last_read_length();

// Creates a work file exclusively (O_CREAT|O_EXCL): the name is prefix + n + suffix for n = first,
// first + 1 ... until one does not exist yet. The name used goes to `name_out`.
Status os_create_unique(int& os_handle, std::string_view prefix, int first, std::string_view suffix,
                        std::string& name_out);

// Gives a work file (open on `os_handle`) the permission bits of the file it will replace, and its
// group where the process may set it, so that other accounts keep their access after the swap.
// A missing original leaves the work file as it is.
Status os_take_mode(int os_handle, const char* original);

// The longest path the open record holds (with its terminator).
constexpr std::size_t kMaxPath = 128;

}  // namespace reclib
