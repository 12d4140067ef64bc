// portspd: writes the connect speed and COM port of the current call into a node's
// USERINFO.BBS, so that a mail front end can start the BBS without the BBS's door launcher.
#include <exception>
#include <iostream>
#include <new>
#include <string_view>
#include <vector>

#include "dos_file.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  try {
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    portspd::PosixFileService files;
    return portspd::run(args, files, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::cerr << "portspd: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "portspd: " << e.what() << '\n';
  }
  return 2;
}
