// The setup hook: on the UI thread, once, before any window exists. Opens the notes storage (or
// the lab substitute) and registers it, opens the main window, and starts the background
// update check and, with the notes database, the agent pipe server.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "framework/app.hpp"

namespace quillet {

// An error ends the run (status 1 with logs/startup-error.txt); a storage that cannot be
// opened is no error: it stays registered as unavailable with its text.
tl::expected<void, std::string> setup_application(const framework::AppHandle& app);

}  // namespace quillet
