// The search window's commands and the seams through which it opens its window and reaches the
// island's lifecycle.
#pragma once

#include "framework/app.hpp"

namespace quillet {

// Gives the search window the shell's window opener, and the island's lifecycle its hiding and
// its outside clicks.
void install_search_window_seams(const framework::AppHandle& app);

}  // namespace quillet
