// The dBASE IV multiple-index family (MDX): the open file's state with its tags, and the internal
// routines shared by the family's modules. The page cache and descent path come from index/.
//
// Layout reminder: 512-byte blocks; block 0 the file header, blocks 1 to 3 the tag table of 48
// entries of 32 bytes (entry 0 heads the list). A page is b consecutive blocks (b = 1 to 32),
// named by its first block. A tag header and every node take one page. Node: 16-bit key count n,
// 6 bytes, then items of (32-bit number, key) from offset 8; item n's number is 0 in a leaf and
// the rightmost child in an interior node. A freed page holds the next free page at bytes 4-7.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "index/pagecache.hpp"
#include "index/shared.hpp"
#include "reclib/mdx.h"

namespace reclib::mdx {

constexpr std::uint32_t kBlock = 512;
constexpr std::uint32_t kFirstPageBlock = 4;  // blocks 0 to 3: header and tag table
constexpr int kEntries = 48;                  // tag table entries, entry 0 the head
constexpr int kMaxTags = kEntries - 1;
constexpr std::uint32_t kEntryLength = 32;
constexpr std::uint32_t kTableOffset = 512;
constexpr std::uint32_t kTableBytes = kEntries * kEntryLength;  // 1536
constexpr std::size_t kHeaderCopy = 48;       // bytes of the file header the library keeps
constexpr std::size_t kTagHeaderRead = 248;   // bytes of a tag header read at open
constexpr std::size_t kExprMax = 220;
constexpr std::size_t kNameMax = 80;          // file name field, with its terminator
constexpr std::size_t kTagNameField = 11;     // tag name in an entry, with its terminator
constexpr std::uint32_t kLockOffset = 0;      // the whole-file lock: header bytes 0 to 47
constexpr std::uint32_t kLockLength = 48;
constexpr std::uint8_t kVersion = 2;

// Mode bits of an open file: the engine's, shared by every family.
namespace bits = index::bits;

// File header offsets.
namespace hdr {
constexpr std::size_t kVersion = 0;
constexpr std::size_t kCreated = 1;
constexpr std::size_t kName = 4;
constexpr std::size_t kNameBytes = 16;
constexpr std::size_t kBlocks = 20;
constexpr std::size_t kPageBytes = 22;
constexpr std::size_t kProduction = 24;
constexpr std::size_t kMaxEntries = 25;
constexpr std::size_t kEntryLength = 26;
constexpr std::size_t kTagCount = 28;
constexpr std::size_t kNextFree = 32;
constexpr std::size_t kFreeHead = 36;
constexpr std::size_t kFreeCount = 40;
constexpr std::size_t kUpdated = 44;
}  // namespace hdr

// Tag table entry offsets.
namespace entry {
constexpr std::size_t kHeaderBlock = 0;
constexpr std::size_t kName = 4;
constexpr std::size_t kForward = 17;
constexpr std::size_t kBackward = 18;
constexpr std::size_t kMarker = 19;  // 2 in every entry written
constexpr std::size_t kType = 20;
}  // namespace entry

// Tag header offsets.
namespace thdr {
constexpr std::size_t kRoot = 0;
constexpr std::size_t kFormat = 8;
constexpr std::size_t kType = 9;
constexpr std::size_t kKeyLength = 12;
constexpr std::size_t kMaxKeys = 14;
constexpr std::size_t kSecondary = 16;
constexpr std::size_t kItemLength = 18;
constexpr std::size_t kExpr = 24;
}  // namespace thdr

// Key format bits of a tag header.
namespace fmt {
constexpr std::uint8_t kDescending = 0x08;
constexpr std::uint8_t kPlain = 0x10;  // none of RIGHT( LEFT( DTOC( in the expression
constexpr std::uint8_t kUnique = 0x40;
constexpr std::uint8_t kKnown = kDescending | kPlain | kUnique;
}  // namespace fmt

// Node layout.
constexpr std::size_t kNodeItems = 8;  // first item
inline std::uint32_t item_length_for(std::uint32_t key_length) { return ((key_length + 3) & ~3u) + 4; }

// One tag of an open file: what the tag table says of it, and while open its tree state.
struct MdxTag {
  std::uint32_t header_block = 0;
  std::uint32_t root = 0;
  std::unique_ptr<index::PageCache> cache;  // while open
  std::vector<index::PathEntry> path;
  std::vector<std::uint16_t> item_offsets;  // 8 + i x item length, i = 0 .. max keys
  std::string expression;                   // upper case, no blanks
  std::uint32_t saved_recno = 0;
  std::vector<std::uint8_t> saved_key;      // key length + 1 (shared write-through mode)
  bool refind_pending = false;
  std::uint16_t key_length = 0;
  std::uint16_t max_keys = 0;
  std::uint16_t secondary = 0;
  std::uint16_t item_length = 0;
  std::uint16_t half = 0;
  std::uint16_t other = 0;
  std::int16_t level = -1;
  char name[kTagNameField] = {};
  std::uint8_t format = 0;
  std::uint8_t forward = 0;
  std::uint8_t backward = 0;
  char type = 0;
  bool open = false;
  std::uint8_t changed = 0;

