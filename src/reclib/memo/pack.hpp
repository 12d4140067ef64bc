// The file steps that the DBT and FPT packs share: a work file created exclusively beside the memo
// file, the record pass, the ".BKT" backup and the reopen under the memo's name.
#pragma once

#include <functional>
#include <string>

#include "memo/memo.hpp"

namespace reclib {

struct PackKind {
  std::function<std::string()> name;  // the memo file's stored name
  const char* suffix = "";            // extension of the work file
  std::function<Status(int fd)> create_work;
  std::function<Status(const char* path, FileHandle& handle)> open_work;
  std::function<Status(FileHandle work, std::uint32_t old_block, std::uint32_t& new_block)> copy;
  std::function<Status(FileHandle handle)> close;
  std::function<Status(const char* path, FileHandle& handle)> reopen;
};

// Runs the pack of `memo` (the handle is replaced by the reopened file's, or -1 when the reopen
// failed after the files were swapped). The table is resolved again here.
Status pack_memo_file(const char* module, FileHandle table, FileHandle& memo, const PackKind& kind);

}  // namespace reclib
