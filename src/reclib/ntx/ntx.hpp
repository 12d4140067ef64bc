// The Clipper index family (NTX): the open index's state and the routines shared by the family's
// modules. The page cache, descent path and PageContext come from index/.
//
// Layout reminder: 1024-byte pages addressed by file offset; page 0 is the header. A tree page
// starts with its key count n (read and updated as a byte), then an item-offset table of max + 1
// 16-bit entries naming the item slots in key order, then max + 1 item slots (child offset, record
// number, key). Items 0 to n - 1 are keys; item n carries only the rightmost child. Inserts and
// deletes move table entries, never item bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "index/pagecache.hpp"
#include "index/shared.hpp"

namespace reclib::ntx {

constexpr std::uint32_t kPageSize = 1024;
constexpr std::size_t kHeaderCopy = 280;  // bytes of the header kept in memory
constexpr std::size_t kExprField = 256;   // expression field, with its terminator
constexpr std::size_t kNameMax = 80;      // file name field, with its terminator
constexpr std::uint32_t kLockOffset = 1000000000u;  // the whole-index lock: one byte far out
constexpr std::uint32_t kLockLength = 1;
constexpr std::uint8_t kLockHeld = index::kLockHeld;
constexpr std::uint16_t kSignature = 6;

// Mode bits of an open index: the engine's, shared by every family.
namespace bits = index::bits;

// Header field offsets.
namespace hdr {
constexpr std::size_t kSignature = 0;
constexpr std::size_t kVersion = 2;
constexpr std::size_t kRoot = 4;
constexpr std::size_t kFreeHead = 8;
constexpr std::size_t kItemSize = 12;
constexpr std::size_t kKeyLength = 14;
constexpr std::size_t kDecimals = 16;
constexpr std::size_t kMaxItems = 18;
constexpr std::size_t kHalf = 20;
constexpr std::size_t kExpr = 22;
constexpr std::size_t kUnique = 278;
}  // namespace hdr

// Maximum items per page for a key length: (1020 / (key length + 10)) - 1, lowest bit cleared.
constexpr std::uint16_t max_items_for(std::uint32_t key_length) {
  return static_cast<std::uint16_t>(((1020u / (key_length + 10u)) - 1u) & ~1u);
}

// An open NTX index (pool kind 7).
struct NtxIndex : FileStruct {
  std::uint16_t commit = 0;
  char name[kNameMax] = {};
  std::uint8_t lock_state = 0;
  std::uint32_t file_length = 0;
  std::uint8_t header[kHeaderCopy] = {};
  index::PageCache cache{kPageSize, 1, 2};
  std::vector<index::PathEntry> path;
  std::uint32_t saved_recno = 0;
  std::vector<std::uint8_t> saved_key;  // key length + 1: the position kept by key
  // The cached pages were forgotten while there was a position: it is kept as the saved key and
  // record number and found again before the next relative move.
  bool refind_pending = false;
  std::int16_t level = -1;              // current level, -1 = no current key
  std::uint8_t changed = 0;

  // Decoded from the header copy at open (the fixed part never changes).
  std::uint16_t key_length = 0;
  std::uint16_t item_size = 0;
  std::uint16_t decimals = 0;
  std::uint16_t max_items = 0;
  std::uint16_t half = 0;
  bool unique = false;

  std::uint16_t version() const { return get_le16(header + hdr::kVersion); }
  void set_version(std::uint16_t v) { put_le16(header + hdr::kVersion, v); }
  std::uint32_t root() const { return get_le32(header + hdr::kRoot); }
  void set_root(std::uint32_t p) { put_le32(header + hdr::kRoot, p); }
  std::uint32_t free_head() const { return get_le32(header + hdr::kFreeHead); }
  void set_free_head(std::uint32_t p) { put_le32(header + hdr::kFreeHead, p); }
  bool read_only() const { return mode & bits::kReadOnly; }
  bool write_through() const { return mode & bits::kWriteThrough; }
  bool shared() const { return mode & bits::kShared; }
  bool lock_each() const { return mode & bits::kLockEach; }
  bool shared_write_through() const { return shared() && write_through(); }
  const char* expression() const { return reinterpret_cast<const char*>(header + hdr::kExpr); }
  char* expression() { return reinterpret_cast<char*>(header + hdr::kExpr); }
  std::uint16_t storage_base() const { return static_cast<std::uint16_t>(2 * max_items + 4); }

