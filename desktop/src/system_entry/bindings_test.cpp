// Shortcut texts, the bindings file's read rules and its replacement.
#include <cerrno>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/os_error.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"
#include "system_entry/bindings.hpp"

namespace quillet::system_entry {
namespace {

// What the system says when a folder holds the name a file is to take.
std::string folder_in_the_way() {
#ifdef _WIN32
  return base::os_error_text(ERROR_ACCESS_DENIED);
#else
  return base::os_error_text(EISDIR);
#endif
}

// What the system says when a file stands where a folder of the path should be.
std::string file_in_the_path() {
#ifdef _WIN32
  return base::os_error_text(ERROR_PATH_NOT_FOUND);
#else
  return base::os_error_text(ENOTDIR);
#endif
}

namespace fs = std::filesystem;

// Folds the three outcomes of the parse into one string, so a table row can name any of them. The
// error check has to come first: the next line dereferences the outer value to see whether a
// shortcut is inside.
std::string display(std::string_view text) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return "error: " + parsed.error();
  if (!*parsed) return "none";
  return platform::shortcut_display_text(**parsed);
}

TEST(ParseShortcut, TextsAndTheirDisplayForms) {
  // The prefix takes 9 bytes, the padding 128 - 12 = 116 and "F9 " 3, which makes 128. One more
  // space is refused as too long, although trimming would remove it, so the limit counts the raw
  // bytes.
  const std::string at_limit = "Ctrl+Alt+" + std::string(128 - 12, ' ') + "F9 ";  // 128 bytes
  ASSERT_EQ(at_limit.size(), 128U);
  struct Case {
    std::string text;
    std::string shown;
  };
  // Modifiers may come in any order and case and are shown as shift, control, alt, super. The key
  // has to stand last, so Ctrl+F9+Alt is refused, and a bare F9 gets an error text of its own.
  const Case cases[] = {
      {"", "none"},
      {"Ctrl+Alt+F9", "control+alt+F9"},
      {" ctrl + alt + f9 ", "control+alt+F9"},
      {"alt + ctrl + f9", "control+alt+F9"},
      {"control+alt+F9", "control+alt+F9"},
      {"Ctrl+Alt+F10", "control+alt+F10"},
      {"Ctrl+Backquote", "control+Backquote"},
      {"Shift+Super+Ctrl+Alt+KeyA", "shift+control+alt+super+KeyA"},
      {at_limit, "control+alt+F9"},
      {at_limit + " ", "error: 快捷键过长"},
      {"F9", "error: 请使用带修饰键的快捷键"},
      {"Ctrl+F9+Alt", "error: 快捷键无效，请使用 Ctrl+Alt+F9 等组合"},
      {"Ctrl++F9", "error: 快捷键无效，请使用 Ctrl+Alt+F9 等组合"},
      {"Ctrl+Alt", "error: 快捷键无效，请使用 Ctrl+Alt+F9 等组合"},
      {"Ctrl+Hyper", "error: 快捷键无效，请使用 Ctrl+Alt+F9 等组合"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display(c.text), c.shown) << "[" << c.text << "]";
    // Every display text the entry writes reads back as itself.
    if (c.shown != "none" && c.shown.rfind("error", 0) != 0) {
      EXPECT_EQ(display(c.shown), c.shown);
    }
  }
}

class BindingsFile : public ::testing::Test {
 protected:
  fs::path file() const { return folder_.path() / "system-bindings.json"; }
  // The stream is a temporary, so the file is closed when the statement ends and a load right
  // after it sees the full contents. Binary mode keeps newlines as given.
  void put(std::string_view bytes) {
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  ::test_support::TempFolder folder_{"quillet-bindings"};
};

TEST_F(BindingsFile, MissingFileKeepsTheDefaultsWithoutAnEntry) {
  Bindings bindings = default_system_bindings();
  std::vector<std::string> errors;
  load_bindings_file(folder_.path(), bindings, errors);
  // Comparing the written JSON checks the three defaults at once and also fixes the key order.
  EXPECT_EQ(write_bindings_json(bindings), R"({"reveal":"Ctrl+Alt+F9","collect":"Ctrl+Alt+F10","clipboard":"Ctrl+Backquote"})");
  EXPECT_TRUE(errors.empty());
}

TEST_F(BindingsFile, ValidFilesReplaceTheBindings) {
  struct Case {
    std::string_view bytes;
    std::string_view clipboard;
  };
  // The clipboard key may be left out and then keeps its default; the array form gives reveal and
  // collect by position. An empty collect is a valid value that replaces the default.
  const Case cases[] = {
      {R"({"reveal":"Ctrl+Alt+A","collect":"","clipboard":"Ctrl+KeyB"})", "Ctrl+KeyB"},
      {R"({"reveal":"Ctrl+Alt+A","collect":""})", "Ctrl+Backquote"},
      {R"(["Ctrl+Alt+A",""])", "Ctrl+Backquote"},
  };
  for (const auto& c : cases) {
    put(c.bytes);
    Bindings bindings = default_system_bindings();
    std::vector<std::string> errors;
    load_bindings_file(folder_.path(), bindings, errors);
    EXPECT_EQ(bindings.reveal, "Ctrl+Alt+A") << c.bytes;
    EXPECT_EQ(bindings.collect, "") << c.bytes;
    EXPECT_EQ(bindings.clipboard, c.clipboard) << c.bytes;
    EXPECT_TRUE(errors.empty()) << c.bytes;
  }
}

TEST_F(BindingsFile, InvalidFilesKeepTheDefaultsWithOneEntryAndStayUntouched) {
  // In turn: an unknown key, a missing collect, a repeated key, cut-off JSON, a byte that is not
  // valid UTF-8, and a number in place of a text.
  const std::string_view cases[] = {
      R"({"reveal":"a","collect":"b","clipboard":"c","extra":"d"})",
      R"({"reveal":"a"})",
      R"({"reveal":"a","collect":"b","reveal":"c"})",
      R"({"reveal":"a",)",
      "{\"reveal\":\"\xff\",\"collect\":\"b\"}",
      R"({"reveal":1,"collect":"b"})",
  };
  for (const auto bytes : cases) {
    put(bytes);
    Bindings bindings = default_system_bindings();
    std::vector<std::string> errors;
    load_bindings_file(folder_.path(), bindings, errors);
    // A file applied halfway would show "a" here.
    EXPECT_EQ(bindings.reveal, "Ctrl+Alt+F9") << bytes;
    EXPECT_EQ(errors, std::vector<std::string>{std::string(kBindingsUnreadableText)}) << bytes;
    // Loading must not rewrite or remove a file it can't read.
    EXPECT_EQ(*platform::read_file(file()), bytes);
  }
}

TEST_F(BindingsFile, SaveReplacesTheFileThroughItsTemporaryName) {
  put("old");
  ASSERT_TRUE(save_bindings_file(folder_.path(), "new"));
  EXPECT_EQ(*platform::read_file(file()), "new");
  EXPECT_FALSE(fs::exists(folder_.path() / "system-bindings.tmp"));
  // Read and write for the owner, nothing for group or others.
  EXPECT_EQ(platform::status_no_follow(file())->mode, 0600u);
}

TEST_F(BindingsFile, SaveFailuresAnswerTheSystemTextAndKeepTheOldFile) {
  put("old");
  // The temporary name taken by a folder: the rename over the file fails.
  fs::create_directory(folder_.path() / "system-bindings.tmp");
  EXPECT_EQ(save_bindings_file(folder_.path(), "new").error(), folder_in_the_way());
  EXPECT_EQ(*platform::read_file(file()), "old");
  // A data root that is a file.
  EXPECT_EQ(save_bindings_file(file(), "new").error(), file_in_the_path());
}

TEST(ShortcutLists, KeepRegisteredAndDropShortcutErrors) {
  // The first dereference opens the expected, the second the optional inside it; both hold because
  // the text is a valid shortcut.
  const auto a = **parse_shortcut("Ctrl+KeyA");
  const auto b = **parse_shortcut("Ctrl+KeyB");
  // Dropped shortcuts leave an empty slot rather than shortening the list, so a position still
  // stands for the same binding: {a, b, none} with b registered gives {none, b, none}.
  const auto kept = keep_registered_shortcuts({a, b, std::nullopt}, {b});
  EXPECT_EQ(kept[0], std::nullopt);
  EXPECT_EQ(kept[1], b);
  std::vector<std::string> errors{"快捷键配置无法读取，原文件保留，暂用默认组合", "Ctrl+Alt+F9: x", "托盘不可用：x；可用 Ctrl+, 打开设置",
                                  "other"};
  // The first entry contains 快捷键 and the next two contain Ctrl+, while "other" has neither and
  // stays.
  drop_shortcut_errors(errors);
  EXPECT_EQ(errors, std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace quillet::system_entry
