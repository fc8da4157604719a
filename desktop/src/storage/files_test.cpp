// File references: which paths are accepted and their canonical form, one reference per
// canonical path (letter case kept where names keep it, so two files differing only in case are
// two; folded where they ignore it, so spellings of one path are one), the stored
// reference read back with a fresh availability check, and the page lookups.
#include "storage/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "base/sha256.hpp"
#include "json/codec.hpp"
#include "platform/files.hpp"
#include "storage/page_test_support.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::storage {
namespace {

namespace fs = std::filesystem;
using test_support::NotesRoot;
using test_support::run;

void write(const fs::path& path, std::string_view bytes = "content") {
  std::ofstream(path, std::ios::binary) << bytes;
}

class FileRefs : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = notes_.root().parent_path() / "files";
    fs::create_directories(folder_ / "sub");
    // The temporary folder itself may sit behind a link.
    folder_ = fs::canonical(folder_);
  }
  tl::expected<FileRefInfo, std::string> register_path(std::string_view path) {
    return run(notes_, [&](OpenStore& store) { return register_file_ref(store, path); });
  }
  tl::expected<FileRefInfo, std::string> read(std::string_view id) {
    return run(notes_, [&](OpenStore& store) { return read_file_ref(store, id); });
  }

  NotesRoot notes_;
  fs::path folder_;
};

TEST_F(FileRefs, RegistersTheCanonicalPathOnce) {
  const fs::path file = folder_ / "Report.PDF";
  write(file);
  std::error_code no_link;
  fs::create_symlink(file, folder_ / "link.pdf", no_link);
  if (no_link) GTEST_SKIP() << "this system makes no symbolic links (a privilege on Windows)";

  auto info = register_path(file.string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (FileRefInfo{base::sha256_hex(file_ref_key(file.string())), "Report.PDF", file.string(), true}));
  EXPECT_EQ(info->ref_id, file_ref_id(file.string()));
  EXPECT_EQ(json::to_json(*info), R"({"refId":")" + info->ref_id + R"(","name":"Report.PDF","path":")" +
                                      file.string() + R"(","available":true})");
  EXPECT_EQ(notes_.value("SELECT path_key FROM file_refs"), file_ref_key(file.string()));

  // Other spellings of the same file: "..", ".", doubled slashes, a link to it.
  for (const std::string& spelling : {(folder_ / "sub" / ".." / "Report.PDF").string(),
                                      folder_.string() + "/./Report.PDF", folder_.string() + "//Report.PDF",
                                      (folder_ / "link.pdf").string()}) {
    auto again = register_path(spelling);
    ASSERT_TRUE(again) << spelling << ": " << again.error();
    EXPECT_EQ(*again, *info) << spelling;
  }
  EXPECT_EQ(notes_.value("SELECT count(*) FROM file_refs"), "1");
}

TEST_F(FileRefs, FilesDifferingOnlyInLetterCaseAreTwoReferences) {
  if (platform::file_names_ignore_case) GTEST_SKIP() << "this system's file names ignore case: the two are one file";
  write(folder_ / "report.txt", "lower");
  write(folder_ / "Report.txt", "upper");
  auto lower = register_path((folder_ / "report.txt").string());
  auto upper = register_path((folder_ / "Report.txt").string());
  ASSERT_TRUE(lower && upper);
  EXPECT_NE(lower->ref_id, upper->ref_id);
  EXPECT_EQ(lower->name, "report.txt");
  EXPECT_EQ(upper->name, "Report.txt");
  EXPECT_EQ(notes_.value("SELECT count(*) FROM file_refs"), "2");
  // Each keeps its own path.
  EXPECT_EQ(read(lower->ref_id)->path, (folder_ / "report.txt").string());
  EXPECT_EQ(read(upper->ref_id)->path, (folder_ / "Report.txt").string());
  // A path that names no file with this case is not the other one.
  EXPECT_EQ(register_path((folder_ / "REPORT.txt").string()).error(), "文件不可用，请检查原文件");
}

// Where names ignore case (Windows) the key is the lower-cased canonical path: every spelling of
// one file (a name beyond ASCII), in other letters or with forward slashes, is one reference
// under one id. A name
// with a trailing dot or space, which the system would quietly drop, is refused, not taken for
// the file.
TEST_F(FileRefs, SpellingsOfOnePathAreOneReferenceWhereNamesIgnoreCase) {
  if (!platform::file_names_ignore_case) GTEST_SKIP() << "here names keep letter case: see the test above";
  const fs::path file = folder_ / u8"Été Report.PDF";
  write(file);
  const std::string path = platform::path_to_utf8(file);
  auto info = register_path(path);
  ASSERT_TRUE(info) << info.error();
  const std::string key = unicode_lower(info->path).value();
  EXPECT_NE(key, info->path);
  EXPECT_EQ(info->ref_id, base::sha256_hex(key));
  EXPECT_EQ(notes_.value("SELECT path_key FROM file_refs"), key);

  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string slashes = path;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  const std::string spellings[] = {upper, unicode_lower(path).value(), slashes,
                                   platform::path_to_utf8(folder_ / "sub" / ".." / u8"été report.pdf")};
  for (const std::string& spelling : spellings) {
    auto again = register_path(spelling);
    ASSERT_TRUE(again) << spelling << ": " << again.error();
    EXPECT_EQ(again->ref_id, info->ref_id) << spelling;
    EXPECT_EQ(unicode_lower(again->path).value(), key) << spelling;
  }
  for (const std::string& trailing : {path + ".", path + " "}) {
    EXPECT_EQ(register_path(trailing), base::fail(kFileUnavailableText)) << trailing;
  }
  EXPECT_EQ(notes_.value("SELECT count(*) FROM file_refs"), "1");
  auto read_back = read(info->ref_id);
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_TRUE(read_back->available);
}

