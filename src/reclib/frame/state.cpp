// The library-wide state: the task table, the library lock, the last code, the error log.
#include <cstdio>
#include <cstring>

#include "frame/frame.hpp"
#include "platform/platform.hpp"

namespace reclib {
namespace {

struct LibraryState {
  // Registered tasks in order of registration; unique_ptr keeps records in place while the
  // table grows and shrinks.
  std::vector<std::unique_ptr<Task>> tasks;
};

LibraryState& state() {
  // Never destroyed: exports may run from other libraries' destructors at exit.
  static LibraryState* s = new LibraryState;
  return *s;
}

}  // namespace

namespace frame_state {
thread_local constinit RememberedTask remembered __attribute__((tls_model("initial-exec"))) = {nullptr, 0};
constinit std::uint64_t generation = 1;
constinit Status last = 0;

Task* search_task() {
  // A forked child inherits both the remembered pointer and the table it points into, so the
  // pair stays consistent there too.
  Task* found = nullptr;
  if (std::uint16_t h = platform::current_task(); h != 0) {
    for (auto& t : state().tasks)
      if (t->handle == h) {
        found = t.get();
        break;
      }
  }
  // An unregistered thread remembers that too: until the table changes it has no task.
  remembered = {found, generation};
  return found;
}
}  // namespace frame_state

namespace frame_state {
constinit Lock lock;
thread_local constinit char self __attribute__((tls_model("initial-exec"))) = 0;

void wait_for_lock() {
  // Mark the word "waited for" and sleep until the holder gives it back; whoever takes it this
  // way keeps the mark, so its own release wakes the next waiter too.
  while (lock.word.exchange(2, std::memory_order_acquire) != 0) lock.word.wait(2, std::memory_order_relaxed);
}

void wake_a_waiter() { lock.word.notify_one(); }
}  // namespace frame_state

std::vector<std::unique_ptr<Task>>& task_table() {
  // Callers change the table through this reference: forget every remembered task.
  ++frame_state::generation;
  return state().tasks;
}

Status DBLoadTask() {
  Task* t = find_task();
  if (!t) {
    frame_state::last = code::kTaskLookup;
    return code::kTaskLookup;
  }
  t->error = 0;
  return 0;
}

void forget_task(Task*) { ++frame_state::generation; }

Status last_code() { return frame_state::last; }

void set_last_code(Status c) { frame_state::last = c; }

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
  return frame_state::last;
}

}  // namespace reclib
