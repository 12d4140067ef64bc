// DBFPOPENINDEX, DBFPCLOSETAG, DBFPCLOSEINDEX and their DBFB twins; opening a tag from its
// header; the queue-close of the pool.
#include <strings.h>

#include <cctype>

#include "fox/fox.hpp"
#include "index/openmode.hpp"
#include "index/queueclose.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Opens and closes index files and the tags inside them. open_file allocates a packet, opens the
// file and loads tag 0 from the header at offset 0. Other tags are found through tag 0, whose keys
// are tag names and whose record values are header offsets, and go through the same open_tag.
// Closing runs the other way: tags from the highest slot down, then the lock, the OS file and the
// packet. A tag handle joins the file handle to the tag's slot number in f.tags.
constexpr const char kModule[] = "oopen";

Status close_export(FileHandle handle) { return close_file(handle); }
Status queue_close(FileHandle handle);
// The variable exists for its initialiser, which registers the two callbacks for this kind of file
// during static initialisation. queue_close is declared above because its address is needed here.
[[maybe_unused]] const bool registered = register_kind(kind::kFox, {&queue_close, &close_export});

Status read_at(int fd, std::uint32_t at, void* out, std::uint32_t n) {
  Status st = os_read_at(fd, at, out, n);
  return st == code::kRead ? RL_FAIL(st) : st;
}

// The expression: the text up to the first NUL of the bytes read; none, or 220 characters or
// more, is refused. Only the first 220 bytes can hold an acceptable one, so no more are read.
Status read_expression(FoxFile& f, FoxTag& t, std::uint32_t at, std::uint32_t count) {
  char buf[kExprLimit] = {};
  // The cap keeps the read inside buf. With a count of 0 nothing is read, len is 0, and the test
  // below refuses it.
  const std::uint32_t n = std::min<std::uint32_t>(count, kExprLimit);
  if (n > 0) {
    Status st = read_at(f.os_handle, at, buf, n);
    if (st < 0) return st;
  }
  const std::size_t len = ::strnlen(buf, n);
  // strnlen returns n when it meets no NUL, so the text must end inside the bytes read: "NAME"
  // with a count of 5 gives len 4 and passes, with a count of 4 it gives len 4 and fails.
  if (len >= n) return RL_FAIL(code::kBadKeyExpr);
  t.expression.clear();
  // Each blank is dropped and letters are upper-cased, so "last name" is kept as "LASTNAME". The
  // cast to unsigned char keeps toupper defined for bytes above 127.
  for (std::size_t i = 0; i < len; ++i)
    if (buf[i] != ' ') t.expression.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(buf[i]))));
  return 0;
}

Status queue_close(FileHandle handle) {
  FileStruct* s = nullptr;
  Status st = resolve_no_reopen(kModule, handle, kind::kFox, s);
  if (st < 0) return st;
  FoxFile* f = static_cast<FoxFile*>(s);
  // The shared routine does the closing work and gets the fox steps as callbacks: flush all tags,
  // unlock, and forget the pages of each open tag.
  return index::queue_close_index(
      handle, *f, bits::kHeaderStale, [](FoxFile& x) { return flush_all(x); },
      [](FoxFile& x) { return DBfpUnLockIndex(x); },
      [](FoxFile& x) {
        for (auto& t : x.tags)
          if (t) forget_pages(x, *t);
      });
}
}  // namespace

