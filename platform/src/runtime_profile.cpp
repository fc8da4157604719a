// Runtime profile words, identifiers and the data root layout.
#include "platform/runtime_profile.hpp"
#include "base/try.hpp"

#include <algorithm>

namespace platform {
namespace {

// Maps a runtime profile to its word, and builds the application identifier and the data root from
// that word. Only the automation profile uses a test run id: it becomes the last directory of the
// root, so this check limits it to characters that cannot form a separator or a parent reference.
bool valid_test_run_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

std::string_view profile_word(RuntimeProfile profile) {
  switch (profile) {
    case RuntimeProfile::development:
      return "development";
    case RuntimeProfile::automation:
      return "automation";
    case RuntimeProfile::production:
      break;
  }
  return "production";
}

std::optional<RuntimeProfile> profile_from_byte(std::uint8_t value) {
  // The check relies on production being the highest enumerator: a byte one above it already gives
  // nullopt.
  if (value > static_cast<std::uint8_t>(RuntimeProfile::production)) return std::nullopt;
  return static_cast<RuntimeProfile>(value);
}

std::string profile_identifier(RuntimeProfile profile) {
  std::string identifier = "app.quillet.desktop";
  if (profile != RuntimeProfile::production) identifier.append(".").append(profile_word(profile));
  return identifier;
}

RuntimeProfile build_runtime_profile(const std::optional<std::string>& test_run_id) {
#ifdef QUILLET_AUTOMATION_PROFILE
  // Only builds with the macro defined can get automation here, and then only when an id is
  // present, even an empty one.
  if (test_run_id) return RuntimeProfile::automation;
#else
  (void)test_run_id;
#endif
  return RuntimeProfile::production;
}

tl::expected<std::filesystem::path, std::string> resolve_profile_data_root(
    const std::filesystem::path& local_app_data, RuntimeProfile profile, const std::optional<std::string>& test_run_id) {
  std::filesystem::path root = local_app_data / "Quillet" / std::string(profile_word(profile));
  // The other profiles return before the id is looked at, so an invalid one does no harm there.
  if (profile != RuntimeProfile::automation) return root;
  if (!test_run_id) return base::fail("Automation requires QUILLET_TEST_RUN_ID");
  if (!valid_test_run_id(*test_run_id))
    return base::fail("Test run id must contain 1-64 ASCII letters, digits or hyphens");
  return root / *test_run_id;
}

}  // namespace platform
