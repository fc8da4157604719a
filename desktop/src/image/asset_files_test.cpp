#include "image/asset_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <vector>

#include "base/sha256.hpp"
#include "image/data_root_files.hpp"
#include "image/encode_png.hpp"
#include "image/fixtures.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace quillet::image {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class AssetFiles : public testing::Test {
 protected:
  void SetUp() override {
    png_ = *encode_png(fixtures::pattern(100, 50, ColorType::rgba8));
    id_ = base::sha256_hex(png_);
  }

  tl::expected<PreparedAsset, std::string> import(const std::string& bytes) {
    auto prepared = prepare_image_asset(bytes);
    if (!prepared) return prepared;
    if (auto written = write_image_asset_files(root_, *prepared, bytes); !written) {
      return tl::unexpected(written.error());
    }
    return prepared;
  }

  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  ::test_support::TempFolder folder_{"quillet-image-assets"};
  fs::path root_ = folder_.path();
  std::string png_;
  std::string id_;
};

TEST_F(AssetFiles, ImportingTwiceKeepsOneFileNamedByTheHash) {
  const auto first = import(png_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->asset_id, id_);
  EXPECT_EQ(first->mime, "image/png");
  EXPECT_EQ(first->width, 100u);
  EXPECT_EQ(first->height, 50u);
  const auto second = import(png_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->asset_id, id_);
  EXPECT_EQ(names_in(root_ / "assets"), std::vector<std::string>{id_});
  EXPECT_EQ(names_in(root_ / "cache" / "thumbnails"), std::vector<std::string>{id_ + ".png"});
  EXPECT_EQ(platform::read_file(asset_file_path(root_, id_)), png_);
  EXPECT_EQ(platform::read_file(thumbnail_path(root_, id_)), first->thumbnail_png);
}

TEST_F(AssetFiles, ReimportRepairsADamagedAssetFile) {
  ASSERT_TRUE(import(png_));
  std::string damaged = png_;
  damaged[damaged.size() / 2] ^= 0x55;
  write(asset_file_path(root_, id_), damaged);
  EXPECT_EQ(read_verified_asset_file(root_, id_, static_cast<std::int64_t>(png_.size())).error(), kAssetMismatchText);
  ASSERT_TRUE(import(png_));
  EXPECT_EQ(platform::read_file(asset_file_path(root_, id_)), png_);
  EXPECT_EQ(names_in(root_ / "assets"), std::vector<std::string>{id_});
  EXPECT_EQ(read_verified_asset_file(root_, id_, static_cast<std::int64_t>(png_.size())), png_);

  // A longer file, or a FIFO (whose read would wait for a writer for good), is replaced unread.
  write(asset_file_path(root_, id_), png_ + "tail");
  ASSERT_TRUE(import(png_));
  EXPECT_EQ(platform::read_file(asset_file_path(root_, id_)), png_);
  fs::remove(asset_file_path(root_, id_));
  ASSERT_EQ(::mkfifo(asset_file_path(root_, id_).c_str(), 0600), 0);
  ASSERT_TRUE(import(png_));
  EXPECT_EQ(platform::read_file(asset_file_path(root_, id_)), png_);
}

TEST_F(AssetFiles, KeepsAnExistingThumbnail) {
  fs::create_directories(thumbnail_folder(root_));
  write(thumbnail_path(root_, id_), "older");
  ASSERT_TRUE(import(png_));
  EXPECT_EQ(platform::read_file(thumbnail_path(root_, id_)), "older");
}

TEST_F(AssetFiles, StoresAQuarterTurnedJpegAsImported) {
  const std::string jpeg = fixtures::jpeg_of(40, 30, 3, false, "Exif\0\0"s + fixtures::exif_tiff(6));
  const auto stored = import(jpeg);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->width, 30u);
  EXPECT_EQ(stored->height, 40u);
  EXPECT_EQ(stored->mime, "image/jpeg");
  EXPECT_EQ(platform::read_file(asset_file_path(root_, stored->asset_id)), jpeg);
}

TEST_F(AssetFiles, AnswersTheCheckBeforeWritingAnything) {
  EXPECT_EQ(import("GIF89a\1\0\1\0\0\0\0;"s).error(), "仅支持 PNG、JPEG、BMP、WebP 静态图片");
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(AssetFiles, LeavesNoTemporaryFileWhenAWriteFails) {
  // A folder where the asset file belongs: the read of the "existing file" fails.
  fs::create_directories(asset_file_path(root_, id_));
  EXPECT_FALSE(import(png_));
  EXPECT_EQ(names_in(root_ / "assets"), std::vector<std::string>{id_});
}

// The verified read and the check without bytes answer alike; the file spans several of the
// pieces the check hashes it in, so damage late in the file counts as much as early.
TEST_F(AssetFiles, VerifiedReadAndCheckAnswerAlike) {
  std::string whole(200'000, '\0');
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>(i * 31 + i / 997);
  const std::string id = base::sha256_hex(whole);
  const auto size = static_cast<std::int64_t>(whole.size());
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto changed_at = [&](std::size_t at) {
    std::string bytes = whole;
    bytes[at] ^= 1;
    return bytes;
  };
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::string id;
    std::int64_t recorded;
    std::optional<std::string_view> refusal;
  };
  const std::vector<Case> cases = {
      {"whole", whole, id, size, std::nullopt},
      {"upper-case id", whole, upper, size, kInvalidAssetIdText},
      {"63 digits", whole, id.substr(1), size, kInvalidAssetIdText},
      {"recorded size over 8 MiB", whole, id, 8'388'609, kAssetDamagedText},
      {"recorded size one more", whole, id, size + 1, kAssetDamagedText},
      {"file one byte short", whole.substr(0, whole.size() - 1), id, size, kAssetDamagedText},
      {"byte changed in the first piece", changed_at(10), id, size, kAssetMismatchText},
      {"byte changed in the last piece", changed_at(whole.size() - 1), id, size, kAssetMismatchText},
      {"missing file", std::nullopt, id, size, "No such file or directory (os error 2)"},
  };
  fs::create_directories(asset_folder(root_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = asset_file_path(root_, id);
    if (c.file) {
      write(path, *c.file);
    } else {
      fs::remove(path);
    }
    const auto read = read_verified_asset_file(root_, c.id, c.recorded);
    const auto checked = verify_asset_file(root_, c.id, c.recorded);
    if (c.refusal) {
      ASSERT_FALSE(read);
      ASSERT_FALSE(checked);
      EXPECT_EQ(read.error(), *c.refusal);
      EXPECT_EQ(checked.error(), *c.refusal);
    } else {
      EXPECT_EQ(read, whole);
      EXPECT_TRUE(checked) << checked.error();
    }
  }
}

}  // namespace
}  // namespace quillet::image
