// Helpers shared by both memo kinds: path pieces for the packs and the pass-on of file-layer
// failures. Logs only under the caller's module.
#include <cctype>

#include "memo/memo.hpp"

namespace reclib {

Status pass_on(const char* module, int line, Status st) {
  // The file layer reports short reads and writes without a log line; the memo call that met
  // them writes its own.
  if (st == code::kRead || st == code::kWrite) return fail(module, line, st);
  return set_code(st);
}

std::string_view path_directory(std::string_view path) {
  std::size_t cut = path.find_last_of(":\\/");
  return cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut + 1);
}

std::string_view path_base(std::string_view path) {
  std::string_view base = path.substr(path_directory(path).size());
  std::size_t dot = base.find_last_of('.');
  return dot == std::string_view::npos ? base : base.substr(0, dot);
}

std::string replace_extension(std::string_view path, std::string_view ext) {
  std::string_view dir = path_directory(path);
  std::string_view base = path.substr(dir.size());
  std::size_t dot = base.find_last_of('.');
  std::string out(dir);
  out.append(dot == std::string_view::npos ? base : base.substr(0, dot));
  out.append(ext);
  return out;
}

}  // namespace reclib
