// The availability rule of file entries over a small folder: files, folders, links and paths
// the textual rule refuses before any file-system call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "clipboard/listing.hpp"
#include "platform/files.hpp"

namespace quillet::clipboard_history {
namespace {

TEST(FilesAvailable, EveryPathMustNameAFile) {
  const auto root = platform::create_temporary_folder("listing").value();
  const std::string file = (root / "a.txt").string();
  std::ofstream(file) << "a";
  std::filesystem::create_directory(root / "folder");
  std::error_code no_link;
  std::filesystem::create_symlink(file, root / "link", no_link);
  if (no_link) GTEST_SKIP() << "this system makes no symbolic links (a privilege on Windows)";
  std::filesystem::create_symlink(root / "nothing", root / "dangling");
  const std::string folder = (root / "folder").string();
  struct Case {
    std::vector<std::string> paths;
    bool available;
  };
  const Case cases[] = {
      {{}, true},
      {{file}, true},
      {{(root / "link").string()}, true},
      {{(root / "dangling").string()}, false},
      {{folder}, false},
      {{file, (root / "missing").string()}, false},
      {{"/" + file}, false},  // a network share
      {{"a.txt"}, false},
      {{"/" + std::string(40000, 'a')}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(files_available(c.paths), c.available) << ::testing::PrintToString(c.paths).substr(0, 80);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quillet::clipboard_history
