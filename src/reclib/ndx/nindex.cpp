// DBD3BUILDINDEX: one key per record, sorted in runs spilled to "STKS<n>.TMP", merged, and
// written bottom-up into completely filled leaves.
//
// The tree depends only on the sorted sequence of (key, record number) items, so the run size is
// chosen for speed (a sort buffer of 16 MiB rather than 65,000 bytes): the file written is the
// same. Every run gets at least one item of merge buffer, so
// no table size runs out of merge chunks.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

#include "dates/calendar.hpp"
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"
#include "reclib/tables.h"
#include "tables/table.hpp"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nindex";

// ---- sort items: the key in its sortable form, then the record number big-endian ----------------

// Turns a stored key into bytes that compare as unsigned bytes exactly as the index compares keys.
void to_sortable(int type, const std::uint8_t* key, std::uint8_t* out, int len) {
  if (type == 0) {
    std::memcpy(out, key, static_cast<std::size_t>(len));
    return;
  }
  for (int i = 0; i < len; ++i) out[i] = key[len - 1 - i];  // big-endian
  bool negative = out[0] & 0x80;
  if (type == 1 || type == 2) {
    if (negative) {
      for (int i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
    } else {
      out[0] |= 0x80;
    }
  } else if (type == 4 || type == 6) {
    out[0] ^= 0x80;
  }
}

void from_sortable(int type, const std::uint8_t* in, std::uint8_t* key, int len) {
  if (type == 0) {
    std::memcpy(key, in, static_cast<std::size_t>(len));
    return;
  }
  std::uint8_t be[8];
  std::memcpy(be, in, static_cast<std::size_t>(len));
  if (type == 1 || type == 2) {
    if (be[0] & 0x80) {
      be[0] &= 0x7F;
    } else {
      for (int i = 0; i < len; ++i) be[i] = static_cast<std::uint8_t>(~be[i]);
    }
  } else if (type == 4 || type == 6) {
    be[0] ^= 0x80;
  }
  for (int i = 0; i < len; ++i) key[i] = be[len - 1 - i];
}

// ---- the tree writer (steps 8 to 10) ---------------------------------------------------------------

class TreeWriter {
 public:
  TreeWriter(NdxIndex& x) : x_(x), page_count_(x.page_count()) {
    levels_.push_back(Level{});
    levels_[0].page_no = x.root();  // the empty root of the create is the first leaf
  }

  Status add(const std::uint8_t* key, std::uint32_t recno) {
    Level& leaf = levels_[0];
    if (leaf.count == x_.max_keys) {
      std::vector<std::uint8_t> last(x_.key(leaf.buf.data(), leaf.count - 1),
                                     x_.key(leaf.buf.data(), leaf.count - 1) + x_.key_length);
      Status st = pass_up(1, last.data(), leaf.page_no);
      if (st < 0) return st;
      Level& l0 = levels_[0];
      if ((st = write(l0.page_no, l0.buf.data())) < 0) return st;
      l0.page_no = page_count_++;
      std::fill(l0.buf.begin(), l0.buf.end(), 0);
      l0.count = 0;
    }
    Level& l0 = levels_[0];
    std::uint8_t* item = x_.item(l0.buf.data(), l0.count);
    put_le32(item, 0);
    put_le32(item + 4, recno);
    std::memcpy(item + 8, key, x_.key_length);
    NdxIndex::set_count(l0.buf.data(), ++l0.count);
    return 0;
  }

  Status finish() {
    const std::size_t top = levels_.size() - 1;
    // An interior page left without keys borrows the last subtree of the full page before it.
    for (std::size_t l = top; l-- > 1;) {
      Level& lv = levels_[l];
      if (lv.count != 0) continue;
      Level& parent = levels_[l + 1];
      if (lv.last_full.empty() || parent.count == 0) return RL_FAIL(code::kCorrupt);
      std::uint8_t* p = lv.last_full.data();
      const int m = x_.max_keys;
      std::uint8_t* item0 = x_.item(lv.buf.data(), 0);
      put_le32(item0, x_.child(p, m));
      put_le32(item0 + 4, 0);
      std::memcpy(item0 + 8, x_.key(parent.buf.data(), parent.count - 1), x_.key_length);
      lv.count = 1;
      NdxIndex::set_count(lv.buf.data(), 1);
      put_le32(p, static_cast<std::uint32_t>(m - 1));
      Status st = write(lv.last_full_no, p);
      if (st < 0) return st;
      std::memcpy(x_.key(parent.buf.data(), parent.count - 1), x_.key(p, m - 1), x_.key_length);
    }
    for (std::size_t l = 0; l <= top; ++l) {
      Level& lv = levels_[l];
      x_.set_child(lv.buf.data(), lv.count, l == 0 ? 0 : levels_[l - 1].page_no);
      Status st = write(lv.page_no, lv.buf.data());
      if (st < 0) return st;
    }
    x_.set_root(levels_[top].page_no);
    x_.set_page_count(page_count_);
    x_.changed = 1;
    return 0;
  }

 private:
  struct Level {
    std::uint32_t page_no = 0;
    std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kPageSize, 0);
    int count = 0;
    std::uint32_t last_full_no = 0;
    std::vector<std::uint8_t> last_full;  // the last full page written at this level
  };

  Status pass_up(std::size_t l, const std::uint8_t* key, std::uint32_t child) {
    if (l >= levels_.size()) {
      if (l >= x_.path.size()) return RL_FAIL(code::kCorrupt);
      levels_.push_back(Level{});
      levels_[l].page_no = page_count_++;
    }
    Level& lv = levels_[l];
    if (lv.count < x_.max_keys) {
      std::uint8_t* item = x_.item(lv.buf.data(), lv.count);
      put_le32(item, child);
      put_le32(item + 4, 0);
      std::memcpy(item + 8, key, x_.key_length);
      NdxIndex::set_count(lv.buf.data(), ++lv.count);
      return 0;
    }
    x_.set_child(lv.buf.data(), x_.max_keys, child);
    Status st = write(lv.page_no, lv.buf.data());
    if (st < 0) return st;
    lv.last_full = lv.buf;
    lv.last_full_no = lv.page_no;
    std::uint32_t done = lv.page_no;
    if ((st = pass_up(l + 1, key, done)) < 0) return st;
    Level& again = levels_[l];  // pass_up may have grown the table
    again.page_no = page_count_++;
    std::fill(again.buf.begin(), again.buf.end(), 0);
    again.count = 0;
    return 0;
  }

  Status write(std::uint32_t page_no, const std::uint8_t* buf) {
    std::uint64_t offset = std::uint64_t{page_no} * kPageSize;
    if (offset + kPageSize > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
    Status st = os_write_at(x_.os_handle, static_cast<std::uint32_t>(offset), buf, kPageSize, false);
    return st == code::kWrite ? RL_FAIL(st) : st;
  }

  NdxIndex& x_;
  std::uint32_t page_count_;
  std::vector<Level> levels_;
};

// ---- key extraction (step 5) ---------------------------------------------------------------------

double numeric_text(std::span<const std::uint8_t> field) {
  std::string s(field.begin(), field.end());
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  return std::isfinite(v) ? v : 0.0;
}

// Stores a double as a key of a binary code (1 to 6).
void numeric_key(int type, double v, std::uint8_t* out) {
  auto clampd = [&](double lo, double hi) { return std::isnan(v) ? 0.0 : std::clamp(std::trunc(v), lo, hi); };
  switch (type) {
    case 1: std::memcpy(out, &v, 8); break;
    case 2: {
      float f = static_cast<float>(v);
      std::memcpy(out, &f, 4);
      break;
    }
    case 3: put_le32(out, static_cast<std::uint32_t>(clampd(0, 4294967295.0))); break;
    case 4: put_le32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(clampd(-2147483648.0, 2147483647.0)))); break;
    case 5: put_le16(out, static_cast<std::uint16_t>(clampd(0, 65535))); break;
    case 6: put_le16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(clampd(-32768, 32767)))); break;
    default: break;
  }
}

