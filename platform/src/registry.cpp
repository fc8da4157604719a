// The registry model: a map from (key, name) to a 32-bit value.
#include "platform/registry.hpp"

namespace platform {

std::optional<std::uint32_t> RegistryModel::read_dword(std::string_view key, std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(std::pair{std::string(key), std::string(name)});
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void RegistryModel::set_dword(std::string_view key, std::string_view name, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  values_[{std::string(key), std::string(name)}] = value;
}

void RegistryModel::remove(std::string_view key, std::string_view name) {
  std::lock_guard lock(mutex_);
  values_.erase(std::pair{std::string(key), std::string(name)});
}

RegistryModel& system_registry() {
  static RegistryModel registry;
  return registry;
}

}  // namespace platform
