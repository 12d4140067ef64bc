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
  Task* current = nullptr;  // the working state of the running call
  Status last = 0;
};

LibraryState& state() {
  // Never destroyed: exports may run from other libraries' destructors at exit.
  static LibraryState* s = new LibraryState;
  return *s;
}

}  // namespace

LibraryLock::LibraryLock() { state().mutex.lock(); }
LibraryLock::~LibraryLock() { state().mutex.unlock(); }

std::vector<std::unique_ptr<Task>>& task_table() { return state().tasks; }

Task* find_task() {
  std::uint16_t h = platform::current_task();
  if (h == 0) return nullptr;
  for (auto& t : state().tasks)
    if (t->handle == h) return t.get();
  return nullptr;
}

Status DBLoadTask() {
  Task* t = find_task();
  state().current = t;
  if (!t) {
    state().last = code::kTaskLookup;
    return code::kTaskLookup;
  }
  t->error = 0;
  return 0;
}

Task* current_task() {
  Task* t = state().current;
  // The working state belongs to the calling thread's task only.
  if (t && t->handle == platform::current_task()) return t;
  return find_task();
}

void forget_task(Task* t) {
  if (state().current == t) state().current = nullptr;
}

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
