// One model harness for every index form (NDX, NTX, MDX, FoxBase IDX, compact IDX, CDX): the
// forms are rows of a table (reclib/common/index_model.hpp) and each test below runs over all of
// them. Seeded random growth (60 adds to 40 deletes), a drain to a few keys and a regrowth, at
// key lengths 8, 20 and 100 and with numeric keys, composite keys with inner blanks, shared
// prefixes and long runs of one key; both walks and exact searches compared with the model every
// few hundred operations and after every close and reopen, and the depth reached read from the
// file. Then two tags of one file handing freed nodes to each other, two handles in network mode,
// two processes taking turns under the index lock, the widening of compact leaves, and a byte copy
// of the file after every write of an update, which must open as the old or the new index.
//
// Every call's status is checked: a call that returns 0 while the file disagrees with the model
// is the fault this harness exists for. The long form: RECLIB_MODEL_SCALE multiplies the
// operations, RECLIB_MODEL_SEEDS runs that many seeds from RECLIB_MODEL_SEED (tools/model-soak.sh);
// RECLIB_MODEL_DUMP names a directory for the copies of a crash-image failure.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/fileops.hpp"
#include "reclib.h"
#include "reclib/common/index_model.hpp"
#include "reclib/common/process.hpp"
#include "reclib/common/testutil.hpp"

namespace {

using namespace indexmodel;

// Network and write-through modes commit every write: a file system in memory keeps them quick.
const bool kInMemoryTemp = [] {
  if (!std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 0);
  return true;
}();

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  long n = std::strtol(v, nullptr, 10);
  return n > 0 ? n : fallback;
}
// The long form's knobs: operations multiplied, number of seeds, first seed.
long scale() { return env_number("RECLIB_MODEL_SCALE", 1); }
long seed_count() { return env_number("RECLIB_MODEL_SEEDS", 1); }
std::uint64_t first_seed() { return static_cast<std::uint64_t>(env_number("RECLIB_MODEL_SEED", 1)); }

// A session whose choices come from a seed: one generator for the operations, one for the checks.
class Seeded : public Session {
 public:
  Seeded(const Form& f, std::vector<KeySpec> tag_specs, std::uint64_t seed, std::string file)
      : Session(f, std::move(tag_specs), "seed " + std::to_string(seed), std::move(file),
                std::make_shared<SeededChoice>(seed), std::make_shared<SeededChoice>(seed ^ 0x9E3779B97F4A7C15ull)) {}
};

// RECLIB_MODEL_DUMP=<dir>: the index file as a failure left it, copied there (with the copies of
// the file a failing update left, for the crash images below).
// What the handle holds in its cache is written first (the test has failed already).
void keep_for_study(const Session& s) {
  const char* keep = std::getenv("RECLIB_MODEL_DUMP");
  if (!keep) return;
  for (const Opened& o : s.handles)
    for (int t = 0; t < o.tags; ++t) (void)s.form.flush(o.tag[t]);
  if (s.form.kind == Kind::kCdx && !s.handles.empty()) (void)s.form.flush(DB_TAG_HANDLE(s.handles[0].file, 0));
  testutil::write_file(std::string(keep) + "/" + s.form.file_name, testutil::read_file(s.path));
}

#define MODEL_OK(s, expr)                                                     \
  do {                                                                        \
    std::string model_error_ = (expr);                                        \
    if (!model_error_.empty()) keep_for_study(s);                             \
    ASSERT_TRUE(model_error_.empty()) << (s).where() << ": " << model_error_; \
  } while (0)

// The check after every `every` operations: both walks whole and searches; in the long form,
// whose tags grow large, windows of the order in between and the whole walks `scale()` times as
// far apart.
std::string periodic_check(Session& s, long done, long every) {
  if (done % every != 0) return {};
  return done % (every * scale()) == 0 ? s.check_all() : s.check_windows();
}

// Runs `count` steps on one tag at `add_percent`, checking every tag every `every` steps and
// flushing the tag now and then.
std::string steps(Session& s, int tag, long count, unsigned add_percent, long every) {
  for (long i = 0; i < count; ++i) {
    std::string e = s.step(tag, add_percent);
    if (e.empty() && s.choice.percent(1)) e = s.flush(tag);
    if (e.empty()) e = periodic_check(s, i + 1, every);
    if (!e.empty()) return e;
  }
  return {};
}

