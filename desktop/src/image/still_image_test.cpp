/*
 * Feeds inspect_still_image files built in memory and compares its answer with the expected
 * message, size, MIME name or colour type. A refusal case is built to get through the earlier
 * steps and fail at one chosen step, so the order of the checks is tested along with the checks.
 * The last test covers the intake gate, whose state outlives a single call and which must be free
 * again when the test ends.
 */
#include "image/intake_gate.hpp"
#include "image/still_image.hpp"

#include <gtest/gtest.h>

#include "image/encode_png.hpp"
#include "image/fixtures.hpp"

namespace quillet::image {
namespace {

using namespace std::string_literals;

std::string small_png() { return *encode_png(fixtures::pattern(6, 4, ColorType::rgb8)); }

std::string png_with_exif(const std::string& exif) {
  return fixtures::insert_after_ihdr(small_png(), fixtures::png_chunk("eXIf", exif));
}

// Folds success and failure into one string, so that accepted and refused files can share a table.
std::string inspect_error(const std::string& bytes) {
  auto inspected = inspect_still_image(bytes);
  if (inspected) return "passed";
  return inspected.error();
}

TEST(InspectStillImage, AnswersEachStepsMessage) {
  std::string at_limit = small_png();
  // Zero bytes pad the PNG to exactly the size limit. It must still pass, which shows that the
  // limit is inclusive and that bytes after the image are tolerated; one more byte is refused.
  at_limit.resize(kMaxImageBytes, '\0');
  // An acTL chunk holds two big-endian numbers, here 2 frames and 0 plays, which means endless.
  // The length is passed because the text starts with a zero byte.
  const std::string actl = fixtures::png_chunk("acTL", std::string("\0\0\0\2\0\0\0\0", 8));
  // An EXIF chunk that claims more bytes than the file holds: the header reads, the container
  // does not.
  std::string damaged_container =
      fixtures::webp_of(fixtures::pattern(4, 4, ColorType::rgb8), false, fixtures::exif_tiff(1));
  damaged_container.resize(damaged_container.size() - 4);
  // Writes the new file length minus 8 into the RIFF size field, bytes 4 to 7 with the lowest
  // first. The outer size then agrees with the shortened file and only the chunk inside it does
  // not.
  for (int i = 0; i < 4; ++i) damaged_container[4 + i] = static_cast<char>((damaged_container.size() - 8) >> (8 * i) & 0xff);
  // A BMP whose rows end early: cut to its headers, and short of one byte.
  const std::string bmp = fixtures::bmp_of(fixtures::pattern(30, 20, ColorType::rgb8));
  // Chunks that are never used, one of them compressed: skipped, the image still reads.
  const std::string text_chunks = fixtures::png_chunk("tEXt", "Comment\0hello"s) +
                                  fixtures::png_chunk("zTXt", "Comment\0\0"s + std::string("\x78\x9c\x03\0\0\0\0\x01", 8)) +
                                  fixtures::png_chunk("iTXt", "Title\0\0\0\0\0x"s);

  // The refusals run roughly in the order of the function's steps, and the accepted files come
  // last. Literals with zero bytes carry the s suffix, since a plain one would end at the first
  // zero. Neighbouring cases separate similar limits: a width of 9000 already fails when the
  // header is opened, while 4001 × 4000 opens and fails on its area.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", kImageTooLargeText},
      {at_limit + "x", kImageTooLargeText},
      {"just some text\n", kUnknownFormatText},
      {"GIF89a\1\0\1\0\0\0\0;"s, kUnsupportedFormatText},
      {"II*\0\x08\0\0\0"s, kUnsupportedFormatText},
      {"P6\n1 1\n255\n\0\0\0"s, kUnsupportedFormatText},
      {fixtures::png_header_only(9000, 10), kDamagedOrOversizedText},
      {fixtures::jpeg_of(16, 16, 3).substr(0, 40), kDamagedOrOversizedText},
      {"BM"s + std::string(40, '\0'), kDamagedOrOversizedText},
      {"RIFF\x10\0\0\0WEBPVP8 \4\0\0\0\0\0\0\0"s, kDamagedOrOversizedText},
      {fixtures::png_header_only(4001, 4000), kTooManyPixelsText},
      {fixtures::insert_after_ihdr(small_png(), actl), kAnimatedText},
      {fixtures::animated_webp(3), kAnimatedText},
      {damaged_container, kWebpUnreadableText},
      {png_with_exif(fixtures::exif_tiff(9)), kOrientationUnreadableText},
      {fixtures::jpeg_of(16, 16, 3, false, "Exif\0\0II*\0\xff\0\0\0"s), kOrientationUnreadableText},
      // 4000 × 4000 RGBA counted twice for the quarter turn: 128,000,000 bytes.
      {fixtures::webp_lossy_alpha_header_only(4000, 4000, fixtures::exif_tiff(6)), kOverBudgetText},
      // 64,000,000 bytes of output leave 36,663,296 bytes; the lossless decoder keeps a
      // 64,000,000-byte working copy.
      {fixtures::webp_lossless_header_only(4000, 4000, true), kDecodeMemoryText},
      // Passes the pixel count and the budget, then finds no image data.
      {fixtures::png_header_only(4000, 4000), kUndecodableText},
      {fixtures::webp_lossy_alpha_header_only(4000, 4000, fixtures::exif_tiff(1)), kUndecodableText},
      {bmp.substr(0, 54), kUndecodableText},
      {bmp.substr(0, bmp.size() - 1), kUndecodableText},
      {bmp, "passed"},
      {fixtures::insert_after_ihdr(small_png(), text_chunks), "passed"},
      {at_limit, "passed"},
  };
  for (const auto& [bytes, text] : cases) {
    // Only the start of the file is printed, because the cases at the size limit would flood the
    // log.
    EXPECT_EQ(inspect_error(bytes), text) << testing::PrintToString(bytes.substr(0, 48));
  }
}

// A file cut short, as a broken download or copy leaves it: every decoder refuses what is
// missing instead of filling it in.
TEST(InspectStillImage, RefusesFilesCutShort) {
  // Half a JPEG, PNG or BMP still has its header, so these get as far as the decoder. Half a WebP
  // is refused earlier, when its container is searched for an animation, and so has another
  // message.
  const auto half = [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); };
  const Image rgb = fixtures::pattern(96, 64, ColorType::rgb8);
  const std::pair<std::string, std::string_view> cases[] = {
      {half(fixtures::jpeg_of(256, 256, 3)), kUndecodableText},
      {half(fixtures::jpeg_of(256, 256, 3, true)), kUndecodableText},
      {half(fixtures::jpeg_of(256, 256, 1)), kUndecodableText},
      {half(fixtures::png_of(rgb)), kUndecodableText},
      {half(fixtures::bmp_of(rgb)), kUndecodableText},
      {half(fixtures::webp_of(rgb, false)), kWebpUnreadableText},
      {half(fixtures::webp_of(rgb, true)), kWebpUnreadableText},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(inspect_error(bytes), text) << testing::PrintToString(bytes.substr(0, 16));
  }
}

