// The process environment and the folders derived from it. Lookups are injectable so the rules
// can be tested without touching the real environment.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace platform {

// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Reads the real environment.
std::optional<std::string> get_environment(const std::string& name);

// Removes a variable from the real environment.
tl::expected<void, std::string> unset_environment(const std::string& name);

// The local application data folder, shared by both programs: LOCALAPPDATA, else
// XDG_DATA_HOME, else HOME + "/.local/share". Only absolute values count: an empty or relative
// value would put the data under whatever folder the process happens to run in.
// None usable → "LOCALAPPDATA is required".
tl::expected<std::filesystem::path, std::string> local_app_data(const EnvironmentLookup& lookup = get_environment);

// The program's settings folder of the desktop: $XDG_CONFIG_HOME/quillet when that is an
// absolute path, else $HOME/.config/quillet; none without either.
std::optional<std::filesystem::path> user_config_folder(const EnvironmentLookup& lookup = get_environment);

}  // namespace platform