  // Page access through the item-offset table.
  static int count(const std::uint8_t* page) { return page[0]; }
  static void set_count(std::uint8_t* page, int n) { page[0] = static_cast<std::uint8_t>(n); }
  static std::uint16_t entry(const std::uint8_t* page, int i) { return get_le16(page + 2 + 2 * i); }
  static void set_entry(std::uint8_t* page, int i, std::uint16_t v) { put_le16(page + 2 + 2 * i, v); }
  static std::uint8_t* item(std::uint8_t* page, int i) { return page + entry(page, i); }
  static const std::uint8_t* item(const std::uint8_t* page, int i) { return page + entry(page, i); }
  static std::uint32_t child(const std::uint8_t* page, int i) { return get_le32(item(page, i)); }
  static void set_child(std::uint8_t* page, int i, std::uint32_t c) { put_le32(item(page, i), c); }
  static std::uint32_t recno(const std::uint8_t* page, int i) { return get_le32(item(page, i) + 4); }
  static void set_recno(std::uint8_t* page, int i, std::uint32_t r) { put_le32(item(page, i) + 4, r); }
  static const std::uint8_t* key(const std::uint8_t* page, int i) { return item(page, i) + 8; }
  static std::uint8_t* key(std::uint8_t* page, int i) { return item(page, i) + 8; }
  static bool is_leaf(const std::uint8_t* page) { return child(page, 0) == 0; }

