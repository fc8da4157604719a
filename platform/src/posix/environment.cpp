// Environment access and the local application data rule.
#include "platform/environment.hpp"

#include <cerrno>
#include <cstdlib>

#include "base/os_error.hpp"
#include "base/try.hpp"

namespace platform {

// Reads and unsets environment variables and derives the user's data and settings folders. The
// folder rules take a lookup callback instead of reading the environment themselves, and try their
// variables in order until one holds an absolute path.
std::optional<std::string> get_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

tl::expected<void, std::string> unset_environment(const std::string& name) {
  if (::unsetenv(name.c_str()) != 0) return tl::unexpected(base::last_os_error_text());
  return {};
}

namespace {

std::optional<std::filesystem::path> absolute_variable(const EnvironmentLookup& lookup, const char* name) {
  auto value = lookup(name);
  // A relative value such as "data/x" counts as unset, so the result does not depend on the
  // working directory.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace

tl::expected<std::filesystem::path, std::string> local_app_data(const EnvironmentLookup& lookup) {
  const auto absolute = [&](const char* name) { return absolute_variable(lookup, name); };
  if (auto folder = absolute("LOCALAPPDATA")) return *folder;
  if (auto folder = absolute("XDG_DATA_HOME")) return *folder;
  // HOME=/home/user gives /home/user/.local/share.
  if (auto home = absolute("HOME")) return *home / ".local" / "share";
  return base::fail("LOCALAPPDATA is required");
}

std::optional<std::filesystem::path> user_config_folder(const EnvironmentLookup& lookup) {
  // The program's own folder name is appended here, whereas local_app_data returns the shared
  // folder.
  if (auto folder = absolute_variable(lookup, "XDG_CONFIG_HOME")) return *folder / "quillet";
  if (auto home = absolute_variable(lookup, "HOME")) return *home / ".config" / "quillet";
  return std::nullopt;
}

}  // namespace platform
