// The registry values file: values set as written, nothing from a missing file, a file that is
// not the expected shape refused whole, and the program's changes written back to it.
#include "main/registry_values.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/files.hpp"
#include "platform/testing/registry_model.hpp"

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
                                   R"({"K":{"A":true}})", R"({"K":1})", R"({"":{}})", R"([])", "{"};
  for (const char* bad : bad_files) {
    platform::RegistryModel fresh;
    ASSERT_TRUE(platform::write_file_atomic(file, bad));
    EXPECT_FALSE(load_registry_values(fresh, file)) << bad;
    EXPECT_EQ(fresh.read_dword("K", "A"), std::nullopt) << bad;
  }
  std::filesystem::remove_all(*folder);
}

constexpr std::string_view kUninstallEntry = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillet";

TEST(RegistryValues, TheProgramsChangesAreWrittenBackAndReadAgain) {
  const auto folder = platform::create_temporary_folder("quillet-registry-");
  ASSERT_TRUE(folder) << folder.error();
  const auto file = *folder / "config" / kRegistryFileName;
  // An installer's entry: texts, beside a number and a key without values.
  ASSERT_TRUE(platform::create_folders(file.parent_path()));
  ASSERT_TRUE(platform::write_file_atomic(
      file, R"({"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillet":)"
            R"({"DisplayName":"Quillet","InstallLocation":"\"/opt/quillet\""},"Empty":{},"K":{"A":7}})"));
  platform::RegistryModel registry;
  const auto loaded = load_registry_values(registry, file);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(registry.read_text(kUninstallEntry, "InstallLocation"), "\"/opt/quillet\"");
  EXPECT_EQ(registry.subkeys(platform::kUninstallKey), std::vector<std::string>{"Quillet"});
  EXPECT_TRUE(registry.key_exists("Empty"));
  EXPECT_EQ(registry.read_dword("K", "A"), 7U);

  registry.set_store(registry_values_store(file));
  ASSERT_TRUE(registry.create_key(platform::kRunKey));
  ASSERT_TRUE(registry.write_value(platform::kRunKey, "Quillet", std::string("\"/opt/quillet/quillet\" --autostart")));
  ASSERT_TRUE(registry.delete_value("K", "A"));
  const auto status = platform::status_no_follow(file);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->mode, 0600U);
  platform::RegistryModel again;
  ASSERT_TRUE(load_registry_values(again, file));
  EXPECT_EQ(again.contents(), registry.contents());
  EXPECT_EQ(again.read_text(platform::kRunKey, "Quillet"), "\"/opt/quillet/quillet\" --autostart");
  EXPECT_EQ(again.read_dword("K", "A"), std::nullopt);
  EXPECT_TRUE(again.key_exists("K"));
  EXPECT_EQ(again.read_text(kUninstallEntry, "DisplayName"), "Quillet");

  // A change the file cannot take is refused with the system's text and changes nothing,
  // neither in the hive nor in the file.
  const auto before = platform::read_file(file).value();
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  const auto refused = registry.write_value(platform::kRunKey, "Quillet", std::string("other"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("(os error "), std::string::npos) << refused.error();
  EXPECT_EQ(registry.read_text(platform::kRunKey, "Quillet"), "\"/opt/quillet/quillet\" --autostart");
  EXPECT_FALSE(registry.create_key("New"));
  EXPECT_FALSE(registry.key_exists("New"));
  std::filesystem::remove(file);
  ASSERT_TRUE(platform::write_file_atomic(file, before));
#ifndef _WIN32
  // Writing what is there already leaves the file alone (a write replaces it by a new one);
  // Windows' stat gives no file ids to tell.
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  EXPECT_TRUE(registry.write_value(platform::kRunKey, "Quillet", std::string("\"/opt/quillet/quillet\" --autostart")));
  EXPECT_TRUE(registry.create_key(platform::kRunKey));
  struct stat second {};
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
#endif
  std::filesystem::remove_all(*folder);
}

}  // namespace
}  // namespace quillet
