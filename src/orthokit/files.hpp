// File services of the library: its own directory, names found without regard to case (DOS
// names were case-insensitive), whole-file reads, and replacement of files through an
// exclusively created work file so that a failed write never leaves a half-written dictionary.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orthokit {

// Directory of the module (shared object or program) that holds this code, absolute.
std::string ModuleDirectory();

// dir + "/" + name, where a plain name is matched against the directory's entries without
// regard to case; a name not on disk keeps the spelling asked for.
std::string ResolveInDir(const std::string& dir, std::string_view name);

bool IsRegularFile(const std::string& path);
std::optional<std::uint64_t> FileSize(const std::string& path);

// 0, or a stream status: -1 when the file cannot be opened or read.
int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out);

// The file a path names after following symbolic links, even a dangling last one; the path
// itself when it is no link. Replacing a file replaces the link's target, never the link.
std::string FollowLinks(const std::string& path);

// Writes the bytes to a work file created beside the target and renames it over the target
// (the target of a symbolic link). 0, -1 when the work file cannot be created, -4 on a write error.
int ReplaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Read-modify-write under an exclusive lock on the file, so that two processes saving the same
// file merge instead of overwriting each other. `update` gets the current content (empty when the
// file does not exist yet) and fills the new one; it returns 0 or a stream status that aborts the
// write. Returns 0, the status of `update`, -1 when the file cannot be opened or locked, or -4.
int UpdateFileLocked(const std::string& path,
                     const std::function<int(const std::vector<std::uint8_t>& current, bool exists,
                                             std::vector<std::uint8_t>& next)>& update);

// Whether the file exists but cannot be read (a permission or I/O problem, not a missing file).
bool ExistsUnreadable(const std::string& path);

// Byte copy in 2048-byte blocks; a missing source does nothing. False on an I/O failure.
bool CopyFileBytes(const std::string& from, const std::string& to);

void RemoveFile(const std::string& path);

}  // namespace orthokit
