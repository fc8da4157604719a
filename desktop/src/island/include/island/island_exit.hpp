// The island's part of the program's exit, on the UI thread: the lifecycle taken apart, the
// frame pump stopped, the shadow released, then the application ends with status 0.
#pragma once

#include "framework/app.hpp"

namespace quillet::island {

// A second run finds the teardown done; the application's first exit decides the status.
void run_island_exit(const framework::AppHandle& app);
// True once the island's exit has run in this application.
bool island_exit_done(const framework::AppHandle& app);

}  // namespace quillet::island
