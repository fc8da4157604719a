// The registry values this system keeps in place of the desktop's registry: the file
// "registry.json" in the user's settings folder, an object of keys, each an object of 32-bit
// values and texts, e.g. {"Software\\...\\Personalize": {"AppsUseLightTheme": 1}}. Read at
// start-up; an installer (or the user) may write it, and every change the program makes to the
// registry is written back to it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/registry.hpp"

namespace quillet {

inline constexpr const char* kRegistryFileName = "registry.json";

// Sets every value of the file in `registry`. A missing file sets nothing; a file that does not
// read, or a value that is not an unsigned 32-bit number, is refused with its reason and sets
// nothing.
tl::expected<void, std::string> load_registry_values(platform::Registry& registry,
                                                     const std::filesystem::path& file);

// The file's text for the hive: keys and names in byte order.
std::string registry_values_text(const std::vector<platform::RegistryKeyContent>& hive);
// Writes the hive to `file` (its folder made private when missing), replacing it atomically;
// the file is the user's alone (0600). A failure is the system's text.
platform::RegistryStore registry_values_store(std::filesystem::path file);

}  // namespace quillet
