// The current user's registry hive: keys named by paths with "\" between their parts, each with
// text or 32-bit values and subkeys in the order they were made. A missing value reads as absent
// and the caller applies its default. The program's own changes can be kept somewhere (a file on
// this system): each is handed to the store before it takes effect.
// RegistryModel in platform/testing is the test double, with which a test plays the user.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

using RegistryValue = std::variant<std::string, std::uint32_t>;

// One key of the hive with its values in writing order.
struct RegistryKeyContent {
  std::string path;
  std::vector<std::pair<std::string, RegistryValue>> values;
  friend bool operator==(const RegistryKeyContent&, const RegistryKeyContent&) = default;
};
// Keeps the whole hive as it is to be after a change; a failure refuses the change.
using RegistryStore = std::function<tl::expected<void, std::string>(const std::vector<RegistryKeyContent>& hive)>;

// The current user's personalisation key of the desktop theme values.
inline constexpr std::string_view kPersonalizeKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

inline constexpr const char* kRegistryKeyMissingText = "The system cannot find the file specified. (os error 2)";

class Registry {
 public:
  virtual ~Registry() = default;

  // A 32-bit value; none when it is missing or of another kind.
  virtual std::optional<std::uint32_t> read_dword(std::string_view key, std::string_view name) const = 0;
  // A text value; none when it is missing or not text (or the key is missing).
  virtual std::optional<std::string> read_text(std::string_view key, std::string_view name) const = 0;
  // The direct subkeys' names, in creation order.
  virtual tl::expected<std::vector<std::string>, std::string> subkeys(std::string_view key) const = 0;

  // Creates the key and its parents when missing.
  virtual tl::expected<void, std::string> create_key(std::string_view key) = 0;
  // The key must exist.
  virtual tl::expected<void, std::string> write_value(std::string_view key, std::string_view name,
                                                      RegistryValue value) = 0;
  // A missing value is success.
  virtual tl::expected<void, std::string> delete_value(std::string_view key, std::string_view name) = 0;

  // From now on create, write and delete hand the hive they would make to `store` first; its
  // failure is theirs and changes nothing. For a hive that nothing else keeps (this system's).
  virtual void set_store(RegistryStore store) = 0;
};

// The process's registry.
Registry& system_registry();

}  // namespace platform
