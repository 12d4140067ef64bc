// One run of the program: arguments in, lines on the console, the record rewritten.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "dos_file.hpp"

namespace portspd {

// A DOS path held at most 64 characters; a longer name is refused rather than cut, since a cut
// name could well name some other file.
inline constexpr std::size_t kMaxFileName = 64;
inline constexpr int kOpenTries = 3;

inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;

// "file not found", "dir not found", "too many open files", "access denied", else the number.
std::string error_text(int dos_error);

void print_usage(std::ostream& out);

// `args` are the command-line arguments without the program name. Normal output (usage, error
// lines) goes to `out`; `diag` only gets the reason for refusing an over-long file name.
int run(std::span<const std::string_view> args, FileService& files, std::ostream& out,
        std::ostream& diag);

}  // namespace portspd
