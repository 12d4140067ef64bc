// The FoxPro index family: the state of an open file (pool kind 8) and of its open tags, and the
// routines its modules share. Formats: fox/layout.hpp; the node codec: fox/codec.hpp.
//
// A file is opened once; its first header is open at once as tag 0 (the index itself in a
// single-index file, the tag directory in a compound one), tags 1 to 19 are opened on request.
// Each tag has its own page cache and position; the free list, the length and the lock are the
// file's.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fox/codec.hpp"
#include "fox/layout.hpp"
#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "index/pagecache.hpp"
#include "index/shared.hpp"

namespace reclib::fox {

constexpr std::size_t kNameMax = 80;

// Mode bits of an open file: the engine's, shared by every family.
namespace bits = index::bits;

// Create type word.
namespace create {
constexpr std::uint16_t kUnique = 0x80;
constexpr std::uint16_t kDescending = 0x100;
constexpr std::uint16_t kCompact = 0x400;
constexpr std::uint16_t kCompound = 0x800;
}  // namespace create

// A tag handle: the file's handle in the low 16 bits, the tag number in the high 16.
inline FileHandle tag_file(std::uint32_t tag_handle) { return static_cast<FileHandle>(tag_handle & 0xFFFF); }
inline int tag_number(std::uint32_t tag_handle) { return static_cast<std::int16_t>(tag_handle >> 16); }
inline std::uint32_t make_tag_handle(FileHandle file, int tag) {
  return static_cast<std::uint16_t>(file) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(tag)) << 16);
}

struct DecodedNode;  // olayout.hpp

// One open tag (tag 0 is the file's first header).
struct FoxTag {
  std::uint32_t record_mask = 0;  // all ones for FoxBase; the first leaf's mask for compact tags
  std::uint32_t header_offset = 0;
  // Header copy.
  std::uint32_t root = 0;
  std::uint32_t free_head = 0;
  std::uint32_t end = 0;
  std::uint16_t key_length = 0;
  std::uint8_t options = 0;
  std::uint8_t signature = 0;

  index::PageCache cache{kNodeSize, 1};
  std::vector<index::PathEntry> path;
  std::uint32_t saved_recno = 0;
  std::vector<std::uint8_t> saved_key;  // key length + 1
  bool refind_pending = false;
  std::string expression;
  std::int16_t level = -1;
  std::uint16_t descending = 0;
  ItemForm form;
  char name[kTagNameMax + 1] = {};
  std::uint8_t half = 0;
  std::uint8_t max_items = 0;
  std::uint8_t changed = 0;
  std::uint8_t key_type = '?';
  std::uint8_t pad = 0;
  LeafShape shape;  // of the tag's compact leaves (the first leaf read), for new leaves
  // Nodes decoded by searches and walks, each with the page bytes and pad it came from: reused
  // only while the page still holds exactly those bytes (okfind). Never edited in place.
  struct DecodedView {
    std::array<std::uint8_t, kNodeSize> bytes;
    std::uint8_t pad;
    std::shared_ptr<const DecodedNode> node;
  };
  std::unordered_map<std::uint32_t, DecodedView> decoded;

  bool compact() const { return options >= opt::kCompact; }
  bool unique() const { return options & opt::kUnique; }
  bool directory() const { return options & opt::kDirectory; }
};

// An open FoxPro file (pool kind 8).
struct FoxFile : FileStruct {
  std::uint16_t commit = 0;
  char name[kNameMax] = {};
  std::uint8_t lock_state = 0;
  std::uint32_t free_head = 0;
  std::uint32_t file_length = 0;
  std::array<std::unique_ptr<FoxTag>, kMaxTags> tags;
  std::uint8_t changed = 0;
  std::uint8_t options = 0;  // of the first header

  bool read_only() const { return mode & bits::kReadOnly; }
  bool write_through() const { return mode & bits::kWriteThrough; }
  bool shared() const { return mode & bits::kShared; }
  bool lock_each() const { return mode & bits::kLockEach; }
  bool shared_write_through() const { return shared() && write_through(); }
  bool compact() const { return options >= opt::kCompact; }
  bool compound() const { return options >= opt::kCompound; }
  index::LockRegion lock_region() const { return {compact() ? kLockCompact : kLockNonCompact, 1}; }
};

