// The argument tests, the run mode and the fresh-start rule of the shell's managed state.
#include "main/host.hpp"

#include <algorithm>

#include "framework/app.hpp"
#include "platform/files.hpp"

namespace quillet {

// These helpers match whole arguments exactly, read the run mode from the managed host, and decide
// from the notes database and that mode whether a start is fresh.
bool has_argument(std::span<const std::string> arguments, std::string_view wanted) {
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) { return a == wanted; });
}

bool has_agent_start_argument(std::span<const std::string> arguments) {
  return has_argument(arguments, "--agent-start");
}

RunMode run_mode(const framework::AppHandle& app) {
  const auto host = app.try_state<Host>();
  // Before a Host is managed, callers get a default RunMode.
  return host ? host->mode : RunMode{};
}

bool decide_fresh_start(const std::filesystem::path& data_root, const RunMode& mode) {
  const auto status = platform::status_follow(data_root / kNotesDatabaseFileName);
  // An existing database rules out a fresh start, however the program was started.
  if (status && status->exists()) return false;
  return !mode.started_by_agent && !mode.started_at_log_on;
}

}  // namespace quillet
