// This system's shell with stand-in helpers on PATH: what each helper is handed, and how the
// dialog's answers are read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/files.hpp"
#include "platform/shell.hpp"
#include "platform/testing/clipboard_model.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

class SystemShellHelpers : public ::testing::Test {
 protected:
  // The temporary folder comes first on PATH, so a script written there hides an installed program
  // of the same name; the system folders stay for what the scripts need.
  SystemShellHelpers() {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("QUILLET_HELPER_OUT", (dir_.path() / "out").c_str(), 1);
    set_system_shell(nullptr);
  }
  // The environment belongs to the whole process and would otherwise carry the changed PATH into
  // later tests.
  ~SystemShellHelpers() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  void helper(const std::string& name, const std::string& body) {
    const fs::path script = dir_.path() / name;
    // The stream is a temporary, closed at the end of this statement; Linux refuses to execute a
    // file still open for writing. Writing the same name again replaces the earlier script.
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // A helper that never ran leaves no file, which reads as an empty string.
  std::string out() { return read_file(dir_.path() / "out").value_or(""); }

  ::test_support::TempFolder dir_;
  std::string saved_path_;
};

TEST_F(SystemShellHelpers, AWebLinkReachesTheOpenerAsOneArgument) {
  // Prints the number of arguments and the first one, so "1|" and the whole address shows that no
  // shell split or expanded it.
  helper("xdg-open", R"(printf '%s|%s' "$#" "$1" > "$QUILLET_HELPER_OUT")");
  const std::string url = "https://a.com/?q=$(touch x);rm -rf ~ `id`";
  EXPECT_TRUE(system_shell()->open_url(url));
  EXPECT_EQ(out(), "1|" + url);
  // A leading dash would reach the opener as an option.
  EXPECT_FALSE(system_shell()->open_url("--help"));
  helper("xdg-open", "exit 4");
  EXPECT_FALSE(system_shell()->open_url("https://a.com/"));
}

TEST_F(SystemShellHelpers, TheDialogAnswersItsPathsOrTheCancel) {
  // The first answer has a blank in it, so only line ends may separate paths.
  helper("zenity", R"(printf '%s\n' "$*" > "$QUILLET_HELPER_OUT"; printf '/a b\n/c\n')");
  const auto chosen = system_shell()->pick_files({"main", true});
  EXPECT_EQ(chosen.status, FileDialogStatus::chosen);
  EXPECT_EQ(chosen.items, (std::vector<std::optional<std::string>>{"/a b", "/c"}));
  EXPECT_NE(out().find("--multiple"), std::string::npos);
  // Exit code 1 is read as the user's cancel, while another failure code, 5 here, means the dialog
  // could not be shown.
  helper("zenity", "exit 1");
  EXPECT_EQ(system_shell()->pick_files({"main", false}).status, FileDialogStatus::cancelled);
  helper("zenity", "exit 5");
  EXPECT_EQ(system_shell()->pick_files({"main", false}).status, FileDialogStatus::show_failed);
}

TEST_F(SystemShellHelpers, CopiesPutTheFilesOnTheClipboardAsUris) {
  // Slashes stay, the blank becomes %20, and é is escaped as its two UTF-8 bytes, C3 and A9. The
  // URI list ends each line with CRLF; the other form starts with "copy" and has no line end after
  // the last file.
  ASSERT_EQ(system_shell()->copy_files({"/tmp/a b.txt", "/tmp/é"}), CopyStatus::copied);
  EXPECT_EQ(clipboard_model().data(kClipboardUriList), "file:///tmp/a%20b.txt\r\nfile:///tmp/%C3%A9\r\n");
  EXPECT_EQ(clipboard_model().data(kClipboardGnomeCopiedFiles), "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%A9");
  EXPECT_TRUE(clipboard_model().is_format_available(kClipboardFileList));
}

}  // namespace
}  // namespace platform
