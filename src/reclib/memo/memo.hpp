// Memo files: the dBASE memo file (DBT, kind 3) in its dBASE III and dBASE IV layouts, and the
// FoxPro memo file (FPT, kind 4). The table keeps only block numbers in its memo fields; these
// files hold the texts.
//
// Modules: t* for DBT (tcreate, topen, thget, tinfo, tlock, trget, trput, tpack), w* for FPT
// (wcreate, wopen, whget, winfo, wlock, wrget, wrinfo, wrput, wpack).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "reclib/memo.h"
#include "tables/table.hpp"

namespace reclib {

// Mode bits of both memo kinds beyond the pool's (read-only 0x01, shared 0x04).
namespace mmode {
constexpr std::uint8_t kWriteThrough = 0x02;  // always set: memo writes go straight to the file
constexpr std::uint8_t kAutoLock = 0x08;      // network mode: each put takes the header lock
constexpr std::uint8_t kStale = 0x20;         // the header copy may be out of date
}  // namespace mmode

constexpr std::uint8_t kHeaderLocked = 4;    // header lock state while this handle holds it
constexpr std::size_t kMemoNameLength = 80;  // the stored file name, with its terminator

// ---- DBT ------------------------------------------------------------------------------------

constexpr std::uint16_t kDbtBlock = 512;
constexpr std::uint32_t kDbtLockOffset = 0;   // the header lock: bytes 0-23
constexpr std::uint32_t kDbtLockLength = 24;
constexpr std::uint32_t kDbt3MaxBlocks = 128;  // the longest dBASE III memo a get reads
constexpr std::uint8_t kMemoEnd = 0x1A;
constexpr std::uint8_t kSoftBreak = 0x8D;

// The layout a table type selects: 3 (dBASE III), 4 (dBASE IV) or 0 (refused, -218).
inline int dbt_layout(unsigned table_type) {
  switch (table_type) {
    case 0: case 1: case 3: case 5: case 6: case 7: return 3;
    case 2: return 4;
    default: return 0;
  }
}

// The state of an open DBT file (MemoStruc).
struct DbtMemo : FileStruct {
  std::uint16_t commit = 0;            // 1: every write committed to disk at once
  char name[kMemoNameLength] = {};     // as given at open
  std::uint8_t lock_state = 0;         // kHeaderLocked while the header lock is held
  std::uint32_t block_count = 0;       // file length / block size, raised by writes
  std::uint8_t header[24] = {};        // the header's first 24 bytes
  std::uint16_t block_size = kDbtBlock;
  std::uint8_t memo_type = 1;          // the table type given at open (0 becomes 1)
  // Read-ahead for a file open read-only and exclusive, which nobody can change while it is open:
  // its length and a window of its bytes from window_at on (trget). Cleared when the file closes.
  std::uint32_t known_length = 0;
  std::uint64_t window_at = 0;
  std::vector<std::uint8_t> window;

