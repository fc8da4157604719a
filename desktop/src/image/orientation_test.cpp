/*
 * Checks how an orientation is read from an EXIF block and how pixels move when it is applied. The
 * reader tests take a well-formed block from the fixtures, then alter or shorten copies of it to
 * reach the refusals. The pixel test compares apply_orientation with source_of, a separate
 * statement of the eight mappings, on a 5 × 3 image whose unequal sides expose a mixed-up width
 * and height.
 */
#include "image/orientation.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "image/fixtures.hpp"

namespace quillet::image {
namespace {

using namespace std::string_literals;

TEST(ExifOrientation, ReadsEveryValueInBothByteOrders) {
  for (const bool little : {true, false}) {
    for (int value = 1; value <= 8; ++value) {
      const auto read = read_exif_orientation(fixtures::exif_tiff(value, little));
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(static_cast<int>(*read), value) << little;
    }
  }
  const auto prefixed = read_exif_orientation("Exif\0\0"s + fixtures::exif_tiff(6));
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(*prefixed, Orientation::rotate_90);
  const auto absent = read_exif_orientation(fixtures::exif_tiff(0));
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, Orientation::normal);
}

TEST(ExifOrientation, RefusesDamagedBlocks) {
  const std::string good = fixtures::exif_tiff(6);
  std::string wrong_type = good;
  // The offset skips the 8-byte TIFF header, the 2-byte entry count, the whole first entry and the
  // 2-byte tag of the second, which lands on the second entry's type field.
  wrong_type[8 + 2 + 12 + 2] = 4;  // the Orientation entry as LONG
  std::string far_ifd = good;
  // Bytes 4 to 7 of a TIFF header hold the offset of the first directory, which otherwise starts
  // at 8 here.
  far_ifd[4] = '\x7f';
  const std::string cases[] = {
      "",
      "XX*\0\x08\0\0\0"s,
      "II+\0\x08\0\0\0"s,
      far_ifd,
      good.substr(0, 8 + 2 + 12 + 6),  // the second entry cut short
      wrong_type,
      fixtures::exif_tiff(0 + 9),
      [&] {
        std::string zero = good;
        // This is the first byte of the second entry's value. The zero is patched in by hand
        // because exif_tiff(0) reads as normal in the test above.
        zero[8 + 2 + 12 + 8] = 0;
        return zero;
      }(),
  };
  for (const auto& exif : cases) EXPECT_FALSE(read_exif_orientation(exif)) << testing::PrintToString(exif);
}

// Where pixel (x, y) of the shown image comes from in the stored W × H image.
std::pair<std::uint32_t, std::uint32_t> source_of(int orientation, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                                  std::uint32_t h) {
  // From 5 on the axes trade places, so x runs below h and y below w. With orientation 6 and a
  // stored 5 × 3 image, shown pixel (0, 0) comes from (0, 2), the bottom left corner.
  switch (orientation) {
    case 1: return {x, y};
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    default: return {w - 1 - y, x};
  }
}

TEST(ApplyOrientation, MovesEveryPixelWhereTheTagSays) {
  for (const ColorType color : {ColorType::rgb8, ColorType::rgba16, ColorType::l8}) {
    for (int value = 1; value <= 8; ++value) {
      const Image stored = fixtures::pattern(5, 3, color);
      auto shown = apply_orientation(fixtures::pattern(5, 3, color), static_cast<Orientation>(value));
      ASSERT_TRUE(shown);
      const bool turned = value >= 5;
      ASSERT_EQ(shown->width, turned ? 3u : 5u);
      ASSERT_EQ(shown->height, turned ? 5u : 3u);
      const unsigned bpp = bytes_per_pixel(color);
      for (std::uint32_t y = 0; y < shown->height; ++y) {
        for (std::uint32_t x = 0; x < shown->width; ++x) {
          const auto [sx, sy] = source_of(value, x, y, 5, 3);
          EXPECT_EQ(0, std::memcmp(shown->row(y) + x * bpp, stored.row(sy) + sx * bpp, bpp))
              << "orientation " << value << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillet::image
