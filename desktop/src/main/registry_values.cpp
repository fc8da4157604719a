// The registry values file: read into the platform's registry at start-up, written again
// whole, atomically, with every change the program makes.
#include "main/registry_values.hpp"

#include <cstdint>
#include <limits>
#include <system_error>
#include <variant>
#include <vector>

#include "base/try.hpp"
#include "json/codec.hpp"
#include "json/write.hpp"
#include "platform/files.hpp"

namespace quillet {

// Carries registry contents between a JSON file and the platform's registry, in both directions.
// Loading checks the whole file into a list first and then applies it; saving turns the whole hive
// back into text and replaces the file. The object's members are keys, and theirs are values: a
// text stays a text, a number becomes a 32-bit value. Load before giving the registry its store,
// or each loaded value would trigger a save.
tl::expected<void, std::string> load_registry_values(platform::Registry& registry,
                                                     const std::filesystem::path& file) {
  std::error_code error;
  // A missing file is a success that leaves the registry as it is.
  if (!std::filesystem::exists(file, error)) return {};
  auto text = platform::read_file(file);
  if (!text) return tl::unexpected(std::move(text.error()));
  auto value = json::parse(*text);
  if (!value) return tl::unexpected(std::move(value.error()));
  const std::string refused = file.string() + ": expected an object of keys, each an object of 32-bit values or texts";
  const auto* keys = value->if_object();
  if (keys == nullptr) return tl::unexpected(refused);
  // Collected here first so that a bad entry late in the file sets nothing: with
  // {"K":{"A":1},"L":{"B":-1}} the refusal at B leaves A unset too.
  std::vector<platform::RegistryKeyContent> contents;
  for (const auto& [key, names] : *keys) {
    const auto* members = names.if_object();
    if (members == nullptr || key.empty()) return tl::unexpected(refused);
    // This reference is good only until the next emplace_back, so it must not be used beyond this
    // pass of the loop.
    platform::RegistryKeyContent& content = contents.emplace_back(platform::RegistryKeyContent{key, {}});
    for (const auto& [name, item] : *members) {
      if (const auto* text = item.if_string()) {
        content.values.emplace_back(name, *text);
        continue;
      }
      const auto* u = item.if_u64();
      // 4294967295 is the largest number taken; 4294967296 is refused, not cut down to 0.
      if (u == nullptr || *u > std::numeric_limits<std::uint32_t>::max()) return tl::unexpected(refused);
      content.values.emplace_back(name, static_cast<std::uint32_t>(*u));
    }
  }
  // Loaded before the registry has a store, so these changes write no file.
  for (const auto& content : contents) {
    // Creating the key first keeps keys that have no values, such as "Empty":{}. A failure here
    // returns at once and does not undo the entries already applied.
    QUILLET_TRY(registry.create_key(content.path));
    for (const auto& [name, item] : content.values) QUILLET_TRY(registry.write_value(content.path, name, item));
  }
  return {};
}

std::string registry_values_text(const std::vector<platform::RegistryKeyContent>& hive) {
  json::Object keys;
  for (const auto& content : hive) {
    json::Object values;
    for (const auto& [name, item] : content.values) {
      if (const auto* text = std::get_if<std::string>(&item)) {
        values.insert_or_assign(name, json::Value(*text));
      } else {
        values.insert_or_assign(name, json::Value(std::get<std::uint32_t>(item)));
      }
    }
    keys.insert_or_assign(content.path, json::Value(std::move(values)));
  }
  return json::to_text(json::Value(std::move(keys)));
}

platform::RegistryStore registry_values_store(std::filesystem::path file) {
  return [file = std::move(file)](const std::vector<platform::RegistryKeyContent>& hive) -> tl::expected<void, std::string> {
    // The folder has to exist before the file can be written; an error from either step goes back
    // to the registry as text.
    QUILLET_TRY(platform::create_private_folder(file.parent_path()));
    return platform::write_file_atomic(file, registry_values_text(hive));
  };
}

}  // namespace quillet
