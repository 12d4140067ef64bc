// Adapter that runs the dialogs through a host-supplied C backend (orthokit_ext_set_ui).
#pragma once

#include <memory>

#include "orthokit.h"
#include "ui.hpp"

namespace orthokit {

std::unique_ptr<Ui> MakeHostUi(const orthokit_ext_ui& callbacks);

}  // namespace orthokit
