// The current user's registry hive, as a model: keys named by paths with "\" between their
// parts, each with text or 32-bit values and subkeys in the order they were made. A missing
// value reads as absent and the caller applies its default. A test sets and removes values (the
// user changing the desktop's theme, say) and can make writes fail with an operating-system text.
// The program's own changes can be kept somewhere (a file on this system): each is handed to
// the store before it takes effect.
#pragma once

#include <cstdint>
#include <functional>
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

class RegistryModel {
 public:
  RegistryModel() = default;
  RegistryModel(const RegistryModel&) = delete;
  RegistryModel& operator=(const RegistryModel&) = delete;

  // A 32-bit value; none when it is missing or of another kind.
  std::optional<std::uint32_t> read_dword(std::string_view key, std::string_view name) const;
  // Model: the user sets or removes a value (the key is made as needed; never fails).
  void set_dword(std::string_view key, std::string_view name, std::uint32_t value);
  void set_text(std::string_view key, std::string_view name, std::string value);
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

  // Every key that holds values or has no subkeys (the others follow from their subkeys'
  // paths), in path order.
  std::vector<RegistryKeyContent> contents() const;
  // From now on create, write and delete hand the hive they would make to `store` first; its
  // failure is theirs and changes nothing. Changes set by the model's own hooks are not stored
  // by themselves (they reach the store with the next change).
  void set_store(RegistryStore store);

 private:
  struct Key {
    std::vector<std::pair<std::string, RegistryValue>> values;
    std::vector<std::string> children;
  };
  using Keys = std::map<std::string, Key>;
  static Key& make(Keys& keys, const std::string& path);
  static std::vector<RegistryKeyContent> contents_of(const Keys& keys);
  // Runs `change` on a copy of the keys; stores the copy, then makes it the hive.
  template <class F>
  tl::expected<void, std::string> change(F&& change);

  std::mutex change_mutex_;  // one change at a time, from its copy to its store
  mutable std::mutex mutex_;
  Keys keys_;
  std::optional<std::string> write_failure_;
  RegistryStore store_;
};

// The process's registry.
RegistryModel& system_registry();

}  // namespace platform
