// The registry as a model: the hive in memory, with what the user does to it (setting and
// removing values, as when the desktop's theme changes), failing writes with an operating-system
// text, and the whole hive for inspection.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/registry.hpp"

namespace platform {

class RegistryModel final : public Registry {
 public:
  RegistryModel() = default;
  RegistryModel(const RegistryModel&) = delete;
  RegistryModel& operator=(const RegistryModel&) = delete;

  std::optional<std::uint32_t> read_dword(std::string_view key, std::string_view name) const override;
  std::optional<std::string> read_text(std::string_view key, std::string_view name) const override;
  tl::expected<std::vector<std::string>, std::string> subkeys(std::string_view key) const override;
  tl::expected<void, std::string> create_key(std::string_view key) override;
  tl::expected<void, std::string> write_value(std::string_view key, std::string_view name,
                                              RegistryValue value) override;
  tl::expected<void, std::string> delete_value(std::string_view key, std::string_view name) override;
  // Changes set by the model's own hooks are not stored by themselves (they reach the store
  // with the next change).
  void set_store(RegistryStore store) override;

  bool key_exists(std::string_view key) const;
  // The key must exist; none for a missing value.
  tl::expected<std::optional<RegistryValue>, std::string> read_value(std::string_view key, std::string_view name) const;
  // Every key that holds values or has no subkeys (the others follow from their subkeys'
  // paths), in path order.
  std::vector<RegistryKeyContent> contents() const;

  // The user sets or removes a value (the key is made as needed; never fails).
  void set_dword(std::string_view key, std::string_view name, std::uint32_t value);
  void set_text(std::string_view key, std::string_view name, std::string value);
  void remove(std::string_view key, std::string_view name);
  // Every later create and write fails with `text` (none: they work again).
  void fail_writes(std::optional<std::string> text);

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

// The registry model of model_facilities(), for a test's verbs on the process's registry.
RegistryModel& registry_model();

}  // namespace platform
