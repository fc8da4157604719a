// Agent image copies: the answer of an export, one copy per asset reused while unchanged, the
// next numbered name while a copy is held locked (16 names at most), what replaces a copy that
// is not a plain file of the same bytes, and failures that leave no temporary file behind.
#include "storage/agent_assets.hpp"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "image/fixtures.hpp"
#include "image/image.hpp"
#include "json/codec.hpp"
#include "platform/files.hpp"
#include "platform/lock_file.hpp"
#include "storage/page_test_support.hpp"

namespace quillet::storage {
namespace {

namespace fs = std::filesystem;
using test_support::NotesRoot;
namespace fixtures = image::fixtures;

std::string png_bytes(std::uint32_t width, std::uint32_t height) {
  return fixtures::png_of(fixtures::pattern(width, height, image::ColorType::rgb8));
}

std::string read_all(const fs::path& path) { return test_support::file_bytes(path).value_or("<missing>"); }

// Every file name in the copy folder.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The file the name stands for (not following a link), as the file system numbers it.
std::uint64_t inode_of(const fs::path& path) {
#if defined(_WIN32)
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_TRUE(::GetFileInformationByHandle(file, &info)) << path;
  ::CloseHandle(file);
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
#else
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
#endif
}

// What the system's move answers for a target another program holds.
#if defined(_WIN32)
constexpr int kTargetInUse = ERROR_SHARING_VIOLATION;
#else
constexpr int kTargetInUse = EBUSY;
#endif

class AgentCopies : public ::testing::Test {
 protected:
  tl::expected<AgentImage, std::string> export_asset(std::string_view id) {
    return notes_.storage().run([&](OpenStore& store) { return export_asset_for_agent(store, id); });
  }
  tl::expected<std::string, std::string> write_copy(std::string_view id, std::string_view bytes,
                                                    const platform::RenameFunction& rename = {}) {
    return write_agent_image_copy(notes_.root(), id, bytes, rename);
  }
  fs::path folder() const { return agent_image_folder(notes_.root()); }
  fs::path copy(std::string_view name) const { return folder() / std::string(name); }

  NotesRoot notes_;
};

TEST_F(AgentCopies, ExportAnswersTheImageAndReusesAnUnchangedCopy) {
  const std::string png = png_bytes(30, 20);
  const std::string id = notes_.add_asset(png);
  auto first = export_asset(id);
  ASSERT_TRUE(first) << first.error();
  const fs::path path = copy(id + ".png");
  EXPECT_EQ(*first, (AgentImage{png.size(), 20, "image/png", path.string(), 30}));
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(json::to_json(*first), R"({"bytes":)" + std::to_string(png.size()) +
                                       R"(,"height":20,"mime":"image/png","path":)" + json::to_json(path.string()) +
                                       R"(,"width":30})");
  EXPECT_EQ(read_all(path), png);

  const std::uint64_t written = inode_of(path);
  auto second = export_asset(id);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(inode_of(path), written);
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{id + ".png"});
}

TEST_F(AgentCopies, EachFormatHasItsExtension) {
  struct Case {
    std::string bytes;
    std::string extension;
    std::string mime;
  };
  std::vector<Case> cases = {{fixtures::jpeg_of(9, 7, 3), ".jpg", "image/jpeg"},
                             {fixtures::bmp_of(fixtures::pattern(9, 7, image::ColorType::rgb8)), ".bmp", "image/bmp"}};
#ifndef _WIN32
  // The Windows build has no WebP encoder for its fixtures, nor a WebP decoder under Wine.
  cases.push_back({fixtures::webp_of(fixtures::pattern(9, 7, image::ColorType::rgb8), true), ".webp", "image/webp"});
#endif
  for (const Case& c : cases) {
    const std::string id = notes_.add_asset(c.bytes);
    auto exported = export_asset(id);
    ASSERT_TRUE(exported) << c.extension << ": " << exported.error();
    EXPECT_EQ(exported->mime, c.mime);
    EXPECT_EQ(exported->width, 9u);
    EXPECT_EQ(exported->height, 7u);
    EXPECT_EQ(exported->path, copy(id + c.extension).string());
    EXPECT_EQ(read_all(exported->path), c.bytes);
  }
}

TEST_F(AgentCopies, AHeldCopyIsPassedOverForTheNextName) {
  const std::string png = png_bytes(4, 4);
  const std::string id = notes_.add_asset(png);
  ASSERT_TRUE(export_asset(id));
  {
    auto held = platform::LockFile::acquire(copy(id + ".png"));
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(export_asset(id)->path, copy(id + "-1.png").string());
    auto also_held = platform::LockFile::acquire(copy(id + "-1.png"));
    ASSERT_TRUE(also_held);
    EXPECT_EQ(export_asset(id)->path, copy(id + "-2.png").string());
    EXPECT_EQ(read_all(copy(id + "-2.png")), png);
  }
  // Released: the first name holds the same bytes and is used again.
  EXPECT_EQ(export_asset(id)->path, copy(id + ".png").string());
}

TEST_F(AgentCopies, SixteenHeldNamesAnswerThatEveryCopyIsTaken) {
  const std::string png = png_bytes(4, 4);
  const std::string id = notes_.add_asset(png);
  std::vector<platform::LockFile> held;
  for (std::uint32_t n = 0; n < kAgentCopyNames; ++n) {
    const fs::path path = copy(n == 0 ? id + ".png" : id + "-" + std::to_string(n) + ".png");
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "other program's file";
    auto lock = platform::LockFile::acquire(path);
    ASSERT_TRUE(lock) << lock.error();
    held.push_back(std::move(*lock));
  }
  const auto names = names_in(folder());
  auto exported = export_asset(id);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "图片导出副本均被占用");
  // Nothing was replaced or left behind.
  EXPECT_EQ(names_in(folder()), names);
  EXPECT_EQ(read_all(copy(id + ".png")), "other program's file");
}

