// The runtime profile of a build and the data root it selects. Both programs use these so that
// they meet in the same folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace platform {

enum class RuntimeProfile : std::uint8_t { development = 0, automation = 1, production = 2 };

// "development", "automation" or "production".
std::string_view profile_word(RuntimeProfile profile);

// The profile stored as one byte; nothing for an unknown value.
std::optional<RuntimeProfile> profile_from_byte(std::uint8_t value);

// "app.quillet.desktop" for production, else "app.quillet.desktop." + the profile word.
std::string profile_identifier(RuntimeProfile profile);

// The profile this build runs. A build made with automation allowed runs the automation
// profile while a test-run id is set; every other build, the shipped one among them, always
// runs production and ignores the id.
RuntimeProfile build_runtime_profile(const std::optional<std::string>& test_run_id);

// <local app data>/Quillet/<word>, and for automation /<test run id> below that. Only builds
// the path; creates nothing.
tl::expected<std::filesystem::path, std::string> resolve_profile_data_root(
    const std::filesystem::path& local_app_data, RuntimeProfile profile, const std::optional<std::string>& test_run_id);

}  // namespace platform
