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

// Writes a change's text (old or new) into the record buffer and rewrites the record.
Status rewrite(DataStruc& ds, const PackChange& c, bool old) {
  Status st = DBGetRecord(ds, ds.record, c.record);
  if (st < 0) return st;
  const std::string& t = old ? c.old_text : c.new_text;
  std::span<std::uint8_t> f = field_bytes(ds, c.field);
  std::memcpy(f.data(), t.data(), std::min(t.size(), f.size()));
  return DBUpdateRecord(ds);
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
      changes.push_back({r, f, std::string(text.begin(), text.end()), std::string(buf, static_cast<std::size_t>(n))});
    }
  }
  // Pass 2: write the renumbered records back; undo on failure.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Status st = rewrite(ds, changes[i], false);
    if (st < 0) {
      changes.resize(i);
      pack_undo(ds, changes);
      changes.clear();
      return st;
    }
  }
  // The renumbered records reach the file before the memo file is replaced: a crash after the
  // swap must not find the table still holding the old numbers.
  if (!changes.empty()) {
    Status st = DBFlushFile(ds, ds.commit != 0);
    if (st < 0) {
      pack_undo(ds, changes);
      changes.clear();
      return st;
    }
  }
  return set_code(0);
}

void pack_undo(DataStruc& ds, const std::vector<PackChange>& changes) {
  Task* t = current_task();
  Status keep = t ? t->error : 0;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) rewrite(ds, *it, true);
  set_code(keep);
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
  // The record and memo copy; the memo file and its handle stay as they were on failure.
  std::vector<PackChange> changes;
  st = pack_records(module, *ds, [&](std::uint32_t old, std::uint32_t& fresh) { return kind.copy(work, old, fresh); },
                    changes);
  if (st >= 0) {
    st = DBosDeleteFile(backup.c_str());
    if (st == code::kWarnKeyNotFound) st = set_code(0);
  }
  if (st >= 0) st = kind.close(work);
  if (st < 0) {
    pack_undo(*ds, changes);
    close_quietly(work);
    drop_work();
    return finish(st);
  }
  // From here on the memo file itself is replaced.
  st = kind.close(memo);
  if (st < 0) {
    pack_undo(*ds, changes);
    drop_work();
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
  st = DBosRenameFile(backup.c_str(), name.c_str());
  if (st < 0) {
    pack_undo(*ds, changes);
    drop_work();
    reopen_old();
    return finish(st);
  }
  st = DBosRenameFile(name.c_str(), work_name.c_str());
  if (st < 0) {
    Task* t = current_task();
    Status keep = t ? t->error : st;
    DBosRenameFile(name.c_str(), backup.c_str());
    pack_undo(*ds, changes);
    drop_work();
    reopen_old();
    return finish(set_code(keep));
  }
  FileHandle fresh = -1;
  st = kind.reopen(name.c_str(), fresh);
  memo = fresh;
  if (st < 0) return finish(st);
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
