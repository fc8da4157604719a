// Runtime profiles: words, identifiers and the three data root layouts with both refusals.
#include "platform/runtime_profile.hpp"
#include "base/try.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Pins the fixed strings and byte values of the runtime profiles, then runs
// resolve_profile_data_root over a table of accepted and refused inputs. The strings are spelled
// out rather than computed, so a change to a directory name, identifier or error text shows up as
// a failure.
TEST(RuntimeProfile, WordsIdentifiersAndBytes) {
  EXPECT_EQ(profile_word(RuntimeProfile::development), "development");
  EXPECT_EQ(profile_word(RuntimeProfile::automation), "automation");
  EXPECT_EQ(profile_word(RuntimeProfile::production), "production");
  EXPECT_EQ(profile_identifier(RuntimeProfile::production), "app.quillet.desktop");
  EXPECT_EQ(profile_identifier(RuntimeProfile::development), "app.quillet.desktop.development");
  EXPECT_EQ(profile_identifier(RuntimeProfile::automation), "app.quillet.desktop.automation");
  // Bytes 0 and 2 are the two ends of the accepted range, and 3 is the first value past it.
  EXPECT_EQ(profile_from_byte(0), RuntimeProfile::development);
  EXPECT_EQ(profile_from_byte(2), RuntimeProfile::production);
  EXPECT_EQ(profile_from_byte(3), std::nullopt);
}

TEST(RuntimeProfile, ResolveDataRoot) {
  struct Case {
    RuntimeProfile profile;
    std::optional<std::string> test_run_id;
    // Holds either the expected path or the expected error text; the loop picks its assertions by
    // which one is present.
    tl::expected<std::string, std::string> expected;
  };
  const std::string invalid = "Test run id must contain 1-64 ASCII letters, digits or hyphens";
  const std::string base = "/home/a/.local/share";
  // The longest id allowed; the table also has one of 65 characters, just over the limit.
  const std::string id64(64, 'a');
  // The first three rows show that outside automation an id has no effect, whether absent,
  // malformed or valid. The refusals keep an absent id apart from an empty one, which have
  // different texts, and cover an underscore, non-ASCII bytes, dots and a slash.
  const Case cases[] = {
      {RuntimeProfile::production, std::nullopt, base + "/Quillet/production"},
      {RuntimeProfile::production, "not_valid_but_ignored", base + "/Quillet/production"},
      {RuntimeProfile::development, "x", base + "/Quillet/development"},
      {RuntimeProfile::automation, "Run-42-abc", base + "/Quillet/automation/Run-42-abc"},
      {RuntimeProfile::automation, id64, base + "/Quillet/automation/" + id64},
      {RuntimeProfile::automation, std::nullopt, base::fail("Automation requires QUILLET_TEST_RUN_ID")},
      {RuntimeProfile::automation, "", tl::unexpected(invalid)},
      {RuntimeProfile::automation, std::string(65, 'a'), tl::unexpected(invalid)},
      {RuntimeProfile::automation, "run_1", tl::unexpected(invalid)},
      {RuntimeProfile::automation, "caf\xC3\xA9", tl::unexpected(invalid)},
      {RuntimeProfile::automation, "../escape", tl::unexpected(invalid)},
      {RuntimeProfile::automation, "a/b", tl::unexpected(invalid)},
  };
  for (const auto& c : cases) {
    // An absent id is printed as a word, so its trace differs from that of the empty id.
    SCOPED_TRACE(std::string(profile_word(c.profile)) + " " + c.test_run_id.value_or("<absent>"));
    const auto root = resolve_profile_data_root(base, c.profile, c.test_run_id);
    if (c.expected) {
      ASSERT_TRUE(root) << root.error();
      // With `/` between the parts on both systems.
      EXPECT_EQ(root->generic_string(), *c.expected);
    } else {
      // Comparing whole results makes an unexpected success fail here as well as a wrong text.
      EXPECT_EQ(root, tl::unexpected(c.expected.error()));
    }
  }
}

}  // namespace
}  // namespace platform