// Deletes (with a tenth of adds) until a tag holds at most `left` entries.
std::string drain(Session& s, int tag, std::size_t left, long every) {
  for (long i = 0; s.models[static_cast<std::size_t>(tag)].size() > left; ++i) {
    std::string e = s.step(tag, 10);
    if (e.empty()) e = periodic_check(s, i + 1, every);
    if (!e.empty()) return e;
  }
  return {};
}

std::string form_name(const Form& f) { return f.name; }

// ---- growth, drain and regrowth at depth ------------------------------------------------------

struct KeyCase {
  const char* name;
  KeySpec spec;
  long grow;      // operations of the first growth
  int min_depth;  // levels the first growth reaches in every form
};

void PrintTo(const KeyCase& k, std::ostream* os) { *os << k.name; }

const KeyCase kKeyCases[] = {
    {"k8", {8, false, false}, 12000, 2},
    {"k20_unique", {20, false, true}, 12000, 2},
    {"k100", {100, false, false}, 6000, 4},
    {"numeric", {8, true, false}, 12000, 2},
};

class DepthModel : public ::testing::TestWithParam<std::tuple<Form, KeyCase>> {};

TEST_P(DepthModel, GrowDrainRegrowAgreeWithTheModel) {
  const auto& [form, kc] = GetParam();
  const long every = 250;
  int deepest = 0;
  std::size_t peak = 0;
  for (long n = 0; n < seed_count(); ++n) {
    testutil::TempDir dir;
    testutil::Task task;
    Seeded s(form, {kc.spec}, first_seed() + static_cast<std::uint64_t>(n), dir.file(form.file_name));
    MODEL_OK(s, s.create());
    MODEL_OK(s, s.open(0));
    MODEL_OK(s, steps(s, 0, kc.grow * scale(), 60, every));
    MODEL_OK(s, s.check_all(40));
    MODEL_OK(s, s.flush(0));
    int d = s.depth(testutil::read_file(s.path), 0);
    ASSERT_GT(d, 0) << s.where() << ": the file's tree does not lead to a leaf";
    deepest = std::max(deepest, d);
    peak = std::max(peak, s.models[0].size());
    MODEL_OK(s, s.reopen(0));
    MODEL_OK(s, s.check_all(40));
    MODEL_OK(s, drain(s, 0, 3, every));
    MODEL_OK(s, s.check_all());
    MODEL_OK(s, s.reopen(0));
    MODEL_OK(s, s.check_all());
    MODEL_OK(s, steps(s, 0, kc.grow * scale() / 2, 60, every));
    MODEL_OK(s, s.reopen(DB_OPEN_READONLY));
    MODEL_OK(s, s.check_all(40));
    MODEL_OK(s, s.close());
  }
  RecordProperty("depth", deepest);
  RecordProperty("entries_at_peak", static_cast<int>(peak));
  EXPECT_GE(deepest, kc.min_depth) << "the growth did not reach the depth this case is for";
}

