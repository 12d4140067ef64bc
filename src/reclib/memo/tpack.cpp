// DBXBPACKMEMO: rewrites a DBT file without unused space, renumbering the memo fields of the
// table's active records in record order. Also the record pass and file steps that the FPT pack
// shares.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memo/memo.hpp"
#include "memo/pack.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "tpack";

// The block number a memo field holds: its text read as a decimal number (blank is 0).
std::int64_t field_block(std::span<const std::uint8_t> text) {
  std::string s(text.begin(), text.end());
  return std::strtoll(s.c_str(), nullptr, 10);
}

// Bytes copied per step when the table is copied.
constexpr std::uint32_t kCopyStep = 65536;

// Copies the table's file (flushed before) into the work file open on `fd`, with the renumbered
// memo fields, and commits it.
Status write_table_copy(const char* module, DataStruc& ds, int fd, const std::vector<PackChange>& changes) {
  std::uint32_t length = 0;
  Status st = DBosFileLength(ds.os_handle, length);
  if (st < 0) return st;
  std::vector<std::uint8_t> buf(kCopyStep);
  for (std::uint32_t at = 0; at < length; at += kCopyStep) {
    const std::uint32_t n = std::min(kCopyStep, length - at);
    if ((st = os_read_at(ds.os_handle, at, buf.data(), n)) < 0) return st == code::kRead ? fail(module, __LINE__, st) : st;
    if ((st = os_write_at(fd, at, buf.data(), n, false)) < 0) return st == code::kWrite ? fail(module, __LINE__, st) : st;
  }
  for (const PackChange& c : changes) {
    const std::uint64_t at = ds.record_pos(c.record) + ds.fields[c.field].offset;
    if (at + c.new_text.size() > length) return fail(module, __LINE__, code::kBadData);
    st = os_write_at(fd, static_cast<std::uint32_t>(at), c.new_text.data(), static_cast<std::uint32_t>(c.new_text.size()), false);
    if (st < 0) return st == code::kWrite ? fail(module, __LINE__, st) : st;
  }
  return DBosFlushFile(fd);
}

// After the swap: the table's handle goes to the new file (the pool's reopen by path), its cached
// records are read again, and the host's record buffer gets the new numbers of its record.
Status take_new_table(FileHandle table, DataStruc& ds, const std::vector<PackChange>& changes) {
  DBosCloseFile(ds.os_handle);
  ds.os_handle = -1;
  if (FilePacket* p = packet(table)) p->closed_by_queue = 1;
  Status st = DBReOpenFile(table);
  if (ds.cache) {
    ds.cached = 0;
    ds.cache->count = 0;
  }
  for (const PackChange& c : changes)
    if (c.record == ds.current && ds.record) {
      std::span<std::uint8_t> f = field_bytes(ds, c.field);
      std::memcpy(f.data(), c.new_text.data(), std::min(c.new_text.size(), f.size()));
    }
  return st;
}
}  // namespace

Status pack_records(const char* module, DataStruc& ds, const PackCopy& copy,
                    std::vector<PackChange>& changes) {
  changes.clear();
  std::vector<std::uint16_t> memo_fields;
  for (std::uint16_t i = 0; i < ds.field_count(); ++i)
    if (ds.fields[i].type == ftype::kMemo) memo_fields.push_back(i);
  const std::uint32_t count = ds.record_count();
  std::vector<std::uint8_t> rec(ds.record_length());
  // Pass 1: copy every memo of the active records, collecting the new numbers.
  for (std::uint32_t r = 1; r <= count && !memo_fields.empty(); ++r) {
    Status st = DBGetRecord(ds, rec.data(), r);
    if (st < 0) return st;
    if (rec[0] != ' ') continue;  // deleted (any flag but a space)
    for (std::uint16_t f : memo_fields) {
      const FieldInfo& fi = ds.fields[f];
      std::span<const std::uint8_t> text(rec.data() + fi.offset, fi.width);
      std::int64_t old = field_block(text);
      if (old == 0) continue;
      if (old < 0 || old > 0xFFFFFFFFll) return fail(module, __LINE__, code::kSeek);
      std::uint32_t fresh = 0;
      st = copy(static_cast<std::uint32_t>(old), fresh);
      if (st < 0) return st;
      char buf[32];
      int n = std::snprintf(buf, sizeof buf, "%*lu", static_cast<int>(fi.width), static_cast<unsigned long>(fresh));
      if (n < 0 || static_cast<std::size_t>(n) != fi.width) return fail(module, __LINE__, code::kBadData);
      changes.push_back({r, f, std::string(buf, static_cast<std::size_t>(n))});
    }
  }
  return set_code(0);
}