  bool read_only() const { return mode & mode::kReadOnly; }
  bool shared() const { return mode & mode::kShared; }
  bool auto_lock() const { return mode & mmode::kAutoLock; }
  bool dbase4() const { return dbt_layout(memo_type) == 4; }
  bool steady() const { return read_only() && !shared(); }
  std::uint32_t next_free() const { return get_le32(header); }
  void set_next_free(std::uint32_t b) { put_le32(header, b); }
};

// Resolver of kind 3 (loads the task, -213 for anything else, reopens after a queue-close).
Status DBxbLockMemoStruc(FileHandle handle, DbtMemo*& out);
// Queue-close: releases the header lock and closes the system handle, keeping the slot.
Status DBxbCloseWinMemo(FileHandle handle);
// Header refresh: next-free field from offset 0, block count from the file length.
Status DBxbGetMemoHeader(DbtMemo& m);
// Header lock and unlock (act whether or not the file is shared; the exports check).
Status DBxbLockMemo(DbtMemo& m);
Status DBxbUnLockMemo(DbtMemo& m);
// The close of DBXBCLOSEMEMO, for DBTERMINATE and the pack.
Status xb_close(FileHandle handle);
// The open of DBXBOPENMEMO.
Status xb_open(FileHandle& handle, const char* path, std::uint16_t options);

// Writes a new, empty DBT file on `fd` (header block and the final 0x1A). `base_name` goes into
// the dBASE IV header. -249 for a factor outside 1-32, -218 for a refused type.
Status write_new_dbt(const char* module, int fd, std::string_view base_name, std::uint16_t factor,
                     unsigned table_type);

// Reads the memo at `block` into `text` (without terminator): the body of DBXBGETMEMORECORD.
Status xb_read(DbtMemo& m, std::uint32_t block, std::vector<char>& text);
// Writes `text` as a new memo (replace false) or over the memo at `block`: the body of
// DBXBPUTMEMORECORD after its checks. `line` is the soft line length (0 = none).
Status xb_write(DbtMemo& m, std::uint32_t& block, std::string_view text, std::uint8_t line,
                bool replace);

// Soft line wrapping of the dBASE III layout: lines of at most `line` characters, each line ended
// by wrapping (except the last) followed by 0x8D 0x0A. Stripping every 0x8D with the byte after it
// gives the text back.
std::string soft_wrap(std::string_view text, unsigned line);
// Removes every 0x8D together with the byte after it.
void strip_soft_breaks(std::vector<char>& text);

// ---- FPT ------------------------------------------------------------------------------------

constexpr std::uint32_t kFptLockOffset = 0x40000000;  // the header lock: 1 byte, far beyond data
constexpr std::uint32_t kFptLockLength = 1;
constexpr std::uint32_t kFptMinBlock = 33;
constexpr std::uint32_t kFptMaxBlock = 16384;

// Options of the FPT calls.
namespace fpopt {
constexpr std::uint16_t kPicture = 0x01;  // put: type 0
constexpr std::uint16_t kPieces = 0x02;   // read or write in pieces
constexpr std::uint16_t kToBuffer = 0x04; // read into the host's buffer
constexpr std::uint16_t kReplace = 0x100; // put: replace the memo at the given block
}  // namespace fpopt

// The number of blocks the FPT header area covers.
inline std::uint32_t fpt_header_blocks(std::uint32_t block_size) {
  return (block_size + 511) / block_size;
}

// The state of an open FPT file (MemoStruc).
struct FptMemo : FileStruct {
  std::uint16_t commit = 0;
  char name[kMemoNameLength] = {};
  std::uint8_t lock_state = 0;
  std::uint32_t next_free = 0;   // header copy, native order
  std::uint32_t block_size = 0;
  // A memo read in pieces: bytes still to read, file position of the next piece, its block.
  struct Piece {
    std::uint32_t remaining = 0;
    std::uint32_t position = 0;
    std::uint32_t block = 0;
  };
  Piece read;
  // A memo written in pieces, with the next-free value it will leave (0: written in place) and
  // whether this call sequence took the header lock (network mode keeps it until the memo is
  // complete, so that no other writer is handed the same blocks in between).
  Piece write;
  std::uint32_t write_next_free = 0;
  bool write_holds_lock = false;
  // The memo in progress was started under the header lock, and that lock has been released since
  // (unlock, queue-close): its blocks may have been handed to another writer, so it cannot go on.
  bool write_under_lock = false;
  bool write_lock_lost = false;

