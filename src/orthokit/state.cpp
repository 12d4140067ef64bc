/*
 * Keeps one Library behind a recursive mutex, building it on first request and destroying it on
 * unload, reload or at process end.
 */
#include "state.hpp"

#include "files.hpp"

namespace orthokit {
namespace {

struct State {
  std::recursive_mutex mutex;
  std::unique_ptr<Library> library;
  ~State() {
    std::lock_guard lock(mutex);
    library.reset();
  }
};

State g_state;

}  // namespace

std::recursive_mutex& LibraryMutex() { return g_state.mutex; }

Library& TheLibrary() {
  std::lock_guard lock(g_state.mutex);
  if (!g_state.library) g_state.library = std::make_unique<Library>(ModuleDirectory());
  return *g_state.library;
}

Library& ReloadLibrary(const std::string& directory) {
  std::lock_guard lock(g_state.mutex);
  // The old instance goes first, so its destructor saves the private dictionary before the new one
  // is built.
  g_state.library.reset();
  g_state.library = std::make_unique<Library>(directory);
  return *g_state.library;
}

void UnloadLibrary() {
  std::lock_guard lock(g_state.mutex);
  g_state.library.reset();
}

}  // namespace orthokit