  bool unique() const { return format & fmt::kUnique; }
  bool descending() const { return format & fmt::kDescending; }
};

// An open MDX file (pool kind 5).
struct MdxFile : FileStruct {
  std::uint16_t commit = 0;  // always 0: no write of its own is committed
  char name[kNameMax] = {};
  std::uint8_t lock_state = 0;
  std::array<MdxTag, kEntries> tags;
  std::uint8_t header[kHeaderCopy] = {};
  // The tag table as read: the bytes of an entry the library does not write stay as they were.
  std::uint8_t table[kTableBytes] = {};
  std::uint8_t changed = 0;  // header changed

  std::uint16_t tag_count() const { return get_le16(header + hdr::kTagCount); }
  void set_tag_count(std::uint16_t n) { put_le16(header + hdr::kTagCount, n); }
  std::uint16_t blocks_per_page() const { return get_le16(header + hdr::kBlocks); }
  std::uint32_t page_bytes() const { return std::uint32_t{blocks_per_page()} * kBlock; }
  std::uint32_t next_free() const { return get_le32(header + hdr::kNextFree); }
  void set_next_free(std::uint32_t b) { put_le32(header + hdr::kNextFree, b); }
  std::uint32_t free_head() const { return get_le32(header + hdr::kFreeHead); }
  void set_free_head(std::uint32_t b) { put_le32(header + hdr::kFreeHead, b); }
  std::uint32_t free_count() const { return get_le32(header + hdr::kFreeCount); }
  void set_free_count(std::uint32_t n) { put_le32(header + hdr::kFreeCount, n); }
  bool read_only() const { return mode & bits::kReadOnly; }
  bool write_through() const { return mode & bits::kWriteThrough; }
  bool shared() const { return mode & bits::kShared; }
  bool lock_each() const { return mode & bits::kLockEach; }
  bool shared_write_through() const { return shared() && write_through(); }
  // A page address fit to read: after the header and tag table, before the next free block.
  bool valid_page(std::uint32_t block) const { return block >= kFirstPageBlock && block < next_free(); }
};

// The current file of the family, made current by the handle lookup of every export.
extern MdxFile* DBd4i;

// ---- mslock: handle lookups ------------------------------------------------------------------
// A file handle of an open MDX file.
Status DBd4LockIndexPkt(const char* module, FileHandle handle, MdxFile*& out);
// A tag handle: the file, then a tag number 1 to 47 (-248 otherwise).
Status DBd4LockIndexStruc(const char* module, std::int32_t tag_handle, MdxFile*& file, int& tag_no);
// As DBd4LockIndexStruc, and the tag must be open (-248 otherwise: a closed tag has no tree state).
Status lock_open_tag(const char* module, std::int32_t tag_handle, MdxFile*& file, MdxTag*& tag);

// ---- mpget / mpput: tag table, pages, blocks -------------------------------------------------
// Header bytes 0 to 47 and the tag table into the file's state (tag states 0 to the tag count).
Status DBd4ReadTagTable(MdxFile& f);
// Reads the tag table again into the entries of the closed tags 0 to the tag count: another
// program may have replaced, deleted or created tags, with or without changing the tag count.
// An open tag keeps the state it works with.
Status read_entries(MdxFile& f);
// Rebuilds the tag table from tag states 0 to the tag count and writes it.
Status write_tag_table(MdxFile& f);
// Writes header bytes `from` to `to` - 1 of the header copy.
Status write_header_bytes(MdxFile& f, std::size_t from, std::size_t to);
// Gives every tag 1 to the tag count its links in table order (a chain from the head entry).
void relink(MdxFile& f);
Status DBd4ReadPage(MdxFile& f, MdxTag& t, std::uint32_t block, std::uint8_t*& page);
Status DBd4WritePage(MdxFile& f, MdxTag& t, std::uint32_t block);
void DBd4LockPage(MdxTag& t, int slot);
void DBd4ClearPageBuffer(MdxFile& f, MdxTag& t);
// Block allocation: the free list first, else the next free block (advanced by a page).
Status allocate_block(MdxFile& f, std::uint32_t& block);
// Puts a page at the head of the free list. `first4` are its bytes 0-3 as they stay in the file.
// The link goes to the file at once, so that any tag that later takes the page reads it; the
// list's head and count too when `header_now`, else at the next header write.
Status free_block(MdxFile& f, std::uint32_t block, const std::uint8_t* first4, bool header_now);
// Frees a tag's header page and every page of its tree (tag deletion and replacement), each
// page's link and the list's head and count written at once.
Status free_tag_pages(MdxFile& f, std::uint32_t header_block);

// ---- mtnew, mterase -------------------------------------------------------------------------
// DBD4CREATETAG's work. `entered` tells that the table names the new tag (a replacement whose
// freeing of the old tag's pages failed then reports the failure over a new tag in place).
Status create_tag(FileHandle handle, const char* name, std::uint16_t key_type, char* expression,
                  std::uint16_t key_length, bool& entered);
// Takes tag k out of the tag table (the last tag takes its number) and writes the table and the
// tag count; its pages are the caller's.
Status remove_entry(MdxFile& f, int k);

// ---- mopen: tags -----------------------------------------------------------------------------
// Finds a tag among numbers `first` to the tag count, case ignored; 0 when none.
int find_tag(const MdxFile& f, const char* name, int first);
// Whether every open tag is still listed under its number in the table as last read (-257 when
// not). A change of the table writes every entry from the tag states, which is right only then;
// another program's deletion may have moved an open tag's entry or lowered the tag count below
// it, and the table then stays as it is until such tags are closed.
Status open_tags_in_place(const MdxFile& f, const char* module);
// Frees a tag's tree state and marks it closed (after its flush).
void release_tag(MdxTag& t);
Status close_tag(MdxFile& f, MdxTag& t);
Status DBd4CloseWinIndex(FileHandle handle);

// ---- mtinfo ---------------------------------------------------------------------------------
// Reads the first 248 bytes of a tag's header (h has one byte more, a terminator for the expression).
using TagHeaderBytes = std::array<std::uint8_t, kTagHeaderRead + 1>;
Status read_tag_header(MdxFile& f, const MdxTag& t, TagHeaderBytes& h);
// The information record of tag n: from its state when open, else from its tag header.
Status fill_tag_info(MdxFile& f, int n, TagInfo& info);

// ---- mtflush, mthget, mlock -----------------------------------------------------------------
Status DBd4FlushTag(MdxFile& f, MdxTag& t);
// Writes header bytes 0 to 47 when they changed (flush and close).
Status write_header_if_changed(MdxFile& f);
// Anything of this handle not yet in the file: the header or any open tag's pages and root.
bool pending(const MdxFile& f);
// Writes all of it: every changed open tag, then the header.
Status flush_all(MdxFile& f);
Status DBd4GetIndexHeader(MdxFile& f, MdxTag* current);
Status DBd4LockIndex(MdxFile& f);
Status DBd4UnLockIndex(MdxFile& f);
// Empties a tag's cache (another program may have changed its pages), keeping a position by key.
void forget_pages(MdxTag& t);

// ---- mknum: the decimal numeric key ----------------------------------------------------------
constexpr std::size_t kNumericKey = 12;
// Builds the key from decimal text (DBd4DoubleToKey).
void text_to_key(std::uint8_t* key, const char* text);
void double_to_key(std::uint8_t* key, double value);
double key_to_double(const std::uint8_t* key);
// Orders two numeric keys: negative, 0 or positive. Every key whose digits are all zero is zero.
int compare_numeric(const std::uint8_t* a, const std::uint8_t* b);
// The library's key of zero (that of DBD4DOUBLETOKEY(0)), and whether a key is zero in any form.
void zero_key(std::uint8_t* key);
bool is_zero_key(const std::uint8_t* key);

// ---- mkmake, mtindex ------------------------------------------------------------------------
// The key of the table's current record through the evaluator: a block for mem_free; its type
// ('C', 'D' or 'N', an F result counting as N) and length when asked.
Status make_key(FileHandle table, const MdxTag& t, void*& key, char* type, std::uint16_t* length);
// Bytes of the build's sort buffer (one run); only tests change it, to merge many runs.
std::size_t& build_sort_buffer_bytes();

// Splits a tag handle.
inline FileHandle file_of(std::int32_t tag_handle) {
  return static_cast<FileHandle>(static_cast<std::uint32_t>(tag_handle) & 0xFFFFu);
}
inline int tag_of(std::int32_t tag_handle) { return static_cast<int>(static_cast<std::uint32_t>(tag_handle) >> 16); }

}  // namespace reclib::mdx
