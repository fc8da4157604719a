// Reading the registry values file into the platform's registry model.
#include "main/registry_values.hpp"

#include <cstdint>
#include <limits>
#include <system_error>
#include <tuple>
#include <vector>

#include "json/codec.hpp"
#include "platform/files.hpp"

namespace quillet {

tl::expected<void, std::string> load_registry_values(platform::RegistryModel& registry,
                                                     const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return {};
  auto text = platform::read_file(file);
  if (!text) return tl::unexpected(std::move(text.error()));
  auto value = json::parse(*text);
  if (!value) return tl::unexpected(std::move(value.error()));
  const std::string refused = file.string() + ": expected an object of keys, each an object of 32-bit values";
  const auto* keys = value->if_object();
  if (keys == nullptr) return tl::unexpected(refused);
  std::vector<std::tuple<std::string, std::string, std::uint32_t>> values;
  for (const auto& [key, names] : *keys) {
    const auto* members = names.if_object();
    if (members == nullptr) return tl::unexpected(refused);
    for (const auto& [name, number] : *members) {
      const auto* u = number.if_u64();
      if (u == nullptr || *u > std::numeric_limits<std::uint32_t>::max()) return tl::unexpected(refused);
      values.emplace_back(key, name, static_cast<std::uint32_t>(*u));
    }
  }
  for (const auto& [key, name, number] : values) registry.set_dword(key, name, number);
  return {};
}

}  // namespace quillet