// Builds the tag in a local pointer and moves it into its slot as the last step, so a failure
// leaves the slot as it was. f.file_length may already have been updated by then.
Status open_tag(FoxFile& f, std::uint32_t header_offset, const char* name, int number) {
  auto& slot = f.tags[static_cast<std::size_t>(number)];
  auto t = std::make_unique<FoxTag>();
  t->header_offset = header_offset;
  std::uint8_t h[16];
  Status st = read_at(f.os_handle, header_offset, h, sizeof h);
  if (st < 0) return st;
  t->root = get_le32(h + hdr::kRoot);
  t->free_head = get_le32(h + hdr::kFreeHead);
  t->end = get_le32(h + hdr::kEnd);
  t->key_length = get_le16(h + hdr::kKeyLength);
  t->options = h[hdr::kOptions];
  t->signature = h[hdr::kSignature];
  // The length after the header: another program grows the file before a header names a new
  // node, so a length taken now covers the root just read. A FoxBase index records its own end,
  // taken from the same read as its root.
  if (f.compact()) {
    st = DBosFileLength(f.os_handle, f.file_length);
    if (st < 0) return st;
  } else if (header_offset == 0) {
    f.file_length = t->end;
  }
  // Checked before the length is used to work out the item form and to size saved_key.
  if (t->key_length < 1 || t->key_length > kMaxKeyLength) return RL_FAIL(code::kKeyLength);
  if (t->compact()) {
    // Of these ten bytes, 0-1 hold the descending word, 4-5 the position of the expression and 8-9
    // its length.
    std::uint8_t w[10];
    st = read_at(f.os_handle, header_offset + hdr::kDescending, w, sizeof w);
    if (st < 0) return st;
    t->descending = get_le16(w);
    // The stored position counts from byte 511 of the header, so a position of 1 reads from
    // header_offset + 512.
    st = read_expression(f, *t, header_offset + 511u + get_le16(w + 4), get_le16(w + 8));
  } else {
    // No stored length is used in this form, so the limit itself is the count and the NUL ends the
    // text.
    st = read_expression(f, *t, header_offset + hdr::kExprNonCompact, kExprLimit);
  }
  if (st < 0) return st;
  // The root must lie past the first block, on a node boundary and inside the file. This relies on
  // f.file_length, so it has to follow the length step above.
  if (t->root < kNodeSize || t->root % kNodeSize != 0 || t->root >= f.file_length) return RL_FAIL(code::kRootPage);
  t->form = ItemForm{t->key_length, t->compact()};
  t->max_items = static_cast<std::uint8_t>(t->form.max_items());
  t->half = static_cast<std::uint8_t>(t->max_items / 2);
  t->record_mask = t->compact() ? 0 : 0xFFFFFFFFu;
  // Trailing blanks are trimmed, so a directory key such as "CITY" padded to 10 is kept as the 4
  // characters "CITY".
  if (name) {
    std::size_t n = ::strnlen(name, kTagNameMax);
    while (n > 0 && name[n - 1] == ' ') --n;
    std::memcpy(t->name, name, n);
  }
  t->saved_key.assign(t->key_length + 1u, 0);
  t->path.assign(index::path_levels(t->half, t->half), index::PathEntry{});
  t->level = -1;
  // Write-through files and directory tags ask for 4 buffers, others for 10. A result of 3 or less
  // counts as out of memory, which agrees with the minimum of 4 in the cache size command.
  const std::uint16_t wanted = (f.write_through() || t->directory()) ? 4 : 10;
  if (t->cache.allocate(10, wanted) <= 3) return RL_FAIL(code::kMemory);
  slot = std::move(t);
  return 0;
}

// The caller's handle stays -1 until the last step, so a failed open never hands out a handle.
Status open_file(FileHandle& handle, const char* file_name, std::uint16_t mode_word) {
  set_code(0);
  FoxFile* f = nullptr;
  FileHandle h = -1;
  handle = -1;
  Status st = DBAllocNewFilePacket(h, kind::kFox, f);
  if (st < 0) return st;
  mode_word = index::expand_mode_word(mode_word);
  // Shared exit for failures once the packet exists. It closes the OS file if it was opened, then
  // frees the packet, after which f must not be used. The code is set last, so the one recorded is
  // that of the original failure.
  auto failed = [&](Status c) {
    if (f->os_handle >= 0) DBosCloseFile(f->os_handle);
    f->os_handle = -1;
    free_packet(h);
    return set_code(c);
  };
  st = DBosOpenFile(f->os_handle, file_name, mode_word, f->mode, h);
  if (st < 0) return failed(st);
  index::set_mode_bits(*f, mode_word);
  if (mode_word & DB_OPEN_WRITETHROUGH) f->commit = 1;
  const std::uint8_t low = static_cast<std::uint8_t>(mode_word & 0xFF);
  // Tested after the file has been opened, so a refusal has to go through failed to close it
  // again.
  if (low != 0 && low != 3 && low != 4 && low != 8) return failed(RL_FAIL(code::kBadVersion));
  index::keep_name(f->name, file_name);
  // The first header says which form the file has; opening tag 0 takes the file's length.
  std::uint8_t first[16];
  st = read_at(f->os_handle, 0, first, sizeof first);
  if (st < 0) return failed(st);
  // Must be set before open_tag, which asks f.compact() where to take the file length from.
  f->options = first[hdr::kOptions];
  st = open_tag(*f, 0, "", 0);
  if (st < 0) return failed(st);
  // Only a FoxBase index's recorded end can differ from the length; read after its header.
  std::uint32_t os_length = f->file_length;
  // os_length starts equal to file_length, so a compact file can't reach the warning below. A
  // FoxBase index with a recorded end of 2048 in a file of 2560 bytes does.
  if (!f->compact() && (st = DBosFileLength(f->os_handle, os_length)) < 0) return failed(st);
  FoxTag& t0 = *f->tags[0];
  // The directory holds character keys padded with blanks, the same shape directory_key builds for
  // a search.
  if (f->compound()) {
    t0.key_type = 'C';
    t0.pad = ' ';
  }
  f->free_head = t0.free_head;
  handle = h;
  // This is a warning: the handle has already been handed out and the file stays open.
  if (f->file_length != os_length) return set_code(code::kWarnFileLength);
  return set_code(0);
}