struct KeySource {
  FileHandle table;
  DataStruc& ds;
  NdxIndex& x;
  int field = -1;  // the field named by the whole expression, or -1 for the evaluator

  // The stored key (key length bytes) of the record in the table's record buffer.
  Status key(std::uint8_t* out) {
    const int type = x.key_type;
    if (field >= 0) {
      const FieldInfo& f = ds.fields[static_cast<std::size_t>(field)];
      std::span<const std::uint8_t> bytes(ds.record + f.offset, f.width);
      if (type == 0) {
        std::size_t n = std::min<std::size_t>(bytes.size(), x.key_length);
        std::memcpy(out, bytes.data(), n);
        std::memset(out + n, ' ', x.key_length - n);
        return 0;
      }
      double v = 0;
      if (f.type == 'D') {
        if (type != 1) return RL_FAIL(code::kBadKeyExpr);
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        cal::Date d;
        cal::Outcome o = cal::parse_date(text, 4, d);
        if (o == cal::Outcome::kEmpty) {
          v = kBlankDateKey;
        } else if (o != cal::Outcome::kOk) {
          return RL_FAIL(cal::to_code(o));
        } else {
          v = date_key(d.year, d.month, d.day);
        }
      } else if (f.type == 'N' || f.type == 'F') {
        v = numeric_text(bytes);
      } else {
        return RL_FAIL(code::kBadKeyExpr);
      }
      numeric_key(type, v, out);
      return 0;
    }
    void* block = nullptr;
    std::uint16_t rtype = 0, length = 0;
    Status st = make_key(table, x, block, rtype, length);
    if (st < 0) return st;
    Block<> owner(block);
    if (type == 0) {
      if (rtype != 'C') return RL_FAIL(code::kBadKeyExpr);
      std::size_t n = std::min<std::size_t>(length, x.key_length);
      std::memcpy(out, block, n);
      std::memset(out + n, ' ', x.key_length - n);
      return 0;
    }
    if (rtype != 'N' && rtype != 'D') return RL_FAIL(code::kBadKeyExpr);
    double v = 0;
    std::memcpy(&v, block, 8);
    numeric_key(type, v, out);
    return 0;
  }
};

