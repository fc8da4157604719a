// The setup hook: on the UI thread, once, before any window exists. Opens the notes storage (or
// the lab substitute) and registers it, opens the main window, and starts the background
// update check and, with the notes database, the agent pipe server.
#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "storage/storage.hpp"

namespace quillet {

// An error ends the run (status 1 with logs/startup-error.txt); a storage that cannot be
// opened is no error: it stays registered as unavailable with its text.
tl::expected<void, std::string> setup_application(const framework::AppHandle& app);

// Hands the agent host (its AgentServices state, when registered) what it reads of the notes
// storage: readiness, the readable copy of an image, a page's attachment files.
void connect_agent_to_storage(const framework::AppHandle& app, const std::shared_ptr<storage::Storage>& storage);

}  // namespace quillet
