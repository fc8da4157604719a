// The local application data and settings folder rules over a fake environment.
#include "platform/environment.hpp"
#include "base/try.hpp"

#include <gtest/gtest.h>

#include <map>

namespace platform {
namespace {

// Checks how the data and settings folders are chosen, using lookups over a map so that those
// cases depend on nothing set outside the test. A lookup gives nullopt for a missing name and the
// stored text otherwise, so an empty value reaches the folder rules as an empty string. The last
// test uses the real environment, with a variable of its own that it removes again.
TEST(Environment, LocalAppDataPrecedence) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    tl::expected<std::filesystem::path, std::string> expected;
  };
  // Shared by the cases in which no variable holds an absolute path.
  const tl::unexpected<std::string> required(std::string("LOCALAPPDATA is required"));
  const Case cases[] = {
      {"LOCALAPPDATA first",
       {{"LOCALAPPDATA", "/data/local"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/a"}},
       std::filesystem::path("/data/local")},
      {"XDG_DATA_HOME next", {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/a"}}, std::filesystem::path("/xdg")},
      {"HOME last", {{"HOME", "/home/a"}}, std::filesystem::path("/home/a/.local/share")},
      {"empty LOCALAPPDATA is missing", {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}}, std::filesystem::path("/xdg")},
      {"relative values are missing",
       {{"LOCALAPPDATA", "Local"}, {"XDG_DATA_HOME", "share"}, {"HOME", "/home/a"}},
       std::filesystem::path("/home/a/.local/share")},
      {"nothing set", {}, required},
      {"nothing usable", {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "x"}, {"HOME", ""}}, required},
      {"relative HOME", {{"HOME", "home/a"}}, required},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lookup = [&](const std::string& name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(local_app_data(lookup), c.expected);
  }
}

TEST(Environment, UserConfigFolderPrecedence) {
  const auto folder = [](std::map<std::string, std::string> variables) {
    // Capturing the map by reference works because it is the outer lambda's own parameter and
    // lives until user_config_folder returns.
    return user_config_folder([&](const std::string& name) -> std::optional<std::string> {
      const auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    });
  };
  EXPECT_EQ(folder({{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/a"}}), std::filesystem::path("/xdg/quillet"));
  // A relative value is passed over as if unset, and the fallback adds .config below HOME.
  EXPECT_EQ(folder({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/a"}}),
            std::filesystem::path("/home/a/.config/quillet"));
  // With nothing usable the answer is nullopt, where local_app_data gives an error text.
  EXPECT_EQ(folder({{"HOME", ""}}), std::nullopt);
}

TEST(Environment, RealEnvironmentReadAndUnset) {
  ASSERT_EQ(::setenv("QUILLET_PLATFORM_TEST_VARIABLE", "value", 1), 0);
  EXPECT_EQ(get_environment("QUILLET_PLATFORM_TEST_VARIABLE"), "value");
  EXPECT_TRUE(unset_environment("QUILLET_PLATFORM_TEST_VARIABLE"));
  EXPECT_EQ(get_environment("QUILLET_PLATFORM_TEST_VARIABLE"), std::nullopt);
  // An equals sign cannot be part of a variable's name, so the system refuses it with EINVAL,
  // which is number 22 here.
  EXPECT_EQ(unset_environment("BAD=NAME"), base::fail("Invalid argument (os error 22)"));
}

}  // namespace
}  // namespace platform