int field_named(const DataStruc& ds, const char* expression) {
  for (std::size_t i = 0; i < ds.fields.size(); ++i)
    if (std::strcmp(ds.fields[i].name, expression) == 0) return static_cast<int>(i);
  return -1;
}

// ---- the run file and the merge ------------------------------------------------------------------

struct Run {
  std::uint32_t file_pos = 0;  // next unread item's offset in the work file
  std::uint32_t left = 0;      // items not yet read from the file
  std::uint8_t* chunk = nullptr;
  std::uint32_t valid = 0;     // items in the chunk
  std::uint32_t current = 0;   // index of the current item in the chunk
};

class Build {
 public:
  Build(FileHandle table, DataStruc& ds, NdxIndex& x, int work_fd, int field)
      : src_{table, ds, x, field}, x_(x), fd_(work_fd), item_size_(x.key_length + 4u) {}

  Status run() {
    const std::uint32_t records = src_.ds.record_count();
    std::size_t per_run = std::max<std::size_t>(1, sort_buffer_bytes() / item_size_);
    per_run = std::min<std::size_t>(per_run, records);
    const std::uint32_t runs = static_cast<std::uint32_t>((records + per_run - 1) / per_run);
    buffer_.resize(per_run * item_size_);
    std::vector<Run> run_table(runs);
    std::uint32_t next = 1;
    TreeWriter tree(x_);
    std::vector<std::uint8_t> sorted(runs == 1 ? buffer_.size() : 0);
    for (std::uint32_t r = 0; r < runs; ++r) {
      std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(per_run, records - next + 1));
      Status st = fill(next, n);
      if (st < 0) return st;
      next += n;
      if (runs == 1) {
        sort_into(n, sorted.data());
        for (std::uint32_t i = 0; i < n; ++i)
          if ((st = emit(tree, sorted.data() + i * item_size_)) < 0) return st;
        return tree.finish();
      }
      std::vector<std::uint8_t> out(std::size_t{n} * item_size_);
      sort_into(n, out.data());
      std::uint64_t pos = std::uint64_t{r} * per_run * item_size_;
      if (pos + out.size() > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
      run_table[r].file_pos = static_cast<std::uint32_t>(pos);
      run_table[r].left = n;
      st = os_write_at(fd_, static_cast<std::uint32_t>(pos), out.data(), static_cast<std::uint32_t>(out.size()), false);
      if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
    }
    return merge(run_table, tree);
  }

