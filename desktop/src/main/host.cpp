// The argument tests and the fresh-start rule of the shell's managed state.
#include "main/host.hpp"

#include <algorithm>

#include "platform/files.hpp"

namespace quillet {

bool has_argument(std::span<const std::string> arguments, std::string_view wanted) {
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) { return a == wanted; });
}

bool has_agent_start_argument(std::span<const std::string> arguments) {
  return has_argument(arguments, "--agent-start");
}

bool decide_fresh_start(const std::filesystem::path& data_root, std::span<const std::string> arguments) {
  const auto status = platform::status_follow(data_root / kNotesDatabaseFileName);
  if (status && status->exists()) return false;
  return !has_agent_start_argument(arguments) && !has_argument(arguments, "--autostart");
}

}  // namespace quillet
