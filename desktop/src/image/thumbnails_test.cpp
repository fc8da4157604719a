/*
 * Checks the two kinds of reduced image, thumbnails and display copies, from the size arithmetic
 * up to the files kept on disk. The first tests call the size functions alone, the next ones
 * encode fixture patterns and decode the PNG again to look at size, colour type and pixels. The
 * `CacheFiles` tests then run the read-or-make functions against a temporary root, and often plant
 * a file of their own at the cache path first. Planted text that comes back unchanged proves the
 * cache was used, and a real PNG proves the image was made again.
 */
#include "image/thumbnails.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/sha256.hpp"
#include "image/data_root_files.hpp"
#include "image/decode.hpp"
#include "image/encode_png.hpp"
#include "image/fixtures.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace quillet::image {
namespace {

namespace fs = std::filesystem;

// The longer side becomes 768 whether the image grows or shrinks, and the other side is rounded to
// the nearest pixel but kept at 1 or more. 1536x3 gives 3 × 768 / 1536 = 1.5, so 2; 1x8000 gives
// about 0.1, so 1; 1000x1001 gives 767.2, so 767.
TEST(ThumbnailSize, PutsOneSideAt768) {
  const std::pair<Size, Size> cases[] = {
      {{100, 50}, {768, 384}},   {{3000, 1000}, {768, 256}}, {{1, 8000}, {1, 768}},   {{768, 768}, {768, 768}},
      {{8192, 8192}, {768, 768}}, {{1536, 1}, {768, 1}},      {{1536, 3}, {768, 2}},   {{1000, 1001}, {767, 768}},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(thumbnail_size(in.width, in.height), out) << in.width << "x" << in.height;
  }
}

// Each bucket includes its upper edge: 1024 stays in 1024 and 1025 moves to 2048. Width 0 takes
// the smallest bucket, and widths above 4096 share the largest.
TEST(DisplayBucket, ChoosesByRequestedWidth) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 1024}, {1, 1024}, {1024, 1024}, {1025, 2048}, {2048, 2048}, {2049, 4096}, {4096, 4096}, {5000, 4096}};
  for (const auto& [width, bucket] : cases) EXPECT_EQ(display_bucket(width), bucket) << width;
}

// Sides are rounded down here, unlike thumbnails, and small images are not enlarged. 3000x2000 in
// bucket 2048 is bound by width: 2000 × 2048 / 3000 = 1365.3, so 1365. 6000x4000 in bucket 4096 is
// bound by the pixel budget instead and ends at 2508x1672, well below the bucket width.
TEST(DisplayCopySize, FollowsTheBucketAndThePixelBudget) {
  EXPECT_EQ(display_copy_size(6000, 4000, 4096), (Size{2508, 1672}));
  EXPECT_EQ(display_copy_size(3000, 2000, 2048), (Size{2048, 1365}));
  EXPECT_EQ(display_copy_size(800, 600, 1024), (Size{800, 600}));
  EXPECT_EQ(display_copy_size(4096, 4096, 4096), (Size{2048, 2048}));
  EXPECT_EQ(display_copy_size(8000, 1, 1024), (Size{1024, 1}));
  // floor(1122 × (1024 / 1122)) is 1023 in doubles; the bucket width is meant.
  EXPECT_EQ(display_copy_size(1122, 100, 1024), (Size{1024, 91}));
}

