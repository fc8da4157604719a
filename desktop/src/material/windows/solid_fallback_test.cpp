// The solid colour with its reason when the system's own setting asks for it: transparency
// effects switched off in the current user's hive, read through the Win32 registry.
#include <windows.h>

#include <gtest/gtest.h>

#include "material/session.hpp"
#include "platform/testing/system_settings_model.hpp"
#include "platform/win32_desktop.hpp"

namespace quillet::material {
namespace {

constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

void set_transparency(DWORD value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"EnableTransparency", REG_DWORD, &value, sizeof value),
            ERROR_SUCCESS);
}

TEST(SolidFallbackOnWindows, TransparencyOffInTheSystemsHiveGivesTheSolidColourWithItsReason) {
  platform::SystemSettingsModel settings;
  auto host = std::make_shared<MaterialHost>();
  MaterialPorts ports;
  ports.registry = &platform::windows::win32_registry();
  ports.settings = &settings;
  host->set_ports(ports);

  set_transparency(1);
  EXPECT_EQ(solid_colour_fallback_reason(*host), std::nullopt);
  set_transparency(0);
  // Cached until the lifecycle window's refresh, which finds the change.
  EXPECT_EQ(solid_colour_fallback_reason(*host), std::nullopt);
  EXPECT_TRUE(refresh_solid_colour_fallback(*host));
  EXPECT_EQ(solid_colour_fallback_reason(*host), std::optional<std::string>(kTransparencyOffText));
  // Back on, and then the value gone (the default is on): no reason either way.
  set_transparency(1);
  EXPECT_TRUE(refresh_solid_colour_fallback(*host));
  EXPECT_EQ(solid_colour_fallback_reason(*host), std::nullopt);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"EnableTransparency");
  EXPECT_FALSE(refresh_solid_colour_fallback(*host));
}

}  // namespace
}  // namespace quillet::material
