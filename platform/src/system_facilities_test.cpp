// The hot-key text form, the registry model and the start-at-log-on entry.
#include <gtest/gtest.h>

#include "platform/autostart.hpp"
#include "platform/files.hpp"
#include "platform/testing/global_shortcuts_model.hpp"
#include "platform/testing/registry_model.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

TEST(GlobalShortcutsTest, TextFormAndDisplayText) {
  struct Case {
    const char* text;
    const char* display;  // empty: refused
  };
  // Case and blanks around a part do not matter, and the display text has a fixed order: " alt +
  // ctrl + f9 " becomes "control+alt+F9", and Super before Shift comes out as "shift+super". A
  // lone letter is widened, "a" to "KeyA". Refused are a modifier after the key, an empty part,
  // modifiers without a key, two keys, an unknown name and an empty text.
  const Case cases[] = {
      {"Ctrl+Alt+F9", "control+alt+F9"}, {" alt + ctrl + f9 ", "control+alt+F9"},
      {"control+alt+F9", "control+alt+F9"}, {"Ctrl+Backquote", "control+Backquote"},
      {"Super+Shift+KeyA", "shift+super+KeyA"}, {"F9", "F9"}, {"ctrl+a", "control+KeyA"},
      {"Ctrl+F9+Alt", ""}, {"Ctrl++F9", ""}, {"Ctrl+Alt", ""}, {"Ctrl+F9+F10", ""}, {"Ctrl+Nope", ""}, {"", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_shortcut_text(c.text);
    if (*c.display == '\0') {
      EXPECT_FALSE(parsed) << c.text;
      // A refused text has no shortcut to show, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(shortcut_display_text(*parsed), c.display) << c.text;
    // The display text has to parse back to the same shortcut, so it can be stored and read again.
    EXPECT_EQ(parse_shortcut_text(c.display), parsed) << c.text;
  }
}

TEST(GlobalShortcutsTest, RegistrationsRefuseHeldCombinationsAndDeliverPresses) {
  GlobalShortcutsModel keys;
  const auto f9 = *parse_shortcut_text("Ctrl+Alt+F9");
  const auto f10 = *parse_shortcut_text("Ctrl+Alt+F10");
  std::vector<KeyState> seen;
  ASSERT_TRUE(keys.register_shortcut(f9, [&](const Shortcut&, KeyState s) { seen.push_back(s); }));
  // The refused second registration leaves the first in place: the press below still reaches its
  // closure.
  EXPECT_FALSE(keys.register_shortcut(f9, nullptr));
  keys.hold_elsewhere(f10);
  EXPECT_FALSE(keys.register_shortcut(f10, nullptr));
  EXPECT_TRUE(keys.press(f9, KeyState::released));
  EXPECT_FALSE(keys.press(f10));
  EXPECT_EQ(seen, std::vector<KeyState>{KeyState::released});
  // The failure is used up by one call: the first unregister reports "boom" and keeps the key, the
  // second succeeds.
  keys.fail_unregister(f9, "boom");
  EXPECT_EQ(keys.unregister(f9).error(), "boom");
  EXPECT_TRUE(keys.unregister(f9));
  EXPECT_FALSE(keys.is_registered(f9));
}

TEST(RegistryTest, KeysValuesAndSubkeysInOrder) {
  RegistryModel registry;
  // Creating the deep key creates A and A\B too. "Second" is created first and must be listed
  // first, so the order is that of creation and not the alphabet.
  ASSERT_TRUE(registry.create_key("A\\B\\Second"));
  ASSERT_TRUE(registry.create_key("A\\B\\First"));
  EXPECT_EQ(*registry.subkeys("A\\B"), (std::vector<std::string>{"Second", "First"}));
  // A missing key is an error, not an empty list.
  EXPECT_FALSE(registry.subkeys("A\\C"));
  ASSERT_TRUE(registry.write_value("A\\B", "n", std::uint32_t{7}));
  // The value exists but holds a number, so reading it as text gives nothing. Writing text under
  // the same name then replaces both value and type.
  EXPECT_EQ(registry.read_text("A\\B", "n"), std::nullopt);
  ASSERT_TRUE(registry.write_value("A\\B", "n", std::string("text")));
  EXPECT_EQ(registry.read_text("A\\B", "n"), "text");
  // Writing a value does not create its key.
  EXPECT_FALSE(registry.write_value("Missing", "n", std::string("x")));
  registry.fail_writes("Access is denied. (os error 5)");
  EXPECT_EQ(registry.create_key("X").error(), "Access is denied. (os error 5)");
}

// For example, a dollar sign gets one backslash from the quoting and that one doubles for the
// file, so two stand before it; a single backslash ends as four.
TEST(AutostartTest, ExecLineEscapesEveryReservedCharacter) {
  EXPECT_EQ(*desktop_entry_exec("/opt/quillet/quillet", {"--autostart"}), "\"/opt/quillet/quillet\" --autostart");
  // `"`, `$`, `` ` `` and `\` are escaped inside the quotes, then every backslash doubles
  // again for the file; `%` doubles.
  EXPECT_EQ(*desktop_entry_exec("/a b/q\"$`\\%", {"--autostart"}),
            "\"/a b/q\\\\\"\\\\$\\\\`\\\\\\\\%%\" --autostart");
  // A desktop entry's value is one line, so a path with a line break is refused.
  EXPECT_FALSE(desktop_entry_exec("/a\nb", {}));
  // The lookup knows HOME alone, so the result has to be built from it by adding .config.
  EXPECT_EQ(config_home([](const std::string& n) -> std::optional<std::string> {
              return n == "HOME" ? std::optional<std::string>("/home/u") : std::nullopt;
            }).value(),
            "/home/u/.config");
}

TEST(AutostartTest, EnableWritesTheRunValueAndTheSessionEntryAndDisableRemovesBoth) {
  test::TempDir dir;
  // The registry is shared so that the test can read what enable and disable did to it.
  auto registry = std::make_shared<RegistryModel>();
  Autostart autostart({"Quillet", {"--autostart"}, dir.path(), registry,
                       [] { return tl::expected<std::filesystem::path, std::string>("/opt/q/quillet"); }});
  EXPECT_FALSE(*autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(*autostart.is_enabled());
  // The path stands bare in the Run value, while the session entry below holds the same path in
  // quotes.
  EXPECT_EQ(registry->read_text(kRunKey, "Quillet"), "/opt/q/quillet --autostart");
  // The file takes the name in lower case: "Quillet" gives quillet.desktop. The test never creates
  // the autostart folder, so enable has to.
  EXPECT_EQ(autostart.entry_path(), dir.path() / "autostart" / "quillet.desktop");
  EXPECT_EQ(*read_file(autostart.entry_path()),
            "[Desktop Entry]\nType=Application\nName=Quillet\nExec=\"/opt/q/quillet\" --autostart\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(*autostart.is_enabled());
  EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
  EXPECT_EQ(registry->read_text(kRunKey, "Quillet"), std::nullopt);
}

}  // namespace
}  // namespace platform
