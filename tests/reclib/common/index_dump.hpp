// Debian's index_dump (libdbd-xbase-perl): the independent reader of NDX, NTX, MDX and FoxPro
// indexes that the families' peer tests compare their walks with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testutil {

// What a shell command printed on its standard output (the command redirects its errors).
inline std::string command_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// One line of the listing: the text printed for the key and the record number after it.
struct Dumped {
  std::string key;
  std::uint32_t recno;
};

// Runs index_dump with `args` (options, the quoted file, the tag or "x", the redirection of its
// errors) and splits its listing: the key up to the last blank of a line, the record number after
// it (a line without a blank is kept whole, record 0). With `trim_pad` the key's trailing blanks
// and NULs are dropped: the peer fills the pad of later keys with NULs.
inline std::vector<Dumped> index_dump(const std::string& args, bool trim_pad = false) {
  std::vector<Dumped> out;
  const std::string text = command_output("/usr/bin/index_dump " + args);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t eol = text.find('\n', at);
    std::string s = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    at = eol == std::string::npos ? text.size() : eol + 1;
    std::size_t sp = s.find_last_of(' ');
    if (sp == std::string::npos) {
      out.push_back({s, 0});
      continue;
    }
    std::size_t end = sp;
    if (trim_pad) {
      std::size_t last = s.find_last_not_of(std::string(" \0", 2), sp);
      end = last == std::string::npos ? 0 : last + 1;
    }
    out.push_back({s.substr(0, end), static_cast<std::uint32_t>(std::strtoul(s.c_str() + sp + 1, nullptr, 10))});
  }
  return out;
}

}  // namespace testutil