 private:
  // Reads n records from `first` on and makes their sort items in the buffer.
  Status fill(std::uint32_t first, std::uint32_t n) {
    std::vector<std::uint8_t> key(x_.key_length);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t recno = first + i;
      Status st = DBGetRecord(src_.ds, src_.ds.record, recno);
      if (st < 0) return st;
      if ((st = src_.key(key.data())) < 0) return st;
      std::uint8_t* item = buffer_.data() + std::size_t{i} * item_size_;
      to_sortable(x_.key_type, key.data(), item, x_.key_length);
      put_be32(item + x_.key_length, recno);
    }
    return 0;
  }

  void sort_into(std::uint32_t n, std::uint8_t* out) {
    struct Ref {
      std::uint64_t prefix;
      std::uint32_t index;
    };
    std::vector<Ref> refs(n);
    const std::size_t head = std::min<std::size_t>(8, item_size_);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* item = buffer_.data() + std::size_t{i} * item_size_;
      std::uint64_t p = 0;
      for (std::size_t b = 0; b < 8; ++b) p = (p << 8) | (b < head ? item[b] : 0);
      refs[i] = Ref{p, i};
    }
    const std::size_t tail = item_size_ - head;
    const std::uint8_t* base = buffer_.data();
    const std::size_t is = item_size_;
    std::sort(refs.begin(), refs.end(), [&](const Ref& a, const Ref& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return tail && std::memcmp(base + a.index * is + head, base + b.index * is + head, tail) < 0;
    });
    for (std::uint32_t i = 0; i < n; ++i) std::memcpy(out + std::size_t{i} * is, base + refs[i].index * is, is);
  }

  Status emit(TreeWriter& tree, const std::uint8_t* item) {
    std::uint8_t key[100];
    from_sortable(x_.key_type, item, key, x_.key_length);
    return tree.add(key, get_be32(item + x_.key_length));
  }

  Status load(Run& r, std::uint32_t chunk_items) {
    std::uint32_t n = std::min(chunk_items, r.left);
    Status st = os_read_at(fd_, r.file_pos, r.chunk, n * item_size_);
    if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
    r.file_pos += n * item_size_;
    r.left -= n;
    r.valid = n;
    r.current = 0;
    return 0;
  }

  Status merge(std::vector<Run>& runs, TreeWriter& tree) {
    const std::uint32_t chunk_items =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(buffer_.size() / item_size_ / runs.size()));
    if (std::size_t{chunk_items} * runs.size() * item_size_ > buffer_.size())
      buffer_.resize(std::size_t{chunk_items} * runs.size() * item_size_);
    const std::size_t is = item_size_;
    auto item_of = [&](std::uint32_t r) { return runs[r].chunk + std::size_t{runs[r].current} * is; };
    auto greater = [&](std::uint32_t a, std::uint32_t b) { return std::memcmp(item_of(a), item_of(b), is) > 0; };
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, decltype(greater)> heap(greater);
    for (std::uint32_t r = 0; r < runs.size(); ++r) {
      runs[r].chunk = buffer_.data() + std::size_t{r} * chunk_items * is;
      Status st = load(runs[r], chunk_items);
      if (st < 0) return st;
      if (runs[r].valid) heap.push(r);
    }
    while (!heap.empty()) {
      std::uint32_t r = heap.top();
      heap.pop();
      Status st = emit(tree, item_of(r));
      if (st < 0) return st;
      Run& run = runs[r];
      if (++run.current == run.valid) {
        if (run.left == 0) continue;
        if ((st = load(run, chunk_items)) < 0) return st;
      }
      heap.push(r);
    }
    return tree.finish();
  }

  KeySource src_;
  NdxIndex& x_;
  int fd_;
  std::size_t item_size_;
  std::vector<std::uint8_t> buffer_;
};