INSTANTIATE_TEST_SUITE_P(IndexModel, DepthModel,
                         ::testing::Combine(::testing::ValuesIn(forms()), ::testing::ValuesIn(kKeyCases)),
                         [](const auto& info) {
                           return form_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ---- two tags of one file ----------------------------------------------------------------------

std::vector<Form> tagged_forms() {
  std::vector<Form> out;
  for (const Form& f : forms())
    if (f.most_tags > 1) out.push_back(f);
  return out;
}

class TagHandover : public ::testing::TestWithParam<Form> {};

// Two tags changed interleaved, with flushes at random points, so that the nodes one tag frees are
// taken by the other's splits; then, one tag at a time, the nodes one tag gives back (counted on
// the file's free list) are taken by the other before the file grows.
TEST_P(TagHandover, NodesFreedByOneTagServeTheOther) {
  const Form& form = GetParam();
  const long every = 250;
  for (long n = 0; n < seed_count(); ++n) {
    testutil::TempDir dir;
    testutil::Task task;
    Seeded s(form, {{100, false, false}, {100, false, true}}, first_seed() + static_cast<std::uint64_t>(n),
             dir.file(form.file_name));
    MODEL_OK(s, s.create());
    MODEL_OK(s, s.open(0));
    auto interleave = [&](long count, unsigned add_a, unsigned add_b, unsigned share_a) -> std::string {
      for (long i = 0; i < count; ++i) {
        int tag = s.choice.percent(share_a) ? 0 : 1;
        std::string e = s.step(tag, tag == 0 ? add_a : add_b);
        if (e.empty() && s.choice.percent(2)) e = s.flush(static_cast<int>(s.choice.below(2)));
        if (e.empty()) e = periodic_check(s, i + 1, every);
        if (!e.empty()) return e;
      }
      return {};
    };
    MODEL_OK(s, interleave(1600 * scale(), 60, 60, 50));
    // A drains while B keeps growing beside it.
    while (s.models[0].size() > 3) MODEL_OK(s, interleave(50, 10, 60, 70));
    MODEL_OK(s, s.check_all());
    MODEL_OK(s, s.reopen(0));
    MODEL_OK(s, s.check_all());
    // B drains alone; its nodes go onto the file's free list.
    MODEL_OK(s, drain(s, 1, 3, every));
    MODEL_OK(s, s.close());
    const std::string drained = testutil::read_file(s.path);
    const long freed = form.free_nodes(drained);
    EXPECT_GT(freed, 10) << s.where() << ": draining a tag freed no nodes";
    MODEL_OK(s, s.open(0));
    MODEL_OK(s, s.check_all());
    // A grows alone: it takes B's nodes before the file grows.
    const std::size_t before = s.models[0].size();
    const std::size_t wanted = before + static_cast<std::size_t>(std::max(10L, freed / 2));
    while (s.models[0].size() < wanted) MODEL_OK(s, s.step(0, 80));
    MODEL_OK(s, s.check_all());
    MODEL_OK(s, s.close());
    const std::string regrown = testutil::read_file(s.path);
    EXPECT_LT(form.free_nodes(regrown), freed) << s.where() << ": A took none of the nodes B gave back";
    EXPECT_EQ(regrown.size(), drained.size()) << s.where() << ": the file grew while freed nodes were waiting";
    MODEL_OK(s, s.open(0));
    MODEL_OK(s, s.check_all(40));
    MODEL_OK(s, interleave(800 * scale(), 55, 60, 50));
    MODEL_OK(s, s.reopen(DB_OPEN_READONLY));
    MODEL_OK(s, s.check_all(40));
    MODEL_OK(s, s.close());
  }
}

INSTANTIATE_TEST_SUITE_P(IndexModel, TagHandover, ::testing::ValuesIn(tagged_forms()),
                         [](const auto& info) { return form_name(info.param); });

// The tag specifications of the other tests: one tag, or two where the form has them (the second
// numeric, so that both key makers run).
std::vector<KeySpec> specs_for(const Form& f, KeySpec first) {
  std::vector<KeySpec> out{first};
  if (f.most_tags > 1) out.push_back(KeySpec{8, true, false});
  return out;
}

class Network : public ::testing::TestWithParam<Form> {};

// Two handles of one process on the file, both in network mode: every operation goes through one
// of them at random, and each sees what the other did.
TEST_P(Network, TwoHandlesOfOneProcess) {
  const Form& form = GetParam();
  for (long n = 0; n < seed_count(); ++n) {
    testutil::TempDir dir;
    testutil::Task task;
    Seeded s(form, specs_for(form, {20, false, false}), first_seed() + static_cast<std::uint64_t>(n),
             dir.file(form.file_name));
    MODEL_OK(s, s.create());
    MODEL_OK(s, s.open(DB_OPEN_NETWORK, 2));
    for (int round = 0; round < 2; ++round) {
      for (long i = 0; i < 900 * scale(); ++i) {
        MODEL_OK(s, s.step(static_cast<int>(s.choice.below(static_cast<std::uint32_t>(s.tag_count()))),
                           round == 0 ? 60 : 35));
        MODEL_OK(s, periodic_check(s, i + 1, 150));
      }
      MODEL_OK(s, s.check_all(40));
      MODEL_OK(s, s.reopen(DB_OPEN_NETWORK));
      MODEL_OK(s, s.check_all(40));
    }
    MODEL_OK(s, s.close());
  }
}

// Sends one byte to the other process and waits for its byte: whose turn it is.
bool pass_turn(int fd) {
  char c = 1;
  return ::send(fd, &c, 1, MSG_NOSIGNAL) == 1;
}
bool await_turn(int fd) {
  char c = 0;
  return ::recv(fd, &c, 1, 0) == 1;
}

// One process's side of the turns: both run the same operations from the same seed; the one whose
// turn it is executes them under the index lock, the other moves only its model. At the start of
// each turn the walks must show what the other process did. Ends with the file closed.
std::string take_turns(Session& s, int me, int fd, int turns) {
  for (int turn = 0; turn < turns; ++turn) {
    const bool mine = turn % 2 == me;
    if (mine && turn > 0 && !await_turn(fd)) return "the other process stopped before turn " + std::to_string(turn);
    if (mine) {
      std::int16_t st = s.form.lock(s.handles[0].file);
      if (st != 0) return status_text("lock", st, "0");
      std::string e = s.check_all(6);
      if (!e.empty()) return "at the start of turn " + std::to_string(turn) + ": " + e;
    }
    const std::uint32_t batch = 1 + s.choice.below(30);
    const unsigned add = turn < turns * 2 / 3 ? 60 : 30;
    for (std::uint32_t i = 0; i < batch; ++i) {
      std::string e = s.step(static_cast<int>(s.choice.below(static_cast<std::uint32_t>(s.tag_count()))), add, mine, 0);
      if (!e.empty()) return "turn " + std::to_string(turn) + ": " + e;
    }
    if (mine) {
      std::string e = s.check_all(6);
      if (!e.empty()) return "at the end of turn " + std::to_string(turn) + ": " + e;
      std::int16_t st = s.form.unlock(s.handles[0].file);
      if (st != 0) return status_text("unlock", st, "0");
      if (turn + 1 < turns && !pass_turn(fd)) return "the other process stopped after turn " + std::to_string(turn);
    }
  }
  // The closes follow each other too (a close of a changed shared file takes the lock for its
  // write-back): the process of the last turn first.
  if ((turns - 1) % 2 == me) {
    std::string e = s.close();
    (void)pass_turn(fd);
    return e;
  }
  if (!await_turn(fd)) return "the other process stopped before closing";
  return s.close();
}

// Two processes alternate on the file in network mode, each turn under the index lock.
TEST_P(Network, TwoProcessesTakingTurnsUnderTheIndexLock) {
  const Form& form = GetParam();
  const int turns = static_cast<int>(60 * scale());
  for (long n = 0; n < seed_count(); ++n) {
    testutil::TempDir dir;
    const std::uint64_t seed = first_seed() + static_cast<std::uint64_t>(n);
    const std::vector<KeySpec> specs = specs_for(form, {20, false, false});
    const std::string path = dir.file(form.file_name);
    {
      testutil::Task task;
      Seeded maker(form, specs, seed, path);
      MODEL_OK(maker, maker.create());
    }
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    pid_t child = testutil::spawn_task([&]() -> int {
      ::close(ends[0]);
      Seeded s(form, specs, seed, path);
      // The second process opens before the first takes the lock of its first turn: an open may
      // need that lock for a moment (MDX reads its tag table under it).
      std::string e = s.open(DB_OPEN_NETWORK);
      if (e.empty() && !pass_turn(ends[1])) e = "the first process is gone";
      if (e.empty()) e = take_turns(s, 1, ends[1], turns);
      ::close(ends[1]);
      if (e.empty()) return 0;
      std::fprintf(stderr, "second process: %s: %s\n", s.where().c_str(), e.c_str());
      return 1;
    });
    ASSERT_GT(child, 0);
    ::close(ends[1]);
    testutil::Task task;
    Seeded s(form, specs, seed, path);
    std::string e = await_turn(ends[0]) ? s.open(DB_OPEN_NETWORK) : "the second process did not open";
    if (e.empty()) e = take_turns(s, 0, ends[0], turns);
    ::close(ends[0]);
    const int child_exit = testutil::wait_exit(child);
    ASSERT_TRUE(e.empty()) << "first process: " << s.where() << ": " << e;
    ASSERT_EQ(child_exit, 0) << "the second process failed (its message is above)";
    // What both left, read again.
    MODEL_OK(s, s.open(DB_OPEN_READONLY));
    MODEL_OK(s, s.check_all(40));
    MODEL_OK(s, s.close());
  }
}

INSTANTIATE_TEST_SUITE_P(IndexModel, Network, ::testing::ValuesIn(forms()),
                         [](const auto& info) { return form_name(info.param); });

// ---- widening ----------------------------------------------------------------------------------

std::vector<Form> compact_forms() {
  std::vector<Form> out;
  for (const Form& f : forms())
    if (f.compact) out.push_back(f);
  return out;
}

struct WideCase {
  const char* name;
  KeySpec spec;
};
void PrintTo(const WideCase& w, std::ostream* os) { *os << w.name; }

const WideCase kWideCases[] = {
    {"k20", {20, false, false}}, {"numeric", {8, true, false}}, {"k100", {100, false, false}}};

class Widening : public ::testing::TestWithParam<std::tuple<Form, WideCase>> {};

// A grown tag whose leaves hold record numbers of 14, 16 or 18 bits gets one above them (its
// leaves are rewritten with wider entries), then more adds and deletes of large and small ones.
TEST_P(Widening, RecordNumbersAboveTheLeavesEntries) {
  const auto& [form, wc] = GetParam();
  for (long n = 0; n < seed_count(); ++n) {
    testutil::TempDir dir;
    testutil::Task task;
    Seeded s(form, {wc.spec}, first_seed() + static_cast<std::uint64_t>(n), dir.file(form.file_name));
    const std::uint32_t limit = s.limits[0];
    ASSERT_LT(limit, kNoLimit);
    MODEL_OK(s, s.create());
    MODEL_OK(s, s.open(0));
    MODEL_OK(s, steps(s, 0, 1500 * scale(), 60, 250));
    MODEL_OK(s, s.check_all(40));
    // The first record number the entries cannot hold.
    std::int16_t st = 0;
    Key k = s.keys[0].make(s.choice, s.handles[0].tag[0], st);
    ASSERT_EQ(st, 0);
    s.last("add (one past the entries' record numbers) to", 0, k.bytes, limit + 1);
    MODEL_OK(s, s.checkers[0].add(s.handles[0].tag[0], s.models[0], k, limit + 1));
    MODEL_OK(s, s.check_all(40));
    s.limits[0] = std::max<std::uint32_t>(limit * 4, 300000);
    MODEL_OK(s, steps(s, 0, 800 * scale(), 55, 100));
    MODEL_OK(s, s.reopen(0));
    MODEL_OK(s, s.check_all(40));
    MODEL_OK(s, s.close());
  }
}

// ---- a copy of the file after every write of an update -----------------------------------------

// Keeps a copy of one file's bytes after every write, and after every change of its length, that
// the library makes to it while recording: each copy is the file a crash at that moment leaves.
class WriteCapture {
 public:
  WriteCapture() {
    ops_ = platform::file_ops();
    ops_.write = &captured_write;
    ops_.pwrite = &captured_pwrite;
    ops_.truncate = &captured_truncate;
    active() = this;
    previous_ = platform::install_file_ops(&ops_);
  }
  ~WriteCapture() {
    platform::install_file_ops(previous_);
    active() = nullptr;
  }
  WriteCapture(const WriteCapture&) = delete;
  WriteCapture& operator=(const WriteCapture&) = delete;

  void start(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    images_.clear();
    recording_ = true;
  }
  std::vector<std::string> stop() {
    recording_ = false;
    return std::move(images_);
  }

 private:
  static WriteCapture*& active() {
    static WriteCapture* current = nullptr;
    return current;
  }
  void capture(int fd) {
    struct stat st {};
    if (!recording_ || previous_->stat(fd, &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) return;
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t r = previous_->pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    bytes.resize(got);
    images_.push_back(std::move(bytes));
  }
  static ssize_t captured_write(int fd, const void* buffer, std::size_t count) {
    ssize_t r = active()->previous_->write(fd, buffer, count);
    if (r > 0) active()->capture(fd);
    return r;
  }
  static ssize_t captured_pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
    ssize_t r = active()->previous_->pwrite(fd, buffer, count, offset);
    if (r > 0) active()->capture(fd);
    return r;
  }
  static int captured_truncate(int fd, off_t length) {
    int r = active()->previous_->truncate(fd, length);
    if (r == 0) active()->capture(fd);
    return r;
  }

  platform::FileOps ops_{};
  const platform::FileOps* previous_ = nullptr;
  bool recording_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::vector<std::string> images_;
};

// What a copy of the file taken between two writes of an update must show: every entry the update
// did not touch is there and found by a search, nothing is there that was in neither the old nor
// the new index. A stale second copy of an entry is tolerated: pages are written in place, so a
// split, merge or borrow cut short leaves the page that gives up entries as it was after its
// parent already names their new page (the walk is then neither exactly the old nor the new
// index, and a rebuild or `reclib index repair` takes the copies out).

using EntrySet = std::set<std::pair<std::string, std::uint32_t>>;
EntrySet entry_set(const TagModel& m) {
  EntrySet out;
  for (const Entry& e : m.entries()) out.emplace(e.key, e.recno);
  return out;
}

// Opens a copy and reads every tag against the promise: the tag the update changed against the
// models before and after it, the others against their models. "" when it holds.
std::string check_image(const Session& s, const std::string& image, const std::string& copy, int changed,
                        const TagModel& before, std::size_t turn) {
  testutil::write_file(copy, image);
  Opened o;
  std::int16_t st = s.form.open(copy, DB_OPEN_READONLY, s.specs.data(), s.tag_count(), o);
  if (st < 0) return "does not open: " + std::to_string(st);
  std::string problem;
  for (int t = 0; t < s.tag_count() && problem.empty(); ++t) {
    const TagModel& after = s.models[static_cast<std::size_t>(t)];
    const TagModel& old = t == changed ? before : after;
    const std::uint16_t length = key_length(s.form, s.specs[static_cast<std::size_t>(t)]);
    const std::string name = std::string("tag ") + tag_name(t);
    std::int16_t end = 0;
    auto got = read_walk(s.form, o.tag[t], length, end, 2 * (old.size() + after.size()) + 16);
    if (end != 203 && end != 202) {
      problem =
          name + ": the walk stopped with " + std::to_string(end) + " after " + std::to_string(got.size()) + " entries";
      break;
    }
    const EntrySet olds = entry_set(old), news = entry_set(after);
    const EntrySet seen(got.begin(), got.end());
    for (const auto& e : got)
      if (!olds.count(e) && !news.count(e)) {
        problem = name + ": the walk meets " + describe(e.first, e.second) + ", in neither the old nor the new index";
        break;
      }
    // Every kept entry must be walked; a search goes to every one of a small tag, and to every
    // `stride`-th of a large one (from a place that moves with `turn`). Where equal keys lie in
    // the order they were added (NTX), a borrow or merge cut short leaves a stale copy of the
    // pages it moved right after the moved separator, inside a run of equal keys: the search by
    // key and record number, which walks the run, may stop there, so the search there is by key
    // alone (the walk has the entry).
    const std::size_t stride = std::max<std::size_t>(1, olds.size() / 48);
    std::size_t at = 0;
    for (auto it = olds.begin(); problem.empty() && it != olds.end(); ++it, ++at) {
      if (!news.count(*it)) continue;  // the entry the update took out
      if (!seen.count(*it)) {
        problem = name + ": the walk misses " + describe(it->first, it->second) + " (" + std::to_string(got.size()) +
                  " entries walked, " + std::to_string(old.size()) + " before the update)";
        break;
      }
      if ((at + turn) % stride != 0) continue;
      std::vector<char> key(length + 2u, '\0');
      std::memcpy(key.data(), it->first.data(), length);
      std::uint32_t r = it->second;
      const bool by_key = s.form.insertion_order;
      st = s.form.search(o.tag[t], key.data(), &r, by_key ? 1 : 2);
      if (st != 0 || (!by_key && r != it->second) || std::memcmp(key.data(), it->first.data(), length) != 0)
        problem = name + ": a search for " + describe(it->first, it->second) + " returned " + std::to_string(st) +
                  " on " + describe(std::string(key.data(), length), r);
    }
  }
  st = s.form.close(o.file);
  if (problem.empty() && st != 0) problem = status_text("close of the copy", st, "0");
  return problem;
}

class CrashImages : public ::testing::TestWithParam<Form> {};

// Written through, every write of an update reaches the file at once, and a copy of the file is
// kept after each: the file a crash at that moment leaves. Long keys (four to a node) make
// splits, merges, borrows and new or collapsed roots frequent; compact forms also widen.
TEST_P(CrashImages, EveryWriteOfAnUpdate) {
  const Form& form = GetParam();
  for (long n = 0; n < seed_count(); ++n) {
    testutil::TempDir dir;
    testutil::Task task;
    Seeded s(form, specs_for(form, {100, false, false}), first_seed() + static_cast<std::uint64_t>(n),
             dir.file(form.file_name));
    const std::string copy = dir.file(std::string("COPY") + std::strrchr(form.file_name, '.'));
    MODEL_OK(s, s.create());
    MODEL_OK(s, s.open(DB_OPEN_WRITETHROUGH));
    for (int t = 0; t < s.tag_count(); ++t) MODEL_OK(s, steps(s, t, 300, 70, 100));
    WriteCapture capture;
    struct Counts {
      int adds = 0, deletes = 0, multi_page_adds = 0, multi_page_deletes = 0, images = 0;
    } counts;
    // One recorded update: an add or delete of tag `tag` (or the add of `key`), its copies checked.
    auto recorded = [&](int tag, unsigned add_percent, const Key* key, std::uint32_t recno) -> std::string {
      TagModel& m = s.models[static_cast<std::size_t>(tag)];
      const TagModel before = m;
      capture.start(s.path);
      std::string e;
      if (key) {
        s.last("add to", tag, key->bytes, recno);
        e = s.checkers[static_cast<std::size_t>(tag)].add(s.handles[0].tag[tag], m, *key, recno);
      } else {
        e = s.step(tag, add_percent, true, 0);
      }
      std::vector<std::string> images = capture.stop();
      if (!e.empty()) return e;
      const bool added = m.size() > before.size(), deleted = m.size() < before.size();
      counts.adds += added;
      counts.deletes += deleted;
      counts.multi_page_adds += added && images.size() >= 3;
      counts.multi_page_deletes += deleted && images.size() >= 3;
      counts.images += static_cast<int>(images.size());
      for (std::size_t i = 0; i < images.size(); ++i) {
        std::string bad =
            check_image(s, images[i], copy, tag, before, i + static_cast<std::size_t>(counts.images));
        if (bad.empty()) continue;
        // RECLIB_MODEL_DUMP=<dir> keeps the copies of the failing update as <dir>/copy1, copy2 ...
        if (const char* keep = std::getenv("RECLIB_MODEL_DUMP"))
          for (std::size_t j = 0; j < images.size(); ++j)
            testutil::write_file(std::string(keep) + "/copy" + std::to_string(j + 1), images[j]);
        return "the copy after write " + std::to_string(i + 1) + " of " + std::to_string(images.size()) + ": " + bad;
      }
      return {};
    };
    for (long i = 0; i < 250 * scale(); ++i)
      MODEL_OK(s, recorded(s.choice.percent(80) ? 0 : s.tag_count() - 1, 60, nullptr, 0));
    while (s.models[0].size() > 3) MODEL_OK(s, recorded(0, 10, nullptr, 0));
    for (long i = 0; i < 120 * scale(); ++i) MODEL_OK(s, recorded(0, 85, nullptr, 0));
    if (form.compact) {
      // One record number past what the leaves' entries hold: the tag is written again wider.
      std::int16_t st = 0;
      Key k = s.keys[0].make(s.choice, s.handles[0].tag[0], st);
      ASSERT_EQ(st, 0);
      MODEL_OK(s, recorded(0, 0, &k, s.limits[0] + 1));
    }
    MODEL_OK(s, s.check_all(40));
    MODEL_OK(s, s.close());
    RecordProperty("images", counts.images);
    EXPECT_GT(counts.multi_page_adds, 0) << "no add wrote three pages or more (no split)";
    EXPECT_GT(counts.multi_page_deletes, 0) << "no delete wrote three pages or more (no merge or borrow)";
    EXPECT_GT(counts.adds + counts.deletes, 300);
  }
}

INSTANTIATE_TEST_SUITE_P(IndexModel, CrashImages, ::testing::ValuesIn(forms()),
                         [](const auto& info) { return form_name(info.param); });

INSTANTIATE_TEST_SUITE_P(IndexModel, Widening,
                         ::testing::Combine(::testing::ValuesIn(compact_forms()), ::testing::ValuesIn(kWideCases)),
                         [](const auto& info) {
                           return form_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
