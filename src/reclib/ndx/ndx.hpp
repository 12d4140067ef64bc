// The dBASE III index family (NDX): the open index's state and the internal routines shared by
// the family's modules. The page cache, descent path and PageContext come from index/.
//
// Layout reminder: 512-byte pages numbered from 0; page 0 is the header; in every other page
// bytes 0-3 hold the key count (only the low byte, a signed 8-bit count, is used), and item i
// (child page, record number, key, padding) starts at 4 + i x item size. A page is a leaf when
// the child of its item 0 (bytes 4 to 7) is 0.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "index/pagecache.hpp"
#include "index/shared.hpp"

namespace reclib::ndx {

constexpr std::uint32_t kPageSize = 512;
constexpr std::size_t kHeaderCopy = 248;  // bytes of the header read at open
constexpr std::size_t kExprMax = 220;     // longest key expression
constexpr std::size_t kNameMax = 80;      // file name field, with its terminator
constexpr std::uint32_t kLockOffset = 0;  // the whole-index lock: the header page
constexpr std::uint32_t kLockLength = 512;
constexpr std::uint8_t kLockHeld = index::kLockHeld;

// Mode bits of an open index: the engine's, shared by every family.
namespace bits = index::bits;

// Header field offsets.
namespace hdr {
constexpr std::size_t kRoot = 0;
constexpr std::size_t kPageCount = 4;
constexpr std::size_t kKeyLength = 12;
constexpr std::size_t kMaxKeys = 14;
constexpr std::size_t kKeyType = 16;
constexpr std::size_t kItemSize = 18;
constexpr std::size_t kUnique = 23;
constexpr std::size_t kExpr = 24;
}  // namespace hdr

// An open NDX index (pool kind 2).
struct NdxIndex : FileStruct {
  std::uint16_t commit = 0;
  char name[kNameMax] = {};
  std::uint8_t lock_state = 0;
  std::uint32_t free_head = 0;  // freed pages of this handle, chained through bytes 4-7
  std::uint8_t header[kHeaderCopy] = {};
  index::PageCache cache{kPageSize, kPageSize};
  std::vector<index::PathEntry> path;
  std::vector<std::uint16_t> item_offsets;  // 4 + i x item size, i = 0 .. max keys
  std::uint32_t saved_recno = 0;
  std::vector<std::uint8_t> saved_key;  // key length + 1: the position kept by key
  // The cached pages were forgotten while there was a position: it is kept as the saved key and
  // record number and found again before the next relative move.
  bool refind_pending = false;
  std::int16_t level = -1;              // current level, -1 = no current key
  std::uint8_t half = 0;                // H = M / 2
  std::uint8_t other = 0;               // O = M - H
  std::uint8_t changed = 0;

  // Decoded from the header copy at open (the fixed part never changes).
  std::uint16_t key_length = 0;
  std::uint16_t max_keys = 0;
  std::uint16_t key_type = 0;
  std::uint16_t item_size = 0;
  bool unique = false;

  std::uint32_t root() const { return get_le32(header + hdr::kRoot); }
  void set_root(std::uint32_t p) { put_le32(header + hdr::kRoot, p); }
  std::uint32_t page_count() const { return get_le32(header + hdr::kPageCount); }
  void set_page_count(std::uint32_t n) { put_le32(header + hdr::kPageCount, n); }
  bool read_only() const { return mode & bits::kReadOnly; }
  bool write_through() const { return mode & bits::kWriteThrough; }
  bool shared() const { return mode & bits::kShared; }
  bool shared_write_through() const { return shared() && write_through(); }
  bool lock_each() const { return mode & bits::kLockEach; }
  bool is_char() const { return key_type == 0; }
  const char* expression() const { return reinterpret_cast<const char*>(header + hdr::kExpr); }

