// The settings window's own window where the browser's page windows are held inside ours.
#pragma once

#include "framework/app.hpp"

namespace quillet {

// Where every page window is shown inside a window of the program's own (Windows), gives the
// settings window one as the island's windows have theirs: frameless, at the settings window's
// place and size, shown and hidden with it, kept for the next settings window when it closes.
// Elsewhere the browser's window stays the settings window's and nothing is made.
void host_settings_window(const framework::AppHandle& app);

}  // namespace quillet