// Widths start at b + 1, where shrinking begins. The five heights per width cover a single row,
// thin strips, landscape shapes and a shape slightly taller than wide, so both the bucket and the
// budget get to set the scale. The 64-bit types matter, since products such as b × b × h pass 32
// bits.
TEST(DisplayCopySize, IsExactAtEveryWidthAboveTheBucket) {
  const std::uint64_t p = kDisplayCopyPixelBudget;
  for (const std::uint64_t b : {1024u, 2048u, 4096u}) {
    for (std::uint64_t w = b + 1; w <= 8192; ++w) {
      for (const std::uint64_t h : {std::uint64_t{1}, std::uint64_t{37}, w / 3 + 1, w / 2, w + 5}) {
        const Size size = display_copy_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                            static_cast<std::uint32_t>(b));
        const std::uint64_t nw = size.width;
        const std::uint64_t nh = size.height;
        // scale = min(b / w, sqrt(p / (w h))); compared through squares to stay exact.
        if (b * b * h <= p * w) {
          ASSERT_EQ(nw, b) << w << "x" << h;
          ASSERT_EQ(nh, std::max<std::uint64_t>(1, h * b / w)) << w << "x" << h;
        } else {
          // nw = floor(w × sqrt(p / (w h))): nw² h <= p w < (nw + 1)² h; likewise nh.
          ASSERT_TRUE(nw * nw * h <= p * w && (nw + 1) * (nw + 1) * h > p * w) << w << "x" << h;
          ASSERT_TRUE(nh * nh * w <= p * h && (nh + 1) * (nh + 1) * w > p * h) << w << "x" << h;
        }
        ASSERT_LE(nw * nh, p);
      }
    }
  }
}

// The encoders are judged through a decode, so the tests do not depend on how the PNG bytes were
// compressed.
Image decode_png(const std::string& png) {
  auto decoder = Decoder::open(Format::png, png);
  EXPECT_TRUE(decoder) << decoder.error();
  return std::move(*decoder->decode());
}

TEST(EncodeThumbnail, ResizesAndKeepsTheColourType) {
  const auto png = encode_thumbnail(fixtures::pattern(100, 50, ColorType::la16));
  ASSERT_TRUE(png) << png.error();
  const Image thumbnail = decode_png(*png);
  EXPECT_EQ(thumbnail.width, 768u);
  EXPECT_EQ(thumbnail.height, 384u);
  EXPECT_EQ(thumbnail.color, ColorType::la16);
}

// The 800x600 image fits bucket 1024, so its copy must match pixel for pixel, with no resampling.
TEST(EncodeDisplayCopy, ShrinksLargeImagesAndKeepsSmallOnes) {
  const auto large = encode_display_copy(fixtures::pattern(3000, 2000, ColorType::rgb8), 2048);
  ASSERT_TRUE(large) << large.error();
  const Image copy = decode_png(*large);
  EXPECT_EQ(copy.width, 2048u);
  EXPECT_EQ(copy.height, 1365u);
  const Image small = fixtures::pattern(800, 600, ColorType::rgba8);
  const auto kept = encode_display_copy(small, 1024);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(fixtures::same_pixels(decode_png(*kept), small));
}

// Gives each test its own empty cache root and one valid asset, a 300x100 PNG whose id is the
// SHA-256 of its bytes in hex.
class CacheFiles : public testing::Test {
 protected:
  void SetUp() override {
    asset_ = *encode_png(fixtures::pattern(300, 100, ColorType::rgb8));
    id_ = base::sha256_hex(asset_);
  }

  // Sorted because directory order is unspecified. Every entry is listed, so comparing with a
  // single expected name also shows that no temporary file stayed behind.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Binary mode keeps the bytes and the length exact on Windows. The unnamed stream closes at the
  // end of the statement, so the file is complete before the next call reads it.
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  ::test_support::TempFolder folder_{"quillet-image-cache"};
  // Must stay below `folder_`: members are initialised in declaration order, and this one reads
  // the folder's path.
  fs::path root_ = folder_.path();
  std::string asset_;
  std::string id_;
};

TEST_F(CacheFiles, MakesTheThumbnailOnceAndThenServesTheFile) {
  const auto made = read_or_make_thumbnail(root_, id_, asset_);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(decode_png(*made).width, 768u);
  EXPECT_EQ(names_in(root_ / "cache" / "thumbnails"), std::vector<std::string>{id_ + ".png"});
  EXPECT_EQ(platform::read_file(thumbnail_path(root_, id_)), *made);

  // The cached file is answered as it is, without decoding.
  write(thumbnail_path(root_, id_), "cached");
  EXPECT_EQ(read_or_make_thumbnail(root_, id_, asset_), "cached");

  // Deleted by hand: made again with the same content.
  fs::remove(thumbnail_path(root_, id_));
  EXPECT_EQ(read_or_make_thumbnail(root_, id_, asset_), *made);
}