// ---- oslock: handle lookup -----------------------------------------------------------------
// The file of a FileHandle (tag 0 current); -213 for a handle that is no open FoxPro index.
Status DBfpLockIndexPkt(const char* module, FileHandle handle, FoxFile*& file);
// The file and tag of a TagHandle; -248 when the tag number names no open tag.
Status DBfpLockIndexStruc(const char* module, std::uint32_t tag_handle, FoxFile*& file, FoxTag*& tag);

// ---- opget / opput: nodes ------------------------------------------------------------------
// A node offset is valid when it is at least 512, a multiple of 512 and inside the file (-204).
bool valid_node(const FoxFile& f, std::uint32_t offset);
Status DBfpReadPage(FoxFile& f, FoxTag& t, std::uint32_t offset, std::uint8_t*& page);
Status DBfpWritePage(FoxFile& f, FoxTag& t, std::uint32_t offset);
// Before a node of the free list is handed out again: another tag's cache may hold it (freed there,
// its link not yet written in delayed mode, or an older copy). A changed copy goes out first, then
// every copy but `keep`'s is dropped, so that the file holds the node's one true image.
Status claim_node(FoxFile& f, const FoxTag* keep, std::uint32_t offset);
// A new node: from the free list, else at the end of the file; loaded, changed and zeroed.
Status allocate_node(FoxFile& f, FoxTag& t, std::uint32_t& offset, std::uint8_t*& page);
// Puts one node on the free list (through the tag's cache).
Status free_node(FoxFile& f, FoxTag& t, std::uint32_t offset);
// Decodes a node of the tag: leaf keys, or interior items and their children.
Status decode_node(const FoxTag& t, const std::uint8_t* page, NodeKeys& keys, std::vector<std::uint32_t>* children);

// ---- olock, othget, otflush ----------------------------------------------------------------
Status DBfpLockIndex(FoxFile& f);
Status DBfpUnLockIndex(FoxFile& f);
// Re-reads the tag's root, free-list head and end value (the tag directory and a FoxBase index
// also give the file its free-list head, a FoxBase index its length).
Status DBfpGetIndexHeader(FoxFile& f, FoxTag& t);
Status DBfpFlushIndex(FoxFile& f, FoxTag& t);
// Every tag's changed pages and header fields.
Status flush_all(FoxFile& f);
// Empties a tag's cache because another program may have changed its nodes; a current position is
// kept by key and record number, to be found again by the next relative move.
void forget_pages(FoxFile& f, FoxTag& t);

// ---- icreate, oopen --------------------------------------------------------------------------
// Writes a new single index or compound file (`into` null), or a new tag at the end of an open
// compound file, whose header offset is returned.
Status DBfpNewTagOrFile(const char* module, const char* file_name, std::uint16_t type_word, char* expression,
                        std::uint16_t key_length, FoxFile* into, std::uint32_t* header_offset);
Status open_file(FileHandle& handle, const char* file_name, std::uint16_t mode_word);
// Opens the tag whose header is at `header_offset` into tag-table entry `number`.
Status open_tag(FoxFile& f, std::uint32_t header_offset, const char* name, int number);
Status close_tag(FoxFile& f, int number);
// Opens the tag of that name (found in the directory) in the first free entry.
Status open_named_tag(FoxFile& f, const char* name, int& number);
// Opens the n-th tag in name order as tag n (nothing when it is open).
Status open_tag_number(FoxFile& f, int n);
Status close_file(FileHandle handle);