// The slot must be occupied, as it is dereferenced untested. In write-through mode no changes are
// buffered, so the flush is skipped. If the flush fails the tag stays open with its changes.
Status close_tag(FoxFile& f, int number) {
  FoxTag& t = *f.tags[static_cast<std::size_t>(number)];
  if (!f.write_through()) {
    Status st = DBfpFlushIndex(f, t);
    if (st < 0) return st;
  }
  f.tags[static_cast<std::size_t>(number)].reset();
  return 0;
}

// Each step returns at once on failure, leaving the packet allocated and the remaining steps
// undone.
Status close_file(FileHandle handle) {
  FoxFile* f = nullptr;
  Status st = DBfpLockIndexPkt(kModule, handle, f);
  if (st < 0) return st;
  // DBfpFlushIndex takes the lock for itself while lock_state is clear, so taking it here lets one
  // lock cover the flushes of all the tags.
  if (f->changed && f->shared() && !f->lock_state && !f->read_only()) {
    st = DBfpLockIndex(*f);
    if (st < 0) return st;
  }
  // Going down makes tag 0 the last to be flushed, after the others have made their writes. The
  // index is signed so that the loop can end at -1.
  for (int i = static_cast<int>(kMaxTags) - 1; i >= 0; --i) {
    if (!f->tags[static_cast<std::size_t>(i)]) continue;
    st = close_tag(*f, i);
    if (st < 0) return st;
  }
  // Unlocking needs the OS handle, so it comes before the file is closed.
  if (f->lock_state) {
    st = DBfpUnLockIndex(*f);
    if (st < 0) return st;
  }
  st = DBosCloseFile(f->os_handle);
  if (st < 0) return st;
  f->os_handle = -1;
  free_packet(handle);
  return set_code(0);
}

namespace {
bool valid_name_length(const char* name) {
  // Looks one character past the maximum, so a name of 11 gives 11 and is refused instead of being
  // cut to 10.
  std::size_t n = ::strnlen(name, kTagNameMax + 1);
  return n >= 1 && n <= kTagNameMax;
}

// A directory key: the name upper-cased and blank-padded to 10.
void directory_key(const char* name, std::uint8_t* out) {
  // The name "city" becomes "CITY" and six blanks. out must have room for kTagNameMax + 1 bytes,
  // the last being the NUL.
  std::size_t n = ::strnlen(name, kTagNameMax);
  std::memset(out, ' ', kTagNameMax);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(name[i])));
  out[kTagNameMax] = 0;
}

// Starts at 1 because slot 0 belongs to the file's first header. Returns -1 when the table is
// full.
int free_entry(const FoxFile& f) {
  for (std::size_t i = 1; i < kMaxTags; ++i)
    if (!f.tags[i]) return static_cast<int>(i);
  return -1;
}
}  // namespace

// Looks the name up in the directory and loads the tag into the first free slot. number stays -1
// unless the tag opens.
Status open_named_tag(FoxFile& f, const char* name, int& number) {
  number = -1;
  if (!valid_name_length(name)) return RL_FAIL(code::kTagName);
  std::uint8_t key[kTagNameMax + 1];
  directory_key(name, key);
  for (std::size_t i = 1; i < kMaxTags; ++i)
    if (f.tags[i] && ::strncasecmp(f.tags[i]->name, name, kTagNameMax) == 0 &&
        ::strnlen(name, kTagNameMax + 1) == std::strlen(f.tags[i]->name))
      return RL_FAIL(code::kTagInUse);
  const int slot = free_entry(f);
  if (slot < 0) return RL_FAIL(code::kTagTableMax);
  FoxTag& dir = *f.tags[0];
  Status st = refresh_if_stale(f, dir);
  if (st < 0) return st;
  // A status of 0 means the key was found, and return_current then gives the tag's header offset
  // as its record value. A positive status means there is no such name.
  st = DBfpKeySearch(f, dir, key, kTagNameMax, 0, 1);
  std::uint8_t found[kMaxKeyLength + 1];  // tag 0 of a damaged or single index may hold longer keys
  std::uint32_t offset = 0;
  if (st == 0) st = return_current(f, dir, found, offset);
  // The directory's position is dropped before the status is tested, so failed searches leave none
  // behind either.
  clear_between_calls(f, dir);
  dir.level = -1;
  if (st < 0) return st;
  if (st != 0) return RL_FAIL(code::kTagName);
  if ((st = open_tag(f, offset, reinterpret_cast<const char*>(key), slot)) < 0) return st;
  number = slot;
  return 0;
}