// The reuse limit is inclusive: a file of exactly `kThumbnailReuseLimit` bytes is served as it is,
// and one byte more makes the thumbnail again and overwrites the file. The filler is not a PNG, so
// a successful decode can only come from a remade one.
TEST_F(CacheFiles, RemakesAThumbnailAbove4MiB) {
  fs::create_directories(thumbnail_folder(root_));
  write(thumbnail_path(root_, id_), std::string(kThumbnailReuseLimit, 'x'));
  EXPECT_EQ(read_or_make_thumbnail(root_, id_, asset_)->size(), kThumbnailReuseLimit);
  write(thumbnail_path(root_, id_), std::string(kThumbnailReuseLimit + 1, 'x'));
  const auto remade = read_or_make_thumbnail(root_, id_, asset_);
  ASSERT_TRUE(remade);
  EXPECT_EQ(decode_png(*remade).width, 768u);
  EXPECT_EQ(platform::read_file(thumbnail_path(root_, id_)), *remade);
}

// A requested width of 1500 falls in bucket 2048, so 1025 and 2048, the two ends of that bucket,
// must find the same file.
TEST_F(CacheFiles, ServesOneDisplayCopyForEveryWidthOfItsBucket) {
  const auto made = read_or_make_display_copy(root_, id_, 1500, asset_);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(names_in(root_ / "cache" / "note-images-v1" / "2048"), std::vector<std::string>{id_ + ".png"});
  write(display_copy_path(root_, 2048, id_), "cached");
  EXPECT_EQ(read_or_make_display_copy(root_, id_, 2048, asset_), "cached");
  EXPECT_EQ(read_or_make_display_copy(root_, id_, 1025, asset_), "cached");
  // Another bucket has its own file; a 300-pixel-wide image is kept as it is.
  const auto small = read_or_make_display_copy(root_, id_, 0, asset_);
  ASSERT_TRUE(small);
  EXPECT_EQ(decode_png(*small).width, 300u);
  EXPECT_TRUE(fs::exists(display_copy_path(root_, 1024, id_)));
}

TEST_F(CacheFiles, LeavesNoTemporaryFileWhenTheWriteFails) {
  // A folder where the thumbnail should be: the rename over it fails.
  fs::create_directories(thumbnail_path(root_, id_));
  const auto failed = read_or_make_thumbnail(root_, id_, asset_);
  ASSERT_FALSE(failed);
  // The error must carry the system's own failure code, not just a general message.
  EXPECT_NE(failed.error().find("(os error"), std::string::npos) << failed.error();
  EXPECT_EQ(names_in(thumbnail_folder(root_)), std::vector<std::string>{id_ + ".png"});
  // A file where the bucket folder should be: nothing is written anywhere.
  fs::create_directories(root_ / "cache" / "note-images-v1");
  write(root_ / "cache" / "note-images-v1" / "4096", "");
  // Width 9000 maps to bucket 4096, whose folder cannot be created because a plain file has that
  // name.
  EXPECT_FALSE(read_or_make_display_copy(root_, id_, 9000, asset_));
}

// Both refusals must come before the cache folder is created, which the last line checks. The
// first call passes a valid id with bytes that do not match it, and the answer is about the image
// format, not the mismatch.
TEST_F(CacheFiles, AnswersTheCheckForADamagedAssetAndRefusesMalformedIds) {
  EXPECT_EQ(read_or_make_thumbnail(root_, id_, "not an image").error(), "无法识别图片格式");
  EXPECT_EQ(read_or_make_thumbnail(root_, "../x", asset_).error(), kInvalidAssetIdText);
  EXPECT_FALSE(fs::exists(thumbnail_folder(root_)));
}

}  // namespace
}  // namespace quillet::image