// ---- okfind and the walks -----------------------------------------------------------------
// Forms a caller's key (key length bytes): a `C` tag's text up to its first NUL, blank-padded;
// other types taken as they are. Returns the compare length of a search (the text length for
// `C`, else the key length).
std::size_t form_key(const FoxTag& t, const void* key, std::uint8_t* out);
// mode 1 key (over `len` bytes), mode 2 key and record number.
Status DBfpKeySearch(FoxFile& f, FoxTag& t, const std::uint8_t* key, std::size_t len, std::uint32_t recno, int mode);
Status DBfpGoFirstKey(FoxFile& f, FoxTag& t);
Status DBfpGoLastKey(FoxFile& f, FoxTag& t);
Status DBfpGoNextKey(FoxFile& f, FoxTag& t);
Status DBfpGoPreviousKey(FoxFile& f, FoxTag& t);
// The key (with a NUL for a blank-padded tag) and record number at the position; 204 for none.
Status return_current(FoxFile& f, FoxTag& t, void* key_out, std::uint32_t& recno);
// The frame of every navigation export: the lookup, a stale header read again, the operation,
// the position kept by key in shared write-through mode, the cache emptied there.
template <class Op>
Status navigate(const char* module, std::uint32_t tag_handle, Op op);
// A relative move from the position kept by key between calls (shared write-through mode).
Status step_from_saved(FoxFile& f, FoxTag& t, bool forward);
bool position_saved(const FoxFile& f, const FoxTag& t);
Status refresh_if_stale(FoxFile& f, FoxTag& t);
void save_position(FoxFile& f, FoxTag& t, const void* key, std::uint32_t recno);
void clear_between_calls(FoxFile& f, FoxTag& t);

// ---- okadd, okdel ----------------------------------------------------------------------------
// Adds (or deletes) one key of a tag: the lookup, the lock of one update, the engine's update.
Status update_key(const char* module, std::uint32_t tag_handle, const void* key, std::uint32_t record, bool adding);
// The whole-file lock one update takes for itself in lock-around-each-update mode.
class UpdateLock : public index::UpdateLock<FoxFile> {
 public:
  explicit UpdateLock(FoxFile& f) : index::UpdateLock<FoxFile>(f, f.lock_each(), DBfpLockIndex, DBfpUnLockIndex) {}
};
// The header offset of the named tag from the directory: 0 found, else 204/203/202 or an error.
Status find_tag(FoxFile& f, const char* name, std::uint32_t& header);
// A directory key: the name upper-cased and blank-padded to 10 (and a NUL).
void directory_name(const char* name, std::uint8_t* out);
// Puts a whole node on the file's free list (written at once; the head in the file is the
// caller's: write_free_head).
Status put_on_free_list(FoxFile& f, std::uint32_t at);
Status write_free_head(FoxFile& f);
// Removes a tag that is not open: its directory key, header blocks and nodes.
Status delete_tag(FoxFile& f, const char* name);
// Every node of a tag's tree.
Status tree_nodes(FoxFile& f, FoxTag& t, std::vector<std::uint32_t>& out);
// Rewrites a compact tag with entries wide enough for record numbers up to `greatest`.
Status widen(FoxFile& f, FoxTag& t, std::uint32_t greatest);

// ---- okmake, otindex ---------------------------------------------------------------------
// The key of the table's current record: a block for mem_free holding the key and a NUL.
Status make_key(FileHandle table, const FoxTag& t, void*& key, std::uint16_t& length);
// Bytes of the build's sort buffer (a setting, not state: tests lower it to force merging).
std::size_t& fox_sort_buffer_bytes();

// ---- oktype --------------------------------------------------------------------------------
// Sets a tag's key type and pad character (-222 for another letter, the tag unchanged).
Status set_key_type(const char* module, FoxTag& t, std::uint16_t letter);

// Removes blanks in place.
void remove_blanks(char* s);

template <class Op>
Status navigate(const char* module, std::uint32_t tag_handle, Op op) {
  FoxFile* f = nullptr;
  FoxTag* t = nullptr;
  Status st = DBfpLockIndexStruc(module, tag_handle, f, t);
  if (st < 0) return st;
  if ((st = refresh_if_stale(*f, *t)) < 0) return st;
  st = op(*f, *t);
  clear_between_calls(*f, *t);
  return st < 0 ? st : set_code(st);
}

}  // namespace reclib::fox