TEST_F(FileRefs, RefusesWhatIsNotARegularLocalFile) {
  write(folder_ / "plain.txt");
  std::error_code no_link;
  fs::create_symlink(folder_ / "sub", folder_ / "folder-link", no_link);
  if (no_link) GTEST_SKIP() << "this system makes no symbolic links (a privilege on Windows)";
  fs::create_symlink(folder_ / "gone", folder_ / "dangling");
  // A name that is not UTF-8, reached through a link whose own name is.
  write(folder_ / "bad-\xff.txt");
  fs::create_symlink(folder_ / "bad-\xff.txt", folder_ / "to-bad.txt");

  struct Case {
    std::string path;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"", kLocalFilesOnlyText},
      {"plain.txt", kLocalFilesOnlyText},
      {"./plain.txt", kLocalFilesOnlyText},
      {"C:\\Users\\me\\plain.txt", kLocalFilesOnlyText},
      {"\\\\server\\share\\plain.txt", kLocalFilesOnlyText},
      {(folder_ / "plain.txt").string() + std::string(1, '\0'), kLocalFilesOnlyText},
      {(folder_ / "plain-\xff.txt").string(), kFilePathUnreadableText},
      {(folder_ / "missing.txt").string(), kFileUnavailableText},
      {(folder_ / "dangling").string(), kFileUnavailableText},
      {(folder_ / "plain.txt" / "below").string(), kFileUnavailableText},
      {folder_.string(), kNotRegularLocalFileText},
      {(folder_ / "folder-link").string(), kNotRegularLocalFileText},
      {"/", kNotRegularLocalFileText},
      {"/dev/null", kNotRegularLocalFileText},
      {(folder_ / "to-bad.txt").string(), kFilePathUnreadableText},
  };
  for (const Case& c : cases) {
    auto validated = validate_local_file(c.path);
    ASSERT_FALSE(validated) << c.path;
    EXPECT_EQ(validated.error(), c.text) << c.path;
    auto registered = register_path(c.path);
    ASSERT_FALSE(registered) << c.path;
    EXPECT_EQ(registered.error(), c.text) << c.path;
  }
  EXPECT_EQ(notes_.value("SELECT count(*) FROM file_refs"), "0");
  EXPECT_EQ(validate_local_file((folder_ / "plain.txt").string()).value(), (folder_ / "plain.txt").string());
}

TEST_F(FileRefs, ReadBackTellsWhetherTheFileIsStillThere) {
  const fs::path file = folder_ / "notes.md";
  write(file);
  auto info = register_path(file.string());
  ASSERT_TRUE(info);
  EXPECT_EQ(read(info->ref_id).value(), *info);

  fs::remove(file);
  EXPECT_EQ(read(info->ref_id).value(), (FileRefInfo{info->ref_id, "notes.md", file.string(), false}));
  // A folder in its place is not available either.
  fs::create_directory(file);
  EXPECT_FALSE(read(info->ref_id)->available);

  std::string upper = info->ref_id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(read(upper).error(), "无效文件引用");
  EXPECT_EQ(read(info->ref_id.substr(1)).error(), "无效文件引用");
  EXPECT_EQ(read(std::string(64, '0')).error(), "文件引用不存在");
}

TEST_F(FileRefs, PageLookups) {
  write(folder_ / "b.txt");
  write(folder_ / "a.txt");
  auto b = register_path((folder_ / "b.txt").string());
  auto a = register_path((folder_ / "a.txt").string());
  ASSERT_TRUE(a && b);
  const auto used = [&](const std::string& id) {
    return run(notes_, [&](OpenStore& store) { return is_file_ref_used(store, id); }).value();
  };
  EXPECT_FALSE(used(a->ref_id));

  ASSERT_TRUE(notes_.save(test_support::make_page(
      "p", 1, "", test_support::doc({test_support::file_node(b->ref_id), test_support::file_node(a->ref_id)}))));
  EXPECT_TRUE(used(a->ref_id));
  EXPECT_TRUE(used(b->ref_id));
  auto listed = run(notes_, [&](OpenStore& store) { return list_page_file_refs(store, "p"); });
  ASSERT_TRUE(listed);
  const std::map<std::string, std::string> expected = {{a->ref_id, "a.txt"}, {b->ref_id, "b.txt"}};
  EXPECT_EQ(*listed, expected);
  EXPECT_TRUE(run(notes_, [&](OpenStore& store) { return list_page_file_refs(store, "other"); })->empty());

  ASSERT_TRUE(notes_.save(test_support::make_page("p", 2, "", test_support::doc({test_support::file_node(b->ref_id)}))));
  EXPECT_FALSE(used(a->ref_id));
}

}  // namespace
}  // namespace quillet::storage
