// DBFPCREATETAG: a new tag in an open compound index (a tag of the same name is replaced).
#include <cctype>

#include "fox/olayout.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
constexpr const char kModule[] = "otnew";
}  // namespace

// Directory keys are upper case and padded with blanks, so "ab" and "AB" name the same tag. The
// buffer needs kTagNameMax + 1 bytes, and a longer name is cut.
void directory_name(const char* name, std::uint8_t* out) {
  std::size_t n = ::strnlen(name, kTagNameMax);
  std::memset(out, ' ', kTagNameMax);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(name[i])));
  out[kTagNameMax] = 0;
}

// Returns 0 with the header offset when the name is found, a positive status when it is not, and a
// negative one on failure. The header is meaningful only after 0.
Status find_tag(FoxFile& f, const char* name, std::uint32_t& header) {
  FoxTag& dir = *f.tags[0];
  std::uint8_t key[kTagNameMax + 1];
  directory_name(name, key);
  Status st = DBfpKeySearch(f, dir, key, kTagNameMax, 0, 1);
  std::uint8_t found[kMaxKeyLength + 1];  // tag 0 of a damaged or single index may hold longer keys
  if (st == 0) st = return_current(f, dir, found, header);
  dir.level = -1;
  return st;
}

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

namespace {
Status create_tag(DBFileHandle handle, const char* name, std::uint16_t type_word, char* expression,
                  std::uint16_t key_length) {
  if (!name || !expression) return RL_FAIL(code::kNullPointer);
  // Looking one byte past the limit tells a name that is too long from one that just fits.
  // Stopping at kTagNameMax would let directory_name cut it silently.
  const std::size_t n = ::strnlen(name, kTagNameMax + 1);
  if (n == 0 || n > kTagNameMax) return RL_FAIL(code::kTagName);
  FoxFile* f = nullptr;
  Status st = DBfpLockIndexPkt(kModule, handle, f);
  if (st < 0) return st;
  if (f->read_only()) return RL_FAIL(code::kReadOnly);
  if (!f->compound()) return RL_FAIL(code::kTagName);
  UpdateLock lock(*f);
  if ((st = lock.take()) < 0) return st;
  // The refresh comes after the lock: done earlier, the directory could change again before the
  // search.
  if ((st = refresh_if_stale(*f, *f->tags[0])) < 0) return st;
  std::uint32_t old = 0;
  st = find_tag(*f, name, old);
  if (st < 0) return st;
  // The old tag goes before the new one is made, so a later failure does not bring it back.
  if (st == 0 && (st = delete_tag(*f, name)) < 0) return st;
  std::uint32_t header = 0;
  // Passing the open file and a place for the header offset asks for a tag inside it. A new file,
  // as in build, passes null for both.
  st = DBfpNewTagOrFile(kModule, f->name, static_cast<std::uint16_t>(type_word | create::kCompound), expression,
                        key_length, f, &header);
  if (st < 0) return st;
  // A tag that does not reach the directory gives its header pair and root back.
  auto give_back = [&](Status failed) {
    std::uint8_t root[4];
    // The root is read first, because a free node's first four bytes hold the link to the next
    // free node.
    if (os_read_at(f->os_handle, header, root, 4) < 0) return failed;
    for (std::uint32_t at : {get_le32(root), header + kNodeSize, header})
      if (put_on_free_list(*f, at) < 0) return failed;
    write_free_head(*f);
    // The caller gets the failure that started this, even when giving the nodes back fails as
    // well.
    return failed;
  };
  // The free-list head goes out before the directory key, so that the file never has a directory
  // entry for nodes it still lists as free.
  if ((st = write_free_head(*f)) < 0) return give_back(st);
  std::uint8_t key[kTagNameMax + 1];
  directory_name(name, key);
  st = update_key(kModule, make_tag_handle(handle, 0), key, header, true);
  // A positive status counts as failure too: unless the key went in, no directory entry leads to
  // the new header.
  if (st != 0) return give_back(st < 0 ? st : RL_FAIL(code::kCorrupt));
  // Released by hand rather than left to the end of the scope, so that a failed release reaches
  // the caller.
  st = lock.release();
  return st < 0 ? st : set_code(0);
}
}  // namespace

RECLIB_EXPORT int16_t DBFPCREATETAG(DBFileHandle handle, const char* name, uint16_t type_word, char* expression,
                                    uint16_t key_length) {
  return guarded(kModule, [&]() -> Status { return create_tag(handle, name, type_word, expression, key_length); });
}
