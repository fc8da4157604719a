// The current user's registry hive, as a model: keys named by paths with "\" between their
// parts, each with text or 32-bit values and subkeys in the order they were made. A missing
// value reads as absent and the caller applies its default. A test sets and removes values (the
// user changing the desktop's theme, say) and can make writes fail with an operating-system text.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

using RegistryValue = std::variant<std::string, std::uint32_t>;

// The current user's personalisation key of the desktop theme values.
inline constexpr std::string_view kPersonalizeKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

inline constexpr const char* kRegistryKeyMissingText = "The system cannot find the file specified. (os error 2)";

class RegistryModel {
 public:
  RegistryModel() = default;
  RegistryModel(const RegistryModel&) = delete;
  RegistryModel& operator=(const RegistryModel&) = delete;

  // A 32-bit value; none when it is missing or of another kind.
  std::optional<std::uint32_t> read_dword(std::string_view key, std::string_view name) const;
  // Model: the user sets or removes a value (the key is made as needed; never fails).
  void set_dword(std::string_view key, std::string_view name, std::uint32_t value);
  void remove(std::string_view key, std::string_view name);

  // Creates the key and its parents when missing.
  tl::expected<void, std::string> create_key(std::string_view key);
  bool key_exists(std::string_view key) const;
  // The key must exist; none for a missing value.
  tl::expected<std::optional<RegistryValue>, std::string> read_value(std::string_view key, std::string_view name) const;
  // A text value; none when it is missing or not text (or the key is missing).
  std::optional<std::string> read_text(std::string_view key, std::string_view name) const;
  tl::expected<void, std::string> write_value(std::string_view key, std::string_view name, RegistryValue value);
  // A missing value is success.
  tl::expected<void, std::string> delete_value(std::string_view key, std::string_view name);
  // The direct subkeys' names, in creation order.
  tl::expected<std::vector<std::string>, std::string> subkeys(std::string_view key) const;

  // Model: every later create and write fails with `text` (none: they work again).
  void fail_writes(std::optional<std::string> text);

 private:
  struct Key {
    std::vector<std::pair<std::string, RegistryValue>> values;
    std::vector<std::string> children;
  };
  Key& make(const std::string& path);

  mutable std::mutex mutex_;
  std::map<std::string, Key> keys_;
  std::optional<std::string> write_failure_;
};

// The process's registry.
RegistryModel& system_registry();

}  // namespace platform
