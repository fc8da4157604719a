// Start at log-on: the framework's facility with enable, disable and is-enabled. It keeps the
// entry named after the program in the registry's Run key (through the Registry interface, so a
// test hands it a model) and, on this system, a real XDG autostart entry
// (<config home>/autostart/<name>.desktop) that the desktop session starts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/environment.hpp"
#include "platform/registry.hpp"

namespace platform {

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// $XDG_CONFIG_HOME when absolute, else $HOME/.config; "HOME is required" without either.
tl::expected<std::filesystem::path, std::string> config_home(const EnvironmentLookup& lookup = get_environment);

// The Exec value of a desktop entry that runs `program` with `arguments`: each argument
// quoted where needed, `"`, `` ` ``, `$` and `\` escaped inside quotes, `%` doubled, then the
// string escapes of the file applied. Refused for a control character, which no Exec line
// can carry.
tl::expected<std::string, std::string> desktop_entry_exec(const std::string& program,
                                                          const std::vector<std::string>& arguments);

struct AutostartSettings {
  std::string name;  // the product name: the Run value and the entry's Name
  std::vector<std::string> arguments;
  std::filesystem::path config_home;
  std::shared_ptr<Registry> registry;
  std::function<tl::expected<std::filesystem::path, std::string>()> executable;
};

class Autostart {
 public:
  explicit Autostart(AutostartSettings settings) : settings_(std::move(settings)) {}

  tl::expected<void, std::string> enable() const;
  tl::expected<void, std::string> disable() const;
  // The Run value is there and so is the session's entry.
  tl::expected<bool, std::string> is_enabled() const;
  std::filesystem::path entry_path() const;
  const AutostartSettings& settings() const { return settings_; }

 private:
  AutostartSettings settings_;
};

}  // namespace platform
