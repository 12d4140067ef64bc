// The common body of the walk exports (first, last, next, previous, current).
#pragma once

#include "fox/fox.hpp"

namespace reclib::fox {

enum class Walk { kFirst, kLast, kNext, kPrevious, kCurrent };

// Runs one walk on the tag and hands back its key and record number.
Status walk_export(const char* module, std::uint32_t tag_handle, Walk walk, char* key, std::uint32_t* record);

}  // namespace reclib::fox
