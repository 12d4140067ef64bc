// Helpers shared by the walk modules.
#pragma once

#include "ndx/ndx.hpp"

namespace reclib::ndx {
// The key and record number at the position of the descent path (203 when there is none).
Status key_at_position(NdxIndex& x, void* key, std::uint32_t& recno);
// First or last key of the index.
Status go_end(NdxIndex& x, bool last, void* key, std::uint32_t& recno);
// The body of the walk exports: lookup, null checks, stale header, the re-finding of the saved
// position for relative moves in shared write-through mode, the step, the saved position.
Status walk_export(const char* module, FileHandle handle, void* key, std::uint32_t* recno,
                   Status (*step)(NdxIndex&, void*, std::uint32_t&), bool refind);
}  // namespace reclib::ndx
