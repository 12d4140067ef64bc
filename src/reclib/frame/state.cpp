// The library-wide state: the task table, the library lock, the last code, the error log.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "frame/frame.hpp"
#include "platform/platform.hpp"

namespace reclib {
namespace {

struct LibraryState {
  std::recursive_mutex mutex;
  // Registered tasks in order of registration; unique_ptr keeps records in place while the
  // table grows and shrinks.
  std::vector<std::unique_ptr<Task>> tasks;
  // Raised whenever the table may change: a thread's remembered task is only trusted while the
  // generation it was found in is still current.
  std::uint64_t generation = 1;
  Status last = 0;
};

LibraryState& state() {
  // Never destroyed: exports may run from other libraries' destructors at exit.
  static LibraryState* s = new LibraryState;
  return *s;
}

// The calling thread's task as found by its last search. Trivial and constant-initialised, and
// initial-exec so that reaching it is one thread-pointer-relative load, not a __tls_get_addr call:
// every export looks it up several times. Only read and written under the library lock.
struct RememberedTask {
  Task* task;
  std::uint64_t generation;
};
thread_local constinit RememberedTask remembered __attribute__((tls_model("initial-exec"))) = {nullptr, 0};

}  // namespace

LibraryLock::LibraryLock() { state().mutex.lock(); }
LibraryLock::~LibraryLock() { state().mutex.unlock(); }

std::vector<std::unique_ptr<Task>>& task_table() {
  // Callers change the table through this reference: forget every remembered task.
  LibraryState& s = state();
  ++s.generation;
  return s.tasks;
}

Task* find_task() {
  LibraryState& s = state();
  RememberedTask& r = remembered;
  if (r.generation == s.generation) [[likely]] return r.task;
  // A forked child inherits both the remembered pointer and the table it points into, so the
  // pair stays consistent there too.
  Task* found = nullptr;
  if (std::uint16_t h = platform::current_task(); h != 0) {
    for (auto& t : s.tasks)
      if (t->handle == h) {
        found = t.get();
        break;
      }
  }
  // An unregistered thread remembers that too: until the table changes it has no task.
  r.task = found;
  r.generation = s.generation;
  return found;
}

Status DBLoadTask() {
  Task* t = find_task();
  if (!t) {
    state().last = code::kTaskLookup;
    return code::kTaskLookup;
  }
  t->error = 0;
  return 0;
}

Task* current_task() { return find_task(); }

void forget_task(Task*) { ++state().generation; }

Status set_code(Status c) {
  if (Task* t = current_task()) t->error = c;
  state().last = c;
  return c;
}

Status last_code() { return state().last; }

void set_last_code(Status c) { state().last = c; }

void DBErrorWrite(const char* module, int line, Status c) {
  Task* t = current_task();
  if (!t || t->log_switch == 0 || t->log_name[0] == '\0') return;
  char buf[101];
  // A line is at most 98 characters before the line end: a long module name is cut.
  int n = std::snprintf(buf, 99, "%s\t%d\t%d", module ? module : "", line, static_cast<int>(c));
  if (n < 0) return;
  std::size_t len = std::strlen(buf);
  buf[len++] = '\r';
  buf[len++] = '\n';
  if (std::FILE* f = std::fopen(t->log_name, "ab")) {
    std::fwrite(buf, 1, len, f);
    std::fclose(f);
  }
}

Status fail(const char* module, int line, Status c) {
  set_code(c);
  DBErrorWrite(module, line, c);
  return c;
}

Status DBSaveTask() { return find_task() ? 0 : code::kTaskLookup; }

Status DBSetLocksUsed() {
  if (!find_task()) return code::kTaskLookup;
  return state().last;
}

}  // namespace reclib
