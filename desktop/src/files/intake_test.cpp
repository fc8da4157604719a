// The intake over a real store in a temporary data root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/intake.hpp"
#include "image/fixtures.hpp"
#include "image/still_image.hpp"
#include "json/codec.hpp"
#include "storage/page_test_support.hpp"

namespace quillet::files {
namespace {

namespace fs = std::filesystem;
using image::fixtures::pattern;
using image::fixtures::png_of;

// The tests go through choose_files_blocking, so the storage's run is exercised together with the
// intake itself.
class Intake : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is flushed and closed before its path is handed out.
  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = notes.root() / "in" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // The bytes are a real PNG, because the intake checks the content of an image and not just its
  // name.
  std::string png(const std::string& name, std::uint32_t w, std::uint32_t h) {
    return file(name, png_of(pattern(w, h, image::ColorType::rgb8)));
  }
  tl::expected<LocalFileIntake, std::string> intake(const std::vector<std::string>& paths, bool reference_only = false) {
    return choose_files_blocking(notes.storage(), paths, reference_only);
  }
  // The number comes back as text, hence the comparisons with "1" and "0".
  std::string count(const char* table) { return notes.value(std::string("SELECT COUNT(*) FROM ") + table); }

  storage::test_support::NotesRoot notes;
};

TEST(ImageExtension, TellsImagesByTheirLastExtension) {
  for (const char* image : {"/d/Photo.PNG", "/d/scan.JPEG", "/d/a.jpg", "/d/b.bmp", "/d/c.WebP", "/d/x.tar.png"}) {
    EXPECT_TRUE(has_image_extension(image)) << image;
  }
  // Each name misses in its own way: an extension that is not on the list, an image extension that
  // is not the last, no dot at all, only a leading dot, the parent directory, and an extension
  // that merely begins like an image's.
  for (const char* other : {"/d/clip.gif", "/d/archive.png.zip", "/d/notes", "/d/.png", "/d/..", "/d/a.pngx"}) {
    EXPECT_FALSE(has_image_extension(other)) << other;
  }
}

TEST(ImageNode, CapsTheWidthAndKeepsTheHeightExact) {
  struct Case {
    std::uint32_t w, h;
    const char* attrs;
  };
  // The expected heights are h * 288 / w where w is above the cap: 300 * 288 / 400 = 216 and 333 *
  // 288 / 1000 = 95.904. The height prints as 216.0 because it is a double, while the width stays
  // an integer.
  for (const Case& c : {Case{400, 300, R"("height":216.0,"src":null,"width":288)"},
                        Case{100, 50, R"("height":50.0,"src":null,"width":100)"},
                        Case{1000, 333, R"("height":95.904,"src":null,"width":288)"}}) {
    EXPECT_EQ(json::to_json(image_node("id", "a.png", c.w, c.h)),
              std::string(R"({"attrs":{"alt":"a.png","assetId":"id",)") + c.attrs + R"(},"type":"image"})");
  }
}

// Both files are given twice. Repeats keep their places among the nodes, yet the image ends up as
// a single asset row and the two file entries are equal.
TEST_F(Intake, ImagesBecomeAssetsAndOtherFilesReferencesInInputOrder) {
  const auto a = png("Photo.PNG", 400, 300);
  const auto doc = file("report.pdf", "%PDF");
  auto taken = intake({a, doc, a, doc});
  ASSERT_TRUE(taken) << taken.error();
  ASSERT_EQ(taken->nodes.size(), 4U);
  ASSERT_EQ(taken->files.size(), 2U);
  EXPECT_EQ(taken->files[0], taken->files[1]);
  // The intake reports canonical paths, and a temporary directory may itself be reached through a
  // symbolic link, so the plain path could differ.
  EXPECT_EQ(taken->files[0].path, fs::canonical(doc).string());
  EXPECT_EQ(taken->files[0].name, "report.pdf");
  // Equal nodes mean that both copies of the image refer to the same asset id.
  EXPECT_EQ(taken->nodes[0], taken->nodes[2]);
  const std::string text = json::to_json(*taken);
  EXPECT_TRUE(text.starts_with(R"({"nodes":[{"attrs":{"alt":"Photo.PNG","assetId":")")) << text;
  EXPECT_NE(text.find(R"({"attrs":{"refId":")" + taken->files[0].ref_id + R"("},"type":"file"})"), std::string::npos);
  EXPECT_NE(text.find(R"("files":[{"refId":")"), std::string::npos);
  // The event form sorts every object, so the files come first.
  EXPECT_TRUE(json::to_json(intake_value(*taken)).starts_with(R"({"files":[{"available":true,"name":"report.pdf")"));
  EXPECT_EQ(count("assets"), "1");
}

// The link and its target have different names, so the alt text shows which of the two was used.
TEST_F(Intake, AltIsTheCanonicalName) {
  const auto real = png("Real.png", 10, 10);
  std::error_code no_link;
  fs::create_symlink(real, notes.root() / "in" / "alias.png", no_link);
  if (no_link) GTEST_SKIP() << "this system makes no symbolic links (a privilege on Windows)";
  auto taken = intake({(notes.root() / "in" / "alias.png").string()});
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->nodes[0].as_object().find("attrs")->as_object().find("alt")->as_string(), "Real.png");
}

TEST_F(Intake, CountsAreCheckedBeforeAnythingIsStored) {
  std::vector<std::string> five;
  for (int i = 0; i < 5; ++i) five.push_back(png("p" + std::to_string(i) + ".png", 4, 4));
  EXPECT_EQ(intake({}).error(), kPathCountText);
  // The repeated path is an image, so this list breaks the image limit too; the expected text
  // shows that the number of paths is checked first.
  EXPECT_EQ(intake(std::vector<std::string>(65, five[0])).error(), kPathCountText);
  EXPECT_EQ(intake(five).error(), kTooManyImagesText);
  EXPECT_EQ(count("assets"), "0");
  // The same five files pass as references, since the image limit applies only where images are
  // stored as images.
  auto refs = intake(five, true);
  ASSERT_TRUE(refs) << refs.error();
  EXPECT_EQ(refs->files.size(), 5U);
  EXPECT_EQ(count("assets"), "0");

  // Four images and sixty other entries make 64 paths, so both limits are met exactly and neither
  // is passed.
  std::vector<std::string> mixed(five.begin(), five.begin() + 4);
  const auto other = file("other.txt", "x");
  for (int i = 0; i < 60; ++i) mixed.push_back(other);
  auto taken = intake(mixed);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->nodes.size(), 64U);
}

TEST_F(Intake, ImageSizeLimitAndContentCheck) {
  // Padding brings a valid picture to exactly the limit, and one more byte takes it over. The
  // third file has an image's name but not its content.
  std::string exact = png_of(pattern(2, 2, image::ColorType::rgb8));
  exact.resize(image::kMaxImageBytes, '\0');  // trailing bytes after IEND
  const auto at_limit = file("limit.png", exact);
  const auto over = file("over.png", exact + "x");
  const auto gif = file("fake.png", "GIF89a....");
  EXPECT_EQ(intake({over}).error(), image::kImageTooLargeText);
  const auto at = intake({at_limit});
  // Only a refusal for size is ruled out here; the test leaves open whether the image check
  // accepts the padding.
  EXPECT_TRUE(at || at.error() != image::kImageTooLargeText) << at.error();

  const auto good = png("good.png", 3, 3);
  // The good image comes first, so it has been stored by the time the second one fails.
  const auto failed = intake({good, gif});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error(), image::kImageTooLargeText);
  // The first image stays stored.
  EXPECT_NE(count("assets"), "0");
}

// The three paths are refused during validation, each with its own text: a relative path, a
// missing file and a folder.
TEST_F(Intake, RefusedPathsAndAnUnavailableStorage) {
  EXPECT_EQ(intake({"relative.txt"}).error(), storage::kLocalFilesOnlyText);
  EXPECT_EQ(intake({(notes.root() / "missing").string()}).error(), storage::kFileUnavailableText);
  fs::create_directories(notes.root() / "folder");
  EXPECT_EQ(intake({(notes.root() / "folder").string()}).error(), storage::kNotRegularLocalFileText);

  auto lab = storage::Storage::lab_substitute();
  // The file exists and its path is absolute, so the error comes from the storage and not from the
  // path.
  EXPECT_EQ(choose_files_blocking(lab, {file("a.txt", "a")}, false).error(), storage::kLabStorageText);
}

}  // namespace
}  // namespace quillet::files