// n serves both as the tag's place in directory key order and as its slot. A tag already open
// returns 0 without touching the directory.
Status open_tag_number(FoxFile& f, int n) {
  if (n < 1 || n >= static_cast<int>(kMaxTags)) return RL_FAIL(code::kTagCount);
  if (f.tags[static_cast<std::size_t>(n)]) return 0;
  FoxTag& dir = *f.tags[0];
  Status st = refresh_if_stale(f, dir);
  if (st < 0) return st;
  st = DBfpGoFirstKey(f, dir);
  // For n = 3 this takes the first key and then steps twice. Running out of keys gives a positive
  // status, reported below as kTagCount.
  for (int i = 1; st == 0 && i < n; ++i) st = DBfpGoNextKey(f, dir);
  std::uint8_t name[kMaxKeyLength + 1];  // tag 0 of a damaged or single index may hold longer keys
  std::uint32_t offset = 0;
  if (st == 0) st = return_current(f, dir, name, offset);
  clear_between_calls(f, dir);
  dir.level = -1;
  if (st < 0) return st;
  if (st != 0) return RL_FAIL(code::kTagCount);
  return open_tag(f, offset, reinterpret_cast<const char*>(name), n);
}

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

// The tag handle is first written with number -1 and gets its real slot on success, so a failed
// call leaves no usable slot in it.
RECLIB_EXPORT int16_t DBFPOPENNAMEDTAG(DBTagHandle* tag, DBFileHandle handle, const char* name) {
  return guarded(kModule, [&]() -> Status {
    if (!tag || !name) return RL_FAIL(code::kNullPointer);
    *tag = make_tag_handle(handle, -1);
    FoxFile* f = nullptr;
    Status st = DBfpLockIndexPkt(kModule, handle, f);
    if (st < 0) return st;
    int n = -1;
    st = open_named_tag(*f, name, n);
    if (st < 0) return st;
    *tag = make_tag_handle(handle, n);
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBFPOPENTAG(DBTagHandle* tag, DBFileHandle handle, uint16_t number) {
  return guarded(kModule, [&]() -> Status {
    if (!tag) return RL_FAIL(code::kNullPointer);
    FoxFile* f = nullptr;
    Status st = DBfpLockIndexPkt(kModule, handle, f);
    if (st < 0) return st;
    // Taken before open_tag_number fills the slot. *tag is written when this call opened the tag;
    // for a tag already open the call returns 0 and leaves *tag alone.
    const bool was_open = number < kMaxTags && f->tags[number];
    st = open_tag_number(*f, number);
    if (st < 0) return st;
    if (!was_open) *tag = make_tag_handle(handle, number);
    return set_code(0);
  });
}

namespace {
// The handle is written whatever the outcome: -1 after a failure, the real one after success or a
// file length warning.
Status open_export(DBFileHandle* handle, const char* file_name, uint16_t mode) {
  if (!handle || !file_name) return RL_FAIL(code::kNullPointer);
  FileHandle h = -1;
  Status st = open_file(h, file_name, mode);
  *handle = h;
  return st;
}
}  // namespace

RECLIB_EXPORT int16_t DBFPOPENINDEX(DBFileHandle* handle, const char* file_name, uint16_t mode) {
  return guarded(kModule, [&]() -> Status { return open_export(handle, file_name, mode); });
}

RECLIB_EXPORT int16_t DBFBOPENINDEX(DBFileHandle* handle, const char* file_name, uint16_t mode) {
  return guarded(kModule, [&]() -> Status { return open_export(handle, file_name, mode); });
}

RECLIB_EXPORT int16_t DBFPCLOSETAG(DBTagHandle tag) {
  return guarded(kModule, [&]() -> Status {
    FoxFile* f = nullptr;
    FoxTag* t = nullptr;
    Status st = DBfpLockIndexStruc(kModule, tag, f, t);
    if (st < 0) return st;
    // Tag 0 is the file's first header: it closes with the file.
    if (tag_number(tag) == 0) return RL_FAIL(code::kTagHandle);
    st = close_tag(*f, tag_number(tag));
    return st < 0 ? st : set_code(0);
  });
}

RECLIB_EXPORT int16_t DBFPCLOSEINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status { return close_file(handle); });
}

RECLIB_EXPORT int16_t DBFBCLOSEINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status { return close_file(handle); });
}
