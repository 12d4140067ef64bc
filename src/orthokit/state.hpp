// The one library instance of a process, as Windows kept one per loaded library. It is the only
// mutable global state: every export locks LibraryMutex() for its whole call (the dialog
// callbacks of a host may call back into the library, hence a recursive mutex).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "library.hpp"

namespace orthokit {

std::recursive_mutex& LibraryMutex();

// Created on first use from the directory of the loaded module; destroyed (saving the private
// dictionary) when the shared object is unloaded or the process ends.
Library& TheLibrary();

// Test hooks: end the current instance as an unload would, then start a fresh one whose files
// live in the given directory.
Library& ReloadLibrary(const std::string& directory);
void UnloadLibrary();

}  // namespace orthokit