  bool read_only() const { return mode & mode::kReadOnly; }
  bool shared() const { return mode & mode::kShared; }
  bool auto_lock() const { return mode & mmode::kAutoLock; }
};

Status DBfpLockMemoStruc(FileHandle handle, FptMemo*& out);
Status DBfpCloseWinMemo(FileHandle handle);
Status DBfpGetMemoHeader(FptMemo& m);
Status DBfpLockMemo(FptMemo& m);
Status DBfpUnLockMemo(FptMemo& m);
Status fp_close(FileHandle handle);
Status fp_open(FileHandle& handle, const char* path, std::uint16_t options);

// Block size of a create factor: 1-32 -> n x 512, 33-511 -> n; 0 when the factor is refused.
inline std::uint32_t fpt_block_size(std::uint16_t factor) {
  if (factor >= 1 && factor <= 32) return factor * 512u;
  if (factor >= 33 && factor <= 511) return factor;
  return 0;
}
// Writes a new, empty FPT file on `fd`. -249 for a refused factor.
Status write_new_fpt(const char* module, int fd, std::uint16_t factor);

// Checks that `block` names a memo (1 .. next free - 1, else -204; a shared file re-reads its
// next-free field before refusing) and reads its block header. A data length that reaches past
// the end of the file gives -206. Failures are logged under `module`.
Status fp_memo_header(const char* module, FptMemo& m, std::uint32_t block, std::uint32_t& type,
                      std::uint32_t& length);
// Reads the whole memo at `block`: its data and whether it is a picture (type 0).
Status fp_read_whole(FptMemo& m, std::uint32_t block, std::vector<char>& data, bool& picture);
// The body of DBFPPUTMEMORECORD after its checks.
Status fp_write(FptMemo& m, std::uint32_t& block, const void* data, std::uint32_t total,
                std::uint32_t piece, std::uint16_t options);

// ---- shared helpers -----------------------------------------------------------------------

// The open options of both memo kinds: network mode adds write-through and shared, and is
// removed again when read-only is also given.
inline std::uint16_t memo_open_options(std::uint16_t options) {
  if (options & DB_OPEN_NETWORK) {
    options |= DB_OPEN_WRITETHROUGH | DB_OPEN_SHARED;
    if (options & DB_OPEN_READONLY) options &= static_cast<std::uint16_t>(~DB_OPEN_NETWORK);
  }
  return options;
}

// Gives up an open whose slot was taken: the file closed, the slot freed, the handle -1; the code
// stays.
inline Status give_up_open(FileHandle& handle, FileStruct& m, Status code) {
  if (m.os_handle >= 0) {
    DBosCloseFile(m.os_handle);
    m.os_handle = -1;
  }
  free_packet(handle);
  handle = -1;
  return set_code(code);
}

// The start of both kinds' opens: a slot of `kind`, the options, the name checked, the file
// opened, commit and mode bits. A failure after the slot was taken gives it up.
template <class Memo>
Status start_memo_open(const char* module, FileHandle& handle, std::uint8_t kind, const char* path,
                       std::uint16_t& options, Memo*& m) {
  handle = -1;
  if (!path) return fail(module, __LINE__, code::kNullPointer);
  Status st = DBAllocNewFilePacket(handle, kind, m);
  if (st < 0) return st;
  options = memo_open_options(options);
  // The stored name is what a pack rebuilds its file names from: never cut it.
  if (std::strlen(path) >= kMemoNameLength) return give_up_open(handle, *m, fail(module, __LINE__, code::kInvalidFilename));
  st = DBosOpenFile(m->os_handle, path, options, m->mode, handle);
  if (st < 0) return give_up_open(handle, *m, st);
  m->commit = (options & DB_OPEN_WRITETHROUGH) ? 1 : 0;
  m->mode |= mmode::kWriteThrough;
  if ((options & DB_OPEN_NETWORK) && m->shared()) m->mode |= mmode::kAutoLock;
  if (m->shared()) m->mode |= mmode::kStale;
  return 0;
}

// The queue-close of both kinds (`close_handle` releases the header lock and the system handle;
// the slot stays), and the close of their exports (the slot freed too; a close that fails leaves
// the handle valid).
template <class Memo>
Status queue_close_memo(const char* module, FileHandle handle, std::uint8_t kind, Status (*close_handle)(Memo&)) {
  FileStruct* s = nullptr;
  Status st = resolve_no_reopen(module, handle, kind, s);
  if (st < 0) return st;
  if (packet(handle)->closed_by_queue) return set_code(0);
  st = close_handle(*static_cast<Memo*>(s));
  if (st < 0) return st;
  return set_code(0);
}
template <class Memo>
Status close_memo(const char* module, FileHandle handle, std::uint8_t kind, Status (*close_handle)(Memo&)) {
  FileStruct* s = nullptr;
  Status st = resolve_no_reopen(module, handle, kind, s);
  if (st < 0) return st;
  if (!packet(handle)->closed_by_queue) {
    st = close_handle(*static_cast<Memo*>(s));
    if (st < 0) return st;
  }
  free_packet(handle);
  return set_code(0);
}

// The fields both kinds' information records share: the mode byte (0x01 read-only, 0x02 shared,
// 0x04 write-through; the record's other bits kept), the file name and the lock state.
template <class Memo, class Info>
void memo_info(const Memo& m, Info& info) {
  std::uint8_t flags = static_cast<std::uint8_t>(info.flags & ~0x07);
  if (m.read_only()) flags |= 0x01;
  if (m.shared()) flags |= 0x02;
  if (m.mode & mmode::kWriteThrough) flags |= 0x04;
  info.flags = flags;
  std::memset(info.file_name, 0, sizeof info.file_name);
  std::memcpy(info.file_name, m.name, sizeof info.file_name - 1);
  info.lock_state = m.lock_state;
}

// Directory part of a path: everything up to and including the last ':', '\' or '/'.
std::string_view path_directory(std::string_view path);
// Base name without directory and without extension (from the last '.').
std::string_view path_base(std::string_view path);
// The path with its extension replaced by `ext` (or `ext` appended when there is none).
std::string replace_extension(std::string_view path, std::string_view ext);

// Passes on a failure of the file layer, adding this module's log line for the failures the file
// layer reports silently (short reads and writes).
Status pass_on(const char* module, int line, Status st);
#define MEMO_TRY(expr)                                                      \
  do {                                                                      \
    ::reclib::Status memo_st_ = (expr);                                     \
    if (memo_st_ < 0) return ::reclib::pass_on(kModule, __LINE__, memo_st_); \
  } while (0)

// Largest file offset the 32-bit file layer can reach.
constexpr std::uint64_t kMaxOffset = 0xFFFFFFFFull;

// The record pass of both packs: walks the table's active records (every record whose flag is a
// space) and asks `copy` for the new block number of every memo field holding a block number
// other than 0. The table is not changed: the renumbered fields go into a copy of the table
// (`write_table_copy`), which replaces the table together with the memo file.
struct PackChange {
  std::uint32_t record;
  std::uint16_t field;
  std::string new_text;
};
using PackCopy = std::function<Status(std::uint32_t old_block, std::uint32_t& new_block)>;
Status pack_records(const char* module, DataStruc& ds, const PackCopy& copy,
                    std::vector<PackChange>& changes);

}  // namespace reclib
