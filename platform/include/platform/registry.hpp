// Registry values, as a model: 32-bit values under a key path, as the desktop's personalisation
// settings keep them. A missing value reads as absent and the caller applies its default; a
// test sets and removes values to stand for the user changing the desktop's theme.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The current user's personalisation key of the desktop theme values.
inline constexpr std::string_view kPersonalizeKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

class RegistryModel {
 public:
  std::optional<std::uint32_t> read_dword(std::string_view key, std::string_view name) const;
  void set_dword(std::string_view key, std::string_view name, std::uint32_t value);
  void remove(std::string_view key, std::string_view name);

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::uint32_t, std::less<>> values_;
};

// The process's registry.
RegistryModel& system_registry();

}  // namespace platform
