// DBFPPACKMEMO: rewrites an FPT file without unused space, renumbering the memo fields of the
// table's active records in record order.
#include "memo/memo.hpp"
#include "memo/pack.hpp"

namespace reclib {
namespace {
// Supplies the FPT side of packing: the callbacks in PackKind create, open, fill, close and reopen
// files, while pack_memo_file drives them. The memo file must already be open and writable. The
// caller's handle is overwritten with whatever pack_memo_file leaves in it, on failure too.
constexpr const char kModule[] = "wpack";
}  // namespace
}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBFPPACKMEMO(DBFileHandle table, DBFileHandle* memo) {
  return guarded(kModule, [&]() -> Status {
    if (!memo) return RL_FAIL(code::kNullPointer);
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(table, ds);
    if (st < 0) return st;
    FptMemo* m = nullptr;
    st = DBfpLockMemoStruc(*memo, m);
    if (st < 0) return st;
    if (m->read_only()) return RL_FAIL(code::kReadOnly);
    // Name, factor and reopen options are taken as values now, so those callbacks do not need m to
    // stay open.
    const std::string name = m->name;
    // Turns the block size back into a creation factor: below 512 it is the size itself, otherwise
    // the number of 512-byte units, so 64 gives 64 and 1024 gives 2.
    const std::uint16_t factor =
        static_cast<std::uint16_t>(m->block_size < 512 ? m->block_size : m->block_size / 512);
    const std::uint16_t reopen_options = m->shared() ? DB_OPEN_SHARED : 0;
    const FileHandle old_handle = *memo;
    PackKind kind;
    kind.name = [&] { return name; };
    kind.suffix = ".FPT";
    kind.create_work = [&](int fd) { return write_new_fpt(kModule, fd, factor); };
    kind.open_work = [&](const char* path, FileHandle& h) { return fp_open(h, path, 0); };
    // Copies one memo: it is read whole into memory, then written in a single call with the total
    // as the part size, keeping its picture mark. The new block number comes back in fresh.
    kind.copy = [&](FileHandle work, std::uint32_t old, std::uint32_t& fresh) -> Status {
      FptMemo* from = nullptr;
      FptMemo* to = nullptr;
      Status s = DBfpLockMemoStruc(old_handle, from);
      if (s < 0) return s;
      s = DBfpLockMemoStruc(work, to);
      if (s < 0) return s;
      std::vector<char> data;
      bool picture = false;
      s = fp_read_whole(*from, old, data, picture);
      if (s < 0) return s;
      auto size = static_cast<std::uint32_t>(data.size());
      return fp_write(*to, fresh, data.data(), size, size,
                      static_cast<std::uint16_t>(picture ? fpopt::kPicture : 0));
    };
    kind.close = [](FileHandle h) { return fp_close(h); };
    kind.reopen = [&](const char* path, FileHandle& h) { return fp_open(h, path, reopen_options); };
    FileHandle handle = *memo;
    st = pack_memo_file(kModule, table, handle, kind);
    *memo = handle;
    return st;
  });
}
