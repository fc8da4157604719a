// The registry model: keys by path, values in writing order, subkeys in creation order.
#include "platform/registry.hpp"

#include <algorithm>

namespace platform {

// Keeps a whole registry in memory as one map from full path to key, guarded by one mutex. This
// function finds or creates a key and expects its caller to hold that mutex; the typed readers
// take no lock themselves because they go through read_value, which does. A text set with
// fail_writes makes create_key, write_value and delete_value fail before they change anything,
// while set_dword and remove ignore it and so can still arrange contents.
RegistryModel::Key& RegistryModel::make(const std::string& path) {
  if (auto it = keys_.find(path); it != keys_.end()) return it->second;
  const auto cut = path.rfind('\\');
  if (cut != std::string::npos) {
    // The parent is made first: for A\B\C the order is A, A\B, A\B\C. An existing key returned
    // above, so a child is listed under its parent only once.
    Key& parent = make(path.substr(0, cut));
    parent.children.push_back(path.substr(cut + 1));
  }
  return keys_[path];
}

tl::expected<void, std::string> RegistryModel::create_key(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (write_failure_) return tl::unexpected(*write_failure_);
  make(std::string(key));
  return {};
}

bool RegistryModel::key_exists(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(std::string(key));
}

tl::expected<std::optional<RegistryValue>, std::string> RegistryModel::read_value(std::string_view key,
                                                                            std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = keys_.find(std::string(key));
  // A missing key is an error, whereas a missing value in an existing key is a success holding an
  // empty optional.
  if (it == keys_.end()) return tl::unexpected(std::string(kRegistryKeyMissingText));
  for (const auto& [value_name, value] : it->second.values) {
    if (value_name == name) return value;
  }
  return std::optional<RegistryValue>();
}

std::optional<std::string> RegistryModel::read_text(std::string_view key, std::string_view name) const {
  auto value = read_value(key, name);
  // Failure, a missing value and a value of another type all end as nullopt, so callers cannot
  // tell them apart.
  if (!value || !*value) return std::nullopt;
  // The first star opens the expected, the second the optional, which leaves the variant to test.
  if (const auto* text = std::get_if<std::string>(&**value)) return *text;
  return std::nullopt;
}

tl::expected<void, std::string> RegistryModel::write_value(std::string_view key, std::string_view name,
                                                      RegistryValue value) {
  std::lock_guard lock(mutex_);
  if (write_failure_) return tl::unexpected(*write_failure_);
  const auto it = keys_.find(std::string(key));
  // Unlike set_dword, this does not create the key; create_key has to come first.
  if (it == keys_.end()) return tl::unexpected(std::string(kRegistryKeyMissingText));
  auto& values = it->second.values;
  const auto old = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
  if (old != values.end()) {
    // Replacing in place keeps the value's position: writing a, b and then a again still lists a
    // first.
    old->second = std::move(value);
  } else {
    values.emplace_back(std::string(name), std::move(value));
  }
  return {};
}

tl::expected<void, std::string> RegistryModel::delete_value(std::string_view key, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (write_failure_) return tl::unexpected(*write_failure_);
  const auto it = keys_.find(std::string(key));
  // Deleting from a key that does not exist counts as success, as does deleting an unknown name.
  if (it == keys_.end()) return {};
  std::erase_if(it->second.values, [&](const auto& v) { return v.first == name; });
  return {};
}

tl::expected<std::vector<std::string>, std::string> RegistryModel::subkeys(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = keys_.find(std::string(key));
  if (it == keys_.end()) return tl::unexpected(std::string(kRegistryKeyMissingText));
  // The result is a copy holding only last path parts, so A\B appears under A as B.
  return it->second.children;
}

std::optional<std::uint32_t> RegistryModel::read_dword(std::string_view key, std::string_view name) const {
  auto value = read_value(key, name);
  if (!value || !*value) return std::nullopt;
  if (const auto* number = std::get_if<std::uint32_t>(&**value)) return *number;
  return std::nullopt;
}

void RegistryModel::set_dword(std::string_view key, std::string_view name, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  // This creates the key and its parents where needed.
  auto& values = make(std::string(key)).values;
  const auto old = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
  if (old != values.end()) {
    old->second = value;
  } else {
    values.emplace_back(std::string(name), value);
  }
}

void RegistryModel::remove(std::string_view key, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (const auto it = keys_.find(std::string(key)); it != keys_.end()) {
    std::erase_if(it->second.values, [&](const auto& v) { return v.first == name; });
  }
}

RegistryModel& system_registry() {
  // Built on the first call and shared by all callers, so values written through one reference are
  // seen through the others.
  static RegistryModel registry;
  return registry;
}

void RegistryModel::fail_writes(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  // Passing nullopt lets writes through again; otherwise the failure stays for every later write.
  write_failure_ = std::move(text);
}

}  // namespace platform
