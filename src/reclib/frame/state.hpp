// Frame internals shared by the frame's own modules only.
#pragma once

#include <memory>
#include <vector>

#include "frame/frame.hpp"

namespace reclib {
std::vector<std::unique_ptr<Task>>& task_table();
void forget_task(Task* t);
void set_last_code(Status c);
}  // namespace reclib