// Restores the table after the build whatever happened.
struct TablePrep {
  FileHandle handle;
  DataStruc* ds;
  bool locked = false;
  bool made_buffered = false;
  ~TablePrep() {
    if (made_buffered) {
      DBFreeCache(*ds);
      ds->mode |= tmode::kUnbuffered;
    }
    if (locked) DBUNLOCKALL(handle);
  }
};

std::string directory_of(const char* path) {
  std::string p(path);
  std::size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

Status build(FileHandle table, const char* file_name, std::uint16_t key_type, char* expression,
             std::uint16_t key_length) {
  if (!file_name || !expression) return RL_FAIL(code::kNullPointer);
  DataStruc* ds = nullptr;
  Status st = DBLockDataStruc(table, ds);
  if (st < 0) return st;
  st = DBD3CREATEINDEX(file_name, key_type, expression, key_length);
  if (st < 0) return st;
  for (char* c = expression; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));

  Status result = 0;
  {
    TablePrep prep{table, ds};
    if ((st = DBLockDataStruc(table, ds)) < 0) result = st;
    if (result == 0 && ds->shared()) {
      if ((st = DBLOCKFILE(table)) < 0) {
        result = st;
      } else {
        prep.locked = true;
        if ((st = DBLockDataStruc(table, ds)) >= 0) st = refresh_count(*ds);
        if (st < 0) result = st;
      }
    }
    if (result == 0 && ds->record_count() > 0) {
      if (ds->unbuffered()) {
        ds->mode = static_cast<std::uint8_t>(ds->mode & ~tmode::kUnbuffered);
        prep.made_buffered = true;
        if ((st = DBAllocCache(*ds)) < 0) result = st;
      }
      int work_fd = -1;
      std::string work_name;
      if (result == 0 && os_create_unique(work_fd, directory_of(file_name) + "STKS", 0, ".TMP", work_name) < 0)
        result = RL_FAIL(code::kCannotOpen);
      if (result == 0) {
        DBFileHandle ih = -1;
        st = DBD3OPENINDEX(&ih, file_name, 0);
        if (st < 0) {
          result = st;
        } else {
          std::uint16_t three = 3;
          DBD3GETSETCACHESIZE(ih, &three, 0);
          NdxIndex* x = nullptr;
          if ((st = DBd3LockIndexStruc(kModule, ih, x)) < 0) {
            result = st;
          } else if ((st = DBLockDataStruc(table, ds)) < 0) {
            result = st;
          } else {
            Build b(table, *ds, *x, work_fd, field_named(*ds, x->expression()));
            result = b.run();
          }
          st = DBD3CLOSEINDEX(ih);
          if (result == 0 && st < 0) result = st;
        }
      }
      if (work_fd >= 0) {
        DBosCloseFile(work_fd);
        DBosDeleteFile(work_name.c_str());
      }
    }
  }
  if (result < 0) {
    DBosDeleteFile(file_name);
    return set_code(result);
  }
  return set_code(0);
}
}  // namespace

std::size_t& sort_buffer_bytes() {
  static std::size_t bytes = std::size_t{16} << 20;  // set once by tests that want many runs
  return bytes;
}

}  // namespace reclib::ndx

using namespace reclib;

RECLIB_EXPORT int16_t DBD3BUILDINDEX(DBFileHandle table, const char* file_name, uint16_t key_type, char* expression,
                                     uint16_t key_length) {
  return guarded(ndx::kModule, [&]() -> Status { return ndx::build(table, file_name, key_type, expression, key_length); });
}