  // Sets a page to empty: count 0, offset table in slot order.
  void init_page(std::uint8_t* page) const;
  // The item that carries only the rightmost child gets record number 0 and a zero key, so that
  // readers listing every item with a record number see keys only.
  void clear_tail(std::uint8_t* page) const;
};

// The current index of the family (library-wide, under the library lock).
extern NtxIndex* DBcli;

// ---- cslock: handle lookup ------------------------------------------------------------------
Status DBclLockIndexStruc(const char* module, FileHandle handle, NtxIndex*& out);

// ---- cpget / cpput: pages -------------------------------------------------------------------
Status DBclReadPage(NtxIndex& x, std::uint32_t offset, std::uint8_t*& page);
// Reads a page and checks its count and offset table (-206 for a damaged page).
Status read_checked(NtxIndex& x, std::uint32_t offset, std::uint8_t*& page);
Status DBclWritePage(NtxIndex& x, std::uint32_t offset);
void DBclLockPage(NtxIndex& x, int slot);
void DBclClearPageBuffer(NtxIndex& x);
Status allocate_page(NtxIndex& x, std::uint32_t& offset, std::uint8_t*& page);
Status free_page(NtxIndex& x, std::uint32_t offset);
// A new root reaches the header: at once in write-through mode, else at the flush.
Status write_root_field(NtxIndex& x);
// After a key add or delete: in write-through mode one more version and the version counter and
// root written at once; otherwise the header goes out at the flush.
Status finish_update(NtxIndex& x);

// ---- cflush, chget, clock -------------------------------------------------------------------
Status DBclFlushIndex(NtxIndex& x);
Status DBclGetIndexHeader(NtxIndex& x);
Status DBclLockIndex(NtxIndex& x);
Status DBclUnLockIndex(NtxIndex& x);
Status refresh_if_stale(NtxIndex& x);
// Empties the cache because another program changed the pages; a current position is kept by
// its key and record number, to be found again by the next relative move.
void forget_pages(NtxIndex& x);
// A new position is being made: nothing is left to re-find.
inline void start_position(NtxIndex& x) {
  x.level = -1;
  x.refind_pending = false;
}
// Whether the next relative move starts by re-finding the saved key and record number.
inline bool position_saved(const NtxIndex& x) {
  return x.shared_write_through() ? x.saved_recno != 0 : x.refind_pending;
}
Status DBclCloseWinIndex(FileHandle handle);
// Takes the whole-index lock for one update in lock-around-each-update mode; releases it when
// it goes out of scope.
class UpdateLock : public index::UpdateLock<NtxIndex> {
 public:
  explicit UpdateLock(NtxIndex& x) : index::UpdateLock<NtxIndex>(x, x.lock_each(), DBclLockIndex, DBclUnLockIndex) {}
};
// The body of the add and delete exports: null check, lookup, the lock of one update, stale
// header, the engine's add (or delete) of the prepared key, the header's upkeep, the end of the
// position.
Status update_export(const char* module, FileHandle handle, const char* key, std::uint32_t record, bool add);

// ---- ccreate ---------------------------------------------------------------------------------
// The checked creation of an empty index (the body of DBCLCREATEINDEX, used by the build too).
Status create_index(const char* module, const char* file_name, std::uint16_t key_type, char* expression,
                    std::uint16_t key_length, std::uint16_t decimals);

// ---- copen -----------------------------------------------------------------------------------
Status open_index(FileHandle& handle, const char* file_name, std::uint16_t mode_word);
Status close_index(FileHandle handle);

// ---- ckfind: keys and the descent search ----------------------------------------------------
// Copies a caller's key into `out` (key length bytes): up to the first NUL, blank-padded. Returns
// the text length cut to the key length.
std::size_t prepare_key(const NtxIndex& x, const void* key, std::uint8_t* out);
// mode 2: key and record number; other modes: the key over its first `compare_length` bytes.
Status DBclKeySearch(NtxIndex& x, const std::uint8_t* key, std::size_t compare_length, std::uint32_t recno,
                     int mode);
// The key (with a NUL) and record number at the current position.
Status return_current(NtxIndex& x, void* key_out, std::uint32_t& recno);

// ---- walks (cktop, ckbot, cknext, ckprev, ckcur) ---------------------------------------------
Status DBclGoFirstKey(NtxIndex& x);
Status DBclGoLastKey(NtxIndex& x);
Status DBclGoNextKey(NtxIndex& x);
Status DBclGoPreviousKey(NtxIndex& x);
// Re-finds the saved position: 0 on it; 204 gone, the position on the greatest entry below it;
// 203 gone and nothing below (the position on the first key) or nothing saved; 202 empty.
Status refind_saved(NtxIndex& x);
// A relative move from the saved position (the common body of next and previous).
Status step_from_saved(NtxIndex& x, bool forward);
// The common end of the navigation exports.
void save_position(NtxIndex& x, const void* key, std::uint32_t recno);
enum class Walk { kFirst, kLast, kNext, kPrevious };
// The body of the walk exports: null checks, lookup, stale header, the move (a relative one from
// the saved position where there is one), the key handed back, the saved position.
Status walk_export(const char* module, FileHandle handle, Walk walk, char* key, std::uint32_t* record);
// The most keys a sound tree of this file could hold: bounds every scan over damaged files.
std::uint64_t key_capacity(const NtxIndex& x);

// ---- ckmake, cknum ---------------------------------------------------------------------------
// The key of the table's current record: a block for mem_free holding the text and a NUL.
Status make_key(FileHandle table, NtxIndex& x, void*& key, std::uint16_t& length);

// ---- cknum ---------------------------------------------------------------------------
// Formats a number as a key of the index ("%0<len>.<dec>lf"); false when it does not fit.
bool format_number(const NtxIndex& x, double value, char* out, std::size_t out_size);
void negative_key_form(char* text);

// ---- cindex ---------------------------------------------------------------------------------
// Bytes of the build's sort buffer (a setting, not state: tests lower it to force merging).
std::size_t& ntx_sort_buffer_bytes();

}  // namespace reclib::ntx
