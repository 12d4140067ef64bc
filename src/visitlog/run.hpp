// One run of the program: read the configuration and the BBS files, keep the caller log and the
// usage history, write the screens.
#pragma once

#include <cstdio>
#include <string>

namespace visitlog {

// The help text shown when no configuration file is named.
std::string help_text();

// Performs one run with the configuration file at `config_path`, writing the progress log to
// `console`. Throws RunError when a file error stops the run.
void run(const std::string& config_path, std::FILE* console);

}  // namespace visitlog
