/*
 * Runs both resamplers on flat images and the box filter on an enlargement, then looks at how
 * Lanczos treats two kinds of edge. Expectations are bounds that follow from the filter's reach
 * and its normalised weights, so no reference pictures are needed.
 */
#include "image/resize.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "image/fixtures.hpp"

namespace quillet::image {
namespace {

// Sets alpha to value as well, so the images with alpha are partly transparent and pass through
// the weighting by alpha and back. For 8-bit types only the low byte of value is kept.
Image uniform(std::uint32_t width, std::uint32_t height, ColorType color, std::uint16_t value) {
  Image image = *allocate_image(width, height, color);
  const std::size_t samples = std::size_t{width} * height * channel_count(color);
  for (std::size_t i = 0; i < samples; ++i) {
    if (is_16_bit(color)) {
      reinterpret_cast<std::uint16_t*>(image.pixels.data())[i] = value;
    } else {
      image.pixels.data()[i] = static_cast<std::uint8_t>(value);
    }
  }
  return image;
}

using Resizer = tl::expected<Image, std::string> (*)(const Image&, std::uint32_t, std::uint32_t);

TEST(Resize, KeepsColourTypeAndFlatColour) {
  for (const Resizer resize : {&resize_box, &resize_lanczos3}) {
    for (const ColorType color : {ColorType::l8, ColorType::la8, ColorType::rgb8, ColorType::rgba8, ColorType::rgb16,
                                  ColorType::la16}) {
      const std::uint16_t value = is_16_bit(color) ? 40000 : 173;
      // The two sides shrink by different, fractional factors, 7.525 and about 7.46, so the taps
      // fall differently from pixel to pixel.
      const auto out = resize(uniform(301, 97, color, value), 40, 13);
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->width, 40u);
      EXPECT_EQ(out->height, 13u);
      ASSERT_EQ(out->color, color);
      const std::size_t samples = std::size_t{40} * 13 * channel_count(color);
      for (std::size_t i = 0; i < samples; ++i) {
        const int got = is_16_bit(color) ? reinterpret_cast<const std::uint16_t*>(out->pixels.data())[i]
                                         : out->pixels.data()[i];
        ASSERT_LE(std::abs(got - value), is_16_bit(color) ? 2 : 1) << static_cast<int>(color) << " sample " << i;
      }
    }
  }
}

TEST(Resize, BoxEnlargesToo) {
  const auto out = resize_box(fixtures::pattern(3, 2, ColorType::rgb8), 768, 512);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 768u);
  EXPECT_EQ(out->height, 512u);
}

TEST(Resize, LanczosDoesNotBleedTransparentColour) {
  // Left half opaque white, right half fully transparent red: the edge must stay white.
  Image image = *allocate_image(64, 8, ColorType::rgba8);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      std::uint8_t* p = image.row(y) + x * 4;
      const bool left = x < 32;
      p[0] = 255;
      p[1] = left ? 255 : 0;
      p[2] = left ? 255 : 0;
      p[3] = left ? 255 : 0;
    }
  }
  const auto out = resize_lanczos3(image, 16, 2);
  ASSERT_TRUE(out);
  for (std::uint32_t x = 0; x < 16; ++x) {
    const std::uint8_t* p = out->row(0) + x * 4;
    // At very low alpha the division magnifies rounding errors, so those pixels are left out.
    // Green tells white from red: averaging without alpha would give about 128 where both halves
    // count equally.
    if (p[3] > 16) {
      EXPECT_GE(p[1], 245) << x;
    }
  }
}

TEST(Resize, LanczosKeepsAnEdgeSharperThanABlur) {
  Image image = uniform(400, 4, ColorType::l8, 0);
  for (std::uint32_t y = 0; y < 4; ++y) std::fill(image.row(y) + 200, image.row(y) + 400, 255);
  const auto out = resize_lanczos3(image, 100, 1);
  ASSERT_TRUE(out);
  // Each output pixel spans 12 source pixels to either side. Output 45 is centred on 181.5 and
  // ends at 193, before the step at 200; output 55 starts at 210, beyond it. Output 50, centred on
  // 201.5, straddles the step.
  EXPECT_LE(out->row(0)[45], 2);
  EXPECT_GE(out->row(0)[55], 253);
  EXPECT_GT(out->row(0)[50], 100);
}

}  // namespace
}  // namespace quillet::image