Status pack_memo_file(const char* module, FileHandle table, FileHandle& memo, const PackKind& kind) {
  DataStruc* ds = nullptr;
  Status st = DBLockDataStruc(table, ds);
  if (st < 0) return st;
  // The renumbered records must be written back.
  if (ds->read_only()) return fail(module, __LINE__, code::kReadOnly);
  const std::string name = kind.name();
  // A shared table is locked as a whole for the pack; the locks go when the pack ends.
  bool locked = false;
  if (ds->shared()) {
    st = DBLockFile(*ds);
    if (st < 0) return st;
    locked = true;
  }
  auto finish = [&](Status result) {
    if (locked) {
      DBUnLockAll(*ds);
      set_code(result);
    }
    return result;
  };
  const std::string backup = replace_extension(name, ".BKT");
  std::string work_name;
  int fd = -1;
  st = os_create_unique(fd, path_directory(name), 0, kind.suffix, work_name);
  if (st < 0) return finish(st);
  // The work file becomes the memo file: it takes the memo file's permission bits and group.
  st = os_take_mode(fd, name.c_str());
  if (st >= 0) st = kind.create_work(fd);
  Status closed = DBosCloseFile(fd);
  if (st >= 0 && closed < 0) st = closed;
  auto drop_work = [&]() {
    Task* t = current_task();
    Status keep = t ? t->error : 0;
    DBosDeleteFile(work_name.c_str());
    set_code(keep);
  };
  if (st < 0) {
    drop_work();
    return finish(st);
  }
  FileHandle work = -1;
  st = kind.open_work(work_name.c_str(), work);
  if (st < 0) {
    drop_work();
    return finish(st);
  }
  auto close_quietly = [&](FileHandle h) {
    Task* t = current_task();
    Status keep = t ? t->error : 0;
    kind.close(h);
    set_code(keep);
  };
  // The memos go into the work memo file and the renumbered table into a work copy of the table;
  // until both are complete the table and memo file are not touched.
  std::vector<PackChange> changes;
  st = pack_records(module, *ds, [&](std::uint32_t old, std::uint32_t& fresh) { return kind.copy(work, old, fresh); },
                    changes);
  std::string table_work;
  auto drop_table_work = [&]() {
    if (table_work.empty()) return;
    Task* t = current_task();
    Status keep = t ? t->error : 0;
    DBosDeleteFile(table_work.c_str());
    set_code(keep);
  };
  if (st >= 0 && !ds->unbuffered()) st = DBFlushFile(*ds, ds->commit != 0);
  if (st >= 0) {
    int tfd = -1;
    st = os_create_unique(tfd, path_directory(ds->name), 0, ".DBF", table_work);
    if (st >= 0) {
      st = os_take_mode(tfd, ds->name);
      if (st >= 0) st = write_table_copy(module, *ds, tfd, changes);
      Status c = DBosCloseFile(tfd);
      if (st >= 0 && c < 0) st = c;
    }
  }
  if (st >= 0) {
    st = DBosDeleteFile(backup.c_str());
    if (st == code::kWarnKeyNotFound) st = set_code(0);
  }
  if (st >= 0) st = kind.close(work);
  if (st < 0) {
    close_quietly(work);
    drop_work();
    drop_table_work();
    return finish(st);
  }
  // From here on the files are swapped: the memo file goes to the backup name and the new one
  // takes its name, then the new table takes the table's name in one step. A crash leaves the old
  // table with the old memo file (under its name or the backup's) or the new table with the new one.
  st = kind.close(memo);
  if (st < 0) {
    drop_work();
    drop_table_work();
    return finish(st);
  }
  auto reopen_old = [&]() {
    Task* t = current_task();
    Status keep = t ? t->error : 0;
    FileHandle h = -1;
    kind.reopen(name.c_str(), h);
    memo = h;
    set_code(keep);
  };
  auto put_back = [&](bool memo_moved) {
    Task* t = current_task();
    Status keep = t ? t->error : 0;
    if (memo_moved) DBosRenameFile(work_name.c_str(), name.c_str());
    DBosRenameFile(name.c_str(), backup.c_str());
    set_code(keep);
  };
  st = DBosRenameFile(backup.c_str(), name.c_str());
  if (st < 0) {
    drop_work();
    drop_table_work();
    reopen_old();
    return finish(st);
  }
  st = DBosRenameFile(name.c_str(), work_name.c_str());
  if (st < 0) {
    put_back(false);
    drop_work();
    drop_table_work();
    reopen_old();
    return finish(st);
  }
  st = os_replace_file(ds->name, table_work.c_str());
  if (st < 0) {
    put_back(true);
    drop_work();
    drop_table_work();
    reopen_old();
    return finish(st);
  }
  // The locks lie on the old table's handle, which goes now.
  if (locked) {
    DBUnLockAll(*ds);
    locked = false;
  }
  st = take_new_table(table, *ds, changes);
  FileHandle fresh = -1;
  Status reopened = kind.reopen(name.c_str(), fresh);
  memo = fresh;
  if (st < 0) return finish(st);
  if (reopened < 0) return finish(reopened);
  return finish(set_code(0));
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBXBPACKMEMO(DBFileHandle table, DBFileHandle* memo) {
  return guarded(kModule, [&]() -> Status {
    if (!memo) return RL_FAIL(code::kNullPointer);
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(table, ds);
    if (st < 0) return st;
    DbtMemo* m = nullptr;
    st = DBxbLockMemoStruc(*memo, m);
    if (st < 0) return st;
    if (m->read_only()) return RL_FAIL(code::kReadOnly);
    const std::string name = m->name;
    const std::uint16_t factor = static_cast<std::uint16_t>(m->block_size / 512);
    const std::uint8_t type = m->memo_type;
    const std::uint16_t reopen_options =
        static_cast<std::uint16_t>(type | (m->shared() ? DB_OPEN_SHARED : 0));
    const FileHandle old_handle = *memo;
    PackKind kind;
    kind.name = [&] { return name; };
    kind.suffix = ".DBT";
    kind.create_work = [&](int fd) { return write_new_dbt(kModule, fd, path_base(name), factor, type); };
    kind.open_work = [&](const char* path, FileHandle& h) { return xb_open(h, path, type); };
    kind.copy = [&](FileHandle work, std::uint32_t old, std::uint32_t& fresh) -> Status {
      DbtMemo* from = nullptr;
      DbtMemo* to = nullptr;
      Status s = DBxbLockMemoStruc(old_handle, from);
      if (s < 0) return s;
      s = DBxbLockMemoStruc(work, to);
      if (s < 0) return s;
      std::vector<char> text;
      s = xb_read(*from, old, text);
      if (s < 0) return s;
      return xb_write(*to, fresh, std::string_view(text.data(), text.size()), 0, false);
    };
    kind.close = [](FileHandle h) { return xb_close(h); };
    kind.reopen = [&](const char* path, FileHandle& h) { return xb_open(h, path, reopen_options); };
    FileHandle handle = *memo;
    st = pack_memo_file(kModule, table, handle, kind);
    *memo = handle;
    return st;
  });
}
