// Adapter that runs the dialogs through a host-supplied C backend (orthokit_ext_set_ui).
#pragma once

#include <memory>

#include "orthokit.h"
#include "ui.hpp"

namespace orthokit {

// spelling_done, when given, is called once the library is done with a "Spelling" dialog
// (after the question of "&Change").
std::unique_ptr<Ui> MakeHostUi(const orthokit_ext_ui& callbacks, void (*spelling_done)(void*) = nullptr);

}  // namespace orthokit
