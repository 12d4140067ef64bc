// A small host of the library's public API: registers a task, reads the version, shows the
// error codes and the error log at work, and ends the task.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "reclib.h"

int main() {
  char version[16];
  DBGETVERSION(version);
  std::cout << "libreclib " << version << "\n";
  std::cout << "before registering: " << DBGETERRORCODE() << " \"" << DBGETERRORSTR() << "\"\n";
  int16_t st = DBINITIALIZE(40, 4);
  std::cout << "DBINITIALIZE(40, 4): " << st << " \"" << DBGETERRORSTR() << "\"\n";
  uint16_t held = 0, capacity = 0;
  DBGETLOCKCOUNT(&held, &capacity);
  std::cout << "locks held " << held << " of " << capacity << "\n";
  const char* log = "reclib-demo.log";
  std::remove(log);
  DBERRORLOG(1, log);
  st = DBALLOCATEMEMORY(nullptr, 16);
  std::cout << "a call with a null pointer: " << st << " \"" << DBGETERRORSTR() << "\"\n";
  std::ifstream in(log, std::ios::binary);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::cout << "error log line: " << line << "\n";
  std::remove(log);
  st = DBTERMINATE();
  std::cout << "DBTERMINATE: " << st << "\n";
  return st == 0 ? 0 : 1;
}
