// The registry values file: values set as written, nothing from a missing file, and a file
// that is not the expected shape refused whole.
#include "main/registry_values.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.hpp"

namespace quillet {
namespace {

TEST(RegistryValues, FileValuesReachTheModelAndBadFilesSetNothing) {
  const auto folder = platform::create_temporary_folder("quillet-registry-");
  ASSERT_TRUE(folder) << folder.error();
  const auto file = *folder / kRegistryFileName;
  platform::RegistryModel registry;
  EXPECT_TRUE(load_registry_values(registry, file));  // missing: defaults stay

  ASSERT_TRUE(platform::write_file_atomic(
      file, R"({"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize":)"
            R"({"AppsUseLightTheme":1,"EnableTransparency":0}})"));
  ASSERT_TRUE(load_registry_values(registry, file));
  EXPECT_EQ(registry.read_dword(platform::kPersonalizeKey, "AppsUseLightTheme"), 1U);
  EXPECT_EQ(registry.read_dword(platform::kPersonalizeKey, "EnableTransparency"), 0U);

  const char* const bad_files[] = {R"({"K":{"A":1},"L":{"B":-1}})", R"({"K":{"A":-1}})", R"({"K":{"A":4294967296}})",
                                   R"({"K":1})", R"([])", "{"};
  for (const char* bad : bad_files) {
    platform::RegistryModel fresh;
    ASSERT_TRUE(platform::write_file_atomic(file, bad));
    EXPECT_FALSE(load_registry_values(fresh, file)) << bad;
    EXPECT_EQ(fresh.read_dword("K", "A"), std::nullopt) << bad;
  }
  std::filesystem::remove_all(*folder);
}

}  // namespace
}  // namespace quillet
