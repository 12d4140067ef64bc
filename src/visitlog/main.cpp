// visitlog: run by the BBS after each call on a node. With no argument it prints its help.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "dosfile.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(visitlog::help_text().c_str(), stdout);
    return 0;
  }
  // The configuration path is a 64-character field.
  std::string config_path(argv[1]);
  if (config_path.size() > 64) config_path.resize(64);
  try {
    visitlog::run(config_path, stdout);
    std::fflush(stdout);
    return 0;
  } catch (const visitlog::RunError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "VISITLOG: run-time error %d (%s): %s\n", e.code(),
                 std::string(visitlog::error_text(e.code())).c_str(), e.what());
    return e.code();
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("VISITLOG: run-time error 203 (Heap overflow error)\n", stderr);
    return 203;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "VISITLOG: run-time error 1 (%s)\n", e.what());
    return 1;
  }
}
