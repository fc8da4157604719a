// The registry values this system keeps in place of the desktop's registry: the file
// "registry.json" in the user's settings folder, an object of keys, each an object of 32-bit
// values, e.g. {"Software\\...\\Personalize": {"AppsUseLightTheme": 1}}. Read once at start-up.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "platform/registry.hpp"

namespace quillet {

inline constexpr const char* kRegistryFileName = "registry.json";

// Sets every value of the file in `registry`. A missing file sets nothing; a file that does not
// read, or a value that is not an unsigned 32-bit number, is refused with its reason and sets
// nothing.
tl::expected<void, std::string> load_registry_values(platform::RegistryModel& registry,
                                                     const std::filesystem::path& file);

}  // namespace quillet
