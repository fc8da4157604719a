// The standard streams of a console program: standard input as a handle, and whether a
// stream shows on a terminal.
#pragma once

#include <cstdio>

#include "platform/descriptor.hpp"

namespace platform {

// Not owned: the process keeps it open.
NativeHandle standard_input();

bool is_terminal(std::FILE* stream);

}  // namespace platform
