/*
 * Imports images into a temporary folder the way the program does, by preparing them and then
 * writing the files, and checks both the folder contents and the answers of the verified read. The
 * fixture makes a fresh PNG and its hash for each test. Damage is written straight over the stored
 * files, past the store's own write path, and the next import has to repair it or the next
 * verified read has to refuse it.
 */
#include "image/asset_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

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

  // Runs both steps and passes on the error of whichever fails first. On success the prepared
  // asset is returned, so a test can compare its id, sizes and thumbnail with what is on disk.
  tl::expected<PreparedAsset, std::string> import(const std::string& bytes) {
    auto prepared = prepare_image_asset(bytes);
    if (!prepared) return prepared;
    if (auto written = write_image_asset_files(root_, *prepared, bytes); !written) {
      return tl::unexpected(written.error());
    }
    return prepared;
  }

  // Sorted because directory_iterator gives entries in no fixed order. Comparing the whole list
  // also reveals a leftover temporary file.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Truncating lets shorter bytes replace a longer file without leaving its tail. The stream is a
  // temporary, so it is flushed and closed before the next statement looks at the file.
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  ::test_support::TempFolder folder_{"quillet-image-assets"};
  // Initialised from folder_, so it has to stay declared after it.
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
  // XOR with a nonzero value changes the byte whatever it was and keeps the length, so the size
  // check passes and only the content can give the damage away.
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
  // mkfifo fails on a path that exists, so the regular file has to go first.
  fs::remove(asset_file_path(root_, id_));
  ASSERT_EQ(::mkfifo(asset_file_path(root_, id_).c_str(), 0600), 0);
  ASSERT_TRUE(import(png_));
  EXPECT_EQ(platform::read_file(asset_file_path(root_, id_)), png_);
}

TEST_F(AssetFiles, KeepsAnExistingThumbnail) {
  fs::create_directories(thumbnail_folder(root_));
  // These five bytes are no PNG; finding them again after the import shows that the old thumbnail
  // was neither judged nor rewritten.
  write(thumbnail_path(root_, id_), "older");
  ASSERT_TRUE(import(png_));
  EXPECT_EQ(platform::read_file(thumbnail_path(root_, id_)), "older");
}

TEST_F(AssetFiles, StoresAQuarterTurnedJpegAsImported) {
  // Orientation 6 is a quarter turn, so the 40 x 30 pixels are reported as 30 x 40 while the
  // stored file keeps the original bytes. The s suffix keeps the two NULs after Exif, which a
  // plain C string would drop.
  const std::string jpeg = fixtures::jpeg_of(40, 30, 3, false, "Exif\0\0"s + fixtures::exif_tiff(6));
  const auto stored = import(jpeg);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->width, 30u);
  EXPECT_EQ(stored->height, 40u);
  EXPECT_EQ(stored->mime, "image/jpeg");
  EXPECT_EQ(platform::read_file(asset_file_path(root_, stored->asset_id)), jpeg);
}

TEST_F(AssetFiles, AnswersTheCheckBeforeWritingAnything) {
  // The refusal comes from prepare_image_asset, before write_image_asset_files could create its
  // folders, so the root stays empty.
  EXPECT_EQ(import("GIF89a\1\0\1\0\0\0\0;"s).error(), "仅支持 PNG、JPEG、BMP、WebP 静态图片");
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(AssetFiles, LeavesNoTemporaryFileWhenAWriteFails) {
  // A folder where the asset file belongs: the read of the "existing file" fails.
  fs::create_directories(asset_file_path(root_, id_));
  // A folder is not a regular file, so the import goes on to the atomic write, which cannot put a
  // file in its place. The listing must then show the folder alone, with no .tmp entry beside it.
  EXPECT_FALSE(import(png_));
  EXPECT_EQ(names_in(root_ / "assets"), std::vector<std::string>{id_});
}

TEST_F(AssetFiles, VerifiedReadChecksIdSizeAndHash) {
  ASSERT_TRUE(import(png_));
  const auto size = static_cast<std::int64_t>(png_.size());
  std::string upper = id_;
  // The same hash in capitals is not a valid id. The cast to unsigned char is needed because
  // toupper is undefined for negative values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(read_verified_asset_file(root_, upper, size).error(), kInvalidAssetIdText);
  EXPECT_EQ(read_verified_asset_file(root_, id_.substr(1), size).error(), kInvalidAssetIdText);
  EXPECT_EQ(read_verified_asset_file(root_, id_, 8'388'609).error(), kAssetDamagedText);
  EXPECT_EQ(read_verified_asset_file(root_, id_, size + 1).error(), kAssetDamagedText);
  EXPECT_EQ(read_verified_asset_file(root_, id_, size), png_);

  // One byte short: refused by size, before any hashing.
  write(asset_file_path(root_, id_), png_.substr(0, png_.size() - 1));
  EXPECT_EQ(read_verified_asset_file(root_, id_, size).error(), kAssetDamagedText);
  std::string changed = png_;
  // One flipped bit at the same length gets past the size check, so the hash has to catch it.
  changed[10] ^= 1;
  write(asset_file_path(root_, id_), changed);
  EXPECT_EQ(read_verified_asset_file(root_, id_, size).error(), kAssetMismatchText);
  fs::remove(asset_file_path(root_, id_));
  EXPECT_EQ(read_verified_asset_file(root_, id_, size).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillet::image