TEST_F(AgentCopies, WhatIsNotAPlainCopyOfTheBytesIsReplaced) {
  const std::string png = png_bytes(5, 5);
  const std::string id = notes_.add_asset(png);
  fs::create_directories(folder());
  const fs::path first = copy(id + ".png");

  // Other bytes of the same length, then a different length.
  std::string changed = png;
  changed.back() = static_cast<char>(changed.back() ^ 1);
  for (const std::string& old : {changed, png + "x"}) {
    std::ofstream(first, std::ios::binary | std::ios::trunc) << old;
    ASSERT_EQ(export_asset(id)->path, first.string());
    EXPECT_EQ(read_all(first), png);
  }
#if !defined(_WIN32)
  // A link to a file of the same bytes: replaced by a file, the link's target untouched (making
  // links takes a privilege on Windows).
  const fs::path outside = notes_.root() / "outside.png";
  fs::remove(first);
  std::ofstream(outside, std::ios::binary) << png;
  fs::create_symlink(outside, first);
  ASSERT_EQ(export_asset(id)->path, first.string());
  EXPECT_FALSE(fs::is_symlink(first));
  EXPECT_EQ(read_all(first), png);
#endif
  // A second link to the copy: the copy is written anew, the other name keeps the old file.
  fs::create_hard_link(first, notes_.root() / "other-name.png");
  const std::uint64_t linked = inode_of(first);
  ASSERT_EQ(export_asset(id)->path, first.string());
  EXPECT_NE(inode_of(first), linked);
  EXPECT_EQ(read_all(notes_.root() / "other-name.png"), png);
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{id + ".png"});
}

TEST_F(AgentCopies, FailuresLeaveNoTemporaryFile) {
  const std::string png = png_bytes(3, 3);
  const std::string id = base::sha256_hex(png);
  int moves = 0;
  auto refused = write_copy(id, png, [&](const fs::path&, const fs::path&) {
    ++moves;
    return EACCES;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), base::os_error_text(EACCES));
  EXPECT_EQ(moves, 1);
  EXPECT_TRUE(names_in(folder()).empty());

  // A name in use by the system is passed over like a held one.
  auto busy_once = write_copy(id, png, [&](const fs::path& from, const fs::path& to) {
    if (to.filename() == id + ".png") return kTargetInUse;
    return platform::move_over(from, to);
  });
  ASSERT_TRUE(busy_once) << busy_once.error();
  EXPECT_EQ(*busy_once, copy(id + "-1.png").string());
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{id + "-1.png"});

  EXPECT_EQ(write_copy(id, "GIF89a\x01\x00\x01\x00").error(), "不支持的图片格式");
  EXPECT_EQ(write_copy(id, "not an image").error(), "不支持的图片格式");
  EXPECT_EQ(write_copy("../escape", png).error(), "无效图片标识");
  EXPECT_EQ(write_copy(std::string(64, 'A'), png).error(), "无效图片标识");

  // The folder cannot be made: the system's text.
  NotesRoot blocked;
  fs::create_directories(blocked.root() / "cache");
  std::ofstream(blocked.root() / "cache" / "agent-images-v1") << "a file";
  auto no_folder = write_agent_image_copy(blocked.root(), id, png);
  ASSERT_FALSE(no_folder);
#ifdef _WIN32
  EXPECT_EQ(no_folder.error(), base::os_error_text(267));  // ERROR_DIRECTORY
#else
  EXPECT_EQ(no_folder.error(), base::os_error_text(ENOTDIR));
#endif
}

TEST_F(AgentCopies, ExportChecksTheAssetFirst) {
  EXPECT_EQ(export_asset(std::string(64, 'a')).error(), "图片资产不存在");
  EXPECT_EQ(export_asset("nope").error(), "无效图片标识");
  const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
  const std::string gif_id = notes_.add_asset(gif);
  EXPECT_EQ(export_asset(gif_id).error(), "仅支持 PNG、JPEG、BMP、WebP 静态图片");
  EXPECT_FALSE(fs::exists(folder()));
}

TEST(AgentCopyPaths, EveryNameACopyCanHave) {
  const std::string id(64, 'c');
  const auto paths = agent_copy_paths("/data", id);
  ASSERT_EQ(paths.size(), 64u);
  const fs::path folder = "/data/cache/agent-images-v1";
  EXPECT_EQ(std::vector<fs::path>(paths.begin(), paths.begin() + 4),
            (std::vector<fs::path>{folder / (id + ".png"), folder / (id + ".jpg"), folder / (id + ".bmp"),
                                   folder / (id + ".webp")}));
  EXPECT_EQ(paths.back(), folder / (id + "-15.webp"));
}

}  // namespace
}  // namespace quillet::storage