TEST(InspectStillImage, ReportsTheOrientedSizeForEveryOrientation) {
  for (int value = 1; value <= 8; ++value) {
    // Even values are written little-endian and odd ones big-endian, so both byte orders pass
    // through the three containers. Only the JPEG takes the Exif prefix; PNG and WebP get the bare
    // TIFF block.
    const std::string exif = fixtures::exif_tiff(value, value % 2 == 0);
    const std::string inputs[] = {
        png_with_exif(exif),
        fixtures::jpeg_of(6, 4, 3, false, "Exif\0\0"s + exif),
        fixtures::webp_of(fixtures::pattern(6, 4, ColorType::rgb8), false, exif),
    };
    for (const auto& bytes : inputs) {
      auto inspected = inspect_still_image(bytes);
      ASSERT_TRUE(inspected) << inspected.error();
      // Orientations 5 to 8 swap the sides, so 6 × 4 is reported as 4 × 6.
      EXPECT_EQ(inspected->width, value >= 5 ? 4u : 6u) << value;
      EXPECT_EQ(inspected->height, value >= 5 ? 6u : 4u) << value;
      EXPECT_EQ(inspected->image.width, inspected->width);
    }
  }
}

TEST(InspectStillImage, NamesTheSniffedFormat) {
  const std::pair<std::string, std::string_view> cases[] = {
      {small_png(), "image/png"},
      {fixtures::jpeg_of(8, 8, 1), "image/jpeg"},
      {fixtures::webp_of(fixtures::pattern(8, 8, ColorType::rgba8), true), "image/webp"},
      {fixtures::bmp_of(fixtures::pattern(8, 8, ColorType::rgb8)), "image/bmp"},
  };
  for (const auto& [bytes, mime] : cases) {
    // No file name or declared type is passed in, so the MIME name can only come from the bytes.
    auto inspected = inspect_still_image(bytes);
    ASSERT_TRUE(inspected) << inspected.error();
    EXPECT_EQ(inspected->mime, mime);
  }
}

TEST(InspectStillImage, BudgetsAQuarterTurnedPhotoAtTwiceItsOutput) {
  // 4000 × 3000 × 3 × 2 = 72,000,000 bytes: within the budget.
  const std::string jpeg = fixtures::jpeg_of(4000, 3000, 3, false, "Exif\0\0"s + fixtures::exif_tiff(6));
  // Doubling for the turn leaves 28,663,296 bytes of the budget for the decoder's own work, and
  // that has to be enough for a JPEG of this size.
  auto inspected = inspect_still_image(jpeg);
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ(inspected->width, 3000u);
  EXPECT_EQ(inspected->height, 4000u);
  EXPECT_EQ(inspected->image.color, ColorType::rgb8);
}

TEST(InspectStillImage, PassesALargeTransparentWebpThatStaysUpright) {
  // The same 4000 × 4000 transparent picture as the over-budget case, with orientation 1.
  Image image = *allocate_image(4000, 4000, ColorType::rgba8);
  for (std::uint32_t y = 0; y < 4000; ++y) {
    for (std::uint32_t x = 0; x < 4000; ++x) {
      std::uint8_t* p = image.row(y) + x * 4;
      p[0] = 200;
      p[1] = 100;
      p[2] = 50;
      // Half the pixels are transparent, so alpha carries information and the result has to come
      // back as rgba8. Upright, its 64,000,000 bytes are counted once.
      p[3] = x < 2000 ? 255 : 0;
    }
  }
  auto inspected = inspect_still_image(fixtures::webp_of(image, false, fixtures::exif_tiff(1)));
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ(inspected->image.color, ColorType::rgba8);
  EXPECT_EQ(inspected->width, 4000u);
}

TEST(ImageIntakeGate, LetsOneIntakeInAtATime) {
  auto first = try_enter_image_intake();
  ASSERT_TRUE(first);
  const auto second = try_enter_image_intake();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kIntakeBusyText);
  { auto moved = std::move(*first); }
  // The inner block moved the place out of first and gave it up at its closing brace, so entry
  // works again although first still exists. The place taken by this call is a temporary that ends
  // with the statement, which is why one is available on the next line.
  EXPECT_TRUE(try_enter_image_intake());
  EXPECT_EQ(image_intake_gate().available(), 1u);
}

}  // namespace
}  // namespace quillet::image
