// The setup hook: on the UI thread, once, before any window exists. Opens the notes storage (or
// the lab substitute) and registers it with the agent host's services over it, opens the main
// window, and starts the background update check and, with the notes database, the agent pipe
// server.
#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "agent_host/host_services.hpp"
#include "framework/app.hpp"
#include "storage/storage.hpp"

namespace quillet {

// An error ends the run (status 1 with logs/startup-error.txt); a storage that cannot be
// opened is no error: it stays registered as unavailable with its text.
tl::expected<void, std::string> setup_application(const framework::AppHandle& app);

// What the agent host reads and does through the notes storage: readiness, icon imports, file
// intake, the readable copy of an image, a page's attachment files. Holds the storage weakly.
agent_host::StorageBodies agent_storage_bodies(const std::shared_ptr<storage::Storage>& storage);

}  // namespace quillet