  // Page access.
  std::uint8_t* item(std::uint8_t* page, int i) const { return page + 4 + i * item_size; }
  const std::uint8_t* item(const std::uint8_t* page, int i) const { return page + 4 + i * item_size; }
  static int count(const std::uint8_t* page) { return static_cast<std::int8_t>(page[0]); }
  static void set_count(std::uint8_t* page, int n) { page[0] = static_cast<std::uint8_t>(n); }
  static bool is_leaf(const std::uint8_t* page) { return get_le32(page + 4) == 0; }
  std::uint32_t child(const std::uint8_t* page, int i) const { return get_le32(item(page, i)); }
  void set_child(std::uint8_t* page, int i, std::uint32_t c) const { put_le32(item(page, i), c); }
  std::uint32_t recno(const std::uint8_t* page, int i) const { return get_le32(item(page, i) + 4); }
  const std::uint8_t* key(const std::uint8_t* page, int i) const { return item(page, i) + 8; }
  std::uint8_t* key(std::uint8_t* page, int i) const { return item(page, i) + 8; }
};

// The current index of the family: made current by the handle lookup of every export and used
// until it returns (library-wide, under the library lock).
extern NdxIndex* DBd3i;

// ---- nslock: handle lookup ------------------------------------------------------------------
Status DBd3LockIndexStruc(const char* module, FileHandle handle, NdxIndex*& out);

// ---- npget / npput: pages -------------------------------------------------------------------
// Makes a page resident and current; `page` points at its buffer on success.
Status DBd3ReadPage(NdxIndex& x, std::uint32_t page_no, std::uint8_t*& page);
Status DBd3WritePage(NdxIndex& x, std::uint32_t page_no);
void DBd3LockPage(NdxIndex& x, int slot);
void DBd3ClearPageBuffer(NdxIndex& x);
// Reads a page and checks its key count against the header (-206 for a damaged page).
Status read_checked(NdxIndex& x, std::uint32_t page_no, std::uint8_t*& page);
// Page allocation and freeing (adds and deletes).
Status allocate_page(NdxIndex& x, std::uint32_t& page_no, std::uint8_t*& page);
Status free_page(NdxIndex& x, std::uint32_t page_no);
// Makes a new root page number reach the file: at once in write-through mode, else at the flush.
Status write_root_field(NdxIndex& x);

// ---- nflush, nhget, nlock -------------------------------------------------------------------
Status DBd3FlushIndex(NdxIndex& x);
Status DBd3GetIndexHeader(NdxIndex& x);
Status DBd3LockIndex(NdxIndex& x);
Status DBd3UnLockIndex(NdxIndex& x);
// Refreshes a stale header (navigation exports call it first).
Status refresh_if_stale(NdxIndex& x);
// Empties the cache because another program may have changed the pages; a current position is
// kept by its key and record number, to be found again by the next relative move.
void forget_pages(NdxIndex& x);
// A new position is being made: nothing is left to re-find.
inline void start_position(NdxIndex& x) {
  x.level = -1;
  x.refind_pending = false;
}
Status DBd3CloseWinIndex(FileHandle handle);

// ---- nkfind: keys and the descent search ----------------------------------------------------
int compare_keys(const std::uint8_t* a, const std::uint8_t* b, int type, int len);
// Copies the caller's key into `out` (key length bytes): a character key ends at its NUL or at the
// key length and is padded with blanks; other keys are copied whole.
void prepare_key(const NdxIndex& x, const void* key, std::uint8_t* out, std::size_t* text_length);
Status DBd3KeySearch(NdxIndex& x, std::uint8_t* key, std::uint32_t& recno, int mode);

// ---- walks (nktop, nkbot, nknext, nkprev, nkcur) --------------------------------------------
Status DBd3GoFirstKey(NdxIndex& x, void* key, std::uint32_t& recno);
Status DBd3GoLastKey(NdxIndex& x, void* key, std::uint32_t& recno);
Status DBd3GoNextKey(NdxIndex& x, void* key, std::uint32_t& recno);
Status DBd3GoPreviousKey(NdxIndex& x, void* key, std::uint32_t& recno);
Status DBd3GetCurrentKey(NdxIndex& x, void* key, std::uint32_t& recno);
// Stores a result as the saved position (shared write-through mode).
void save_position(NdxIndex& x, const void* key, std::uint32_t recno);

// ---- nkdate: day numbers of date keys --------------------------------------------------------
double date_key(int year, int month, int day);
bool key_date(double key, int& year, int& month, int& day);
constexpr double kBlankDateKey = 1.0e100;

// ---- nkmake ----------------------------------------------------------------------------------
// The key of the table's current record: a block for mem_free, its type ('C', 'N', 'D') and length.
Status make_key(FileHandle table, NdxIndex& x, void*& key, std::uint16_t& type, std::uint16_t& length);

// ---- nindex ----------------------------------------------------------------------------------
// Bytes of the build's sort buffer (one run). Library-wide and only changed by tests that want
// the merge of many runs on small tables.
std::size_t& sort_buffer_bytes();
// A stored key of key type `type` as bytes that compare as unsigned bytes exactly as the index
// compares keys, and back (the sort items of the builds; MDX date keys are these too).
void to_sortable(int type, const std::uint8_t* key, std::uint8_t* out, int len);
void from_sortable(int type, const std::uint8_t* in, std::uint8_t* key, int len);

// Sets up the tree structures of an opened index from its header (used by open).
Status setup_structures(NdxIndex& x, std::uint16_t buffers);

}  // namespace reclib::ndx
