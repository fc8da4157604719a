// Animated icons from bytes to sheet: GIF compositing with disposal and transparency, WebP
// animation, still pictures and drawings as one frame, the running limits in their order, and
// the sheet's grid and content box.
#include "icons/animation.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "icons/sheet.hpp"
#include "icons/still_icon.hpp"
#include "image/decode.hpp"
#include "image/fixtures.hpp"

namespace quillet::icons {
namespace {

namespace fixtures = image::fixtures;
using fixtures::GifFrame;

image::Image decoded(const std::string& png) {
  auto decoder = image::Decoder::open(image::Format::png, png);
  EXPECT_TRUE(decoder);
  auto pixels = decoder->decode();
  EXPECT_TRUE(pixels);
  return std::move(*pixels);
}

// The pixel at (x, y) of an 8-bit RGBA image as 0xRRGGBBAA.
std::uint32_t rgba(const image::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.row(y) + std::size_t{x} * 4;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

constexpr std::uint32_t kRed = 0xff0000ff;
constexpr std::uint32_t kGreen = 0x00ff00ff;
constexpr std::uint32_t kBlue = 0x0000ffff;
constexpr std::uint32_t kClear = 0;

GifFrame rect(std::uint32_t left, std::uint32_t top, std::uint32_t side, std::uint8_t fill, int disposal = 0) {
  GifFrame frame;
  frame.left = left;
  frame.top = top;
  frame.width = side;
  frame.height = side;
  frame.fill = fill;
  frame.disposal = disposal;
  return frame;
}

TEST(IconAnimation, TenGifFramesMakeATwoRowSheet) {
  const auto frames = decode_icon_animation(fixtures::solid_gif(64, 64, 10, 7));
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames->size(), 10u);
  EXPECT_EQ(frames->front().image.width, 256u);
  EXPECT_EQ(frames->front().delay, 70u);
  const auto sheet = make_icon_sheet(*frames);
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->columns, 8u);
  EXPECT_EQ(sheet->delays, std::vector<std::uint32_t>(10, 70));
  const image::Image png = decoded(sheet->png);
  EXPECT_EQ(png.width, 1024u);
  EXPECT_EQ(png.height, 256u);
  // Frame 9 (red: the fills cycle red, green, blue) sits in row 1, column 1, its content 112
  // wide from offset 8; the cells after it stay transparent.
  EXPECT_EQ(rgba(png, 128 + 64, 128 + 64), kRed);
  EXPECT_EQ(rgba(png, 128 + 4, 128 + 64), kClear);
  EXPECT_EQ(rgba(png, 256 + 64, 128 + 64), kClear);
}

TEST(IconAnimation, GifDisposalAndTransparencyComposeTheCanvas) {
  // 256-pixel frames are kept as they are, so each quarter keeps its exact colour.
  GifFrame see_through = rect(0, 0, 256, 0);
  see_through.indices.assign(256 * 256, 0);
  see_through.indices[0] = 2;
  see_through.transparent = 0;
  const std::vector<GifFrame> layers = {
      rect(0, 0, 256, 1),          // red canvas
      see_through,                 // one green pixel over red
      rect(0, 0, 128, 3, 2),       // blue top-left quarter, then cleared
      rect(128, 128, 128, 2, 3),   // green bottom-right quarter, then restored
      rect(128, 0, 128, 3),        // blue top-right
  };
  const auto frames = decode_icon_animation(fixtures::gif_of(256, 256, layers));
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames->size(), 5u);
  // Quarter centres: top-left, top-right, bottom-left, bottom-right.
  auto quarters = [&](std::size_t i) {
    const image::Image& f = (*frames)[i].image;
    return std::vector<std::uint32_t>{rgba(f, 64, 64), rgba(f, 192, 64), rgba(f, 64, 192), rgba(f, 192, 192)};
  };
  EXPECT_EQ(quarters(0), (std::vector<std::uint32_t>{kRed, kRed, kRed, kRed}));
  EXPECT_EQ(rgba((*frames)[1].image, 0, 0), kGreen);
  EXPECT_EQ(rgba((*frames)[1].image, 1, 0), kRed);
  EXPECT_EQ(quarters(2), (std::vector<std::uint32_t>{kBlue, kRed, kRed, kRed}));
  EXPECT_EQ(quarters(3), (std::vector<std::uint32_t>{kClear, kRed, kRed, kGreen}));
  EXPECT_EQ(quarters(4), (std::vector<std::uint32_t>{kClear, kBlue, kRed, kRed}));
}

TEST(IconAnimation, RunningLimitsStopAtTheFrameThatBreaksThem) {
  const auto short_delays = decode_icon_animation(fixtures::solid_gif(2, 2, 3, 0));
  ASSERT_TRUE(short_delays) << short_delays.error();
  for (const IconFrame& frame : *short_delays) EXPECT_EQ(frame.delay, 20u);
  EXPECT_TRUE(decode_icon_animation(fixtures::solid_gif(1, 1, 120, 2)));

  const std::string screen_too_wide = std::string("GIF89a\x01\x10\x01\x00\x00\x00\x00;", 14);
  const struct {
    const char* what;
    std::string bytes;
    std::string_view error;
  } cases[] = {
      {"121 frames", fixtures::solid_gif(1, 1, 121, 2), kTooManyFramesText},
      {"31,200 ms", fixtures::solid_gif(1, 1, 120, 26), kAnimationTooLongText},
      {"screen over 4096", screen_too_wide, kCanvasOversizedText},
      {"frame over 4096 on a small screen", fixtures::gif_of(4, 4, {rect(0, 0, 1, 1), [] {
         GifFrame wide = rect(0, 0, 1, 1);
         wide.width = 4097;
         return wide;
       }()}), kCanvasOversizedText},
      {"no frame", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14), kNoFramesText},
      {"empty", "", kAnimationTooLargeText},
      {"over 8 MiB", std::string(kMaxAnimationBytes + 1, 'G'), kAnimationTooLargeText},
      {"SVG over 2 MiB", std::string(3 * 1024 * 1024, ' '), kIconFileTooLargeText},
      {"hostile SVG", "<svg><script/></svg>", kSvgElementText},
  };
  for (const auto& c : cases) {
    const auto frames = decode_icon_animation(c.bytes);
    ASSERT_FALSE(frames) << c.what;
    EXPECT_EQ(frames.error(), c.error) << c.what;
  }
}

TEST(IconAnimation, WebpAnimationsAndStillPicturesGiveTheirFrames) {
#ifndef _WIN32
  // The Windows build's fixtures make no WebP; the corpus test's WebP animation runs there.
  const auto webp = decode_icon_animation(fixtures::animated_webp(3));
  ASSERT_TRUE(webp) << webp.error();
  ASSERT_EQ(webp->size(), 3u);
  EXPECT_EQ((*webp)[1].delay, 100u);
#endif

  const auto png = decode_icon_animation(fixtures::png_of(fixtures::pattern(40, 20, image::ColorType::rgb8)));
  ASSERT_TRUE(png) << png.error();
  ASSERT_EQ(png->size(), 1u);
  EXPECT_EQ(png->front().delay, 100u);
  EXPECT_EQ(png->front().image.width, 256u);
  EXPECT_EQ(png->front().image.height, 128u);
  const auto sheet = make_icon_sheet(*png);
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->columns, 1u);
  EXPECT_EQ(sheet->delays, std::vector<std::uint32_t>{100});
  EXPECT_EQ(decoded(sheet->png).width, 128u);

  const auto svg = decode_icon_animation(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><circle cx="5" cy="5" r="5"/></svg>)");
  ASSERT_TRUE(svg) << svg.error();
  EXPECT_EQ(svg->size(), 1u);
}

TEST(IconSheet, CutsTheCommonVisibleBoxIntoTheCell) {
  // A 10 × 40 figure in 256 × 256 frames, one pixel of alpha 8 outside it that does not count.
  std::vector<IconFrame> frames;
  for (int i = 0; i < 2; ++i) {
    auto image = image::allocate_image(256, 256, image::ColorType::rgba8);
    ASSERT_TRUE(image);
    std::memset(image->pixels.data(), 0, image->pixels.size());
    for (std::uint32_t y = 100; y < 140; ++y) {
      for (std::uint32_t x = 30; x < 40; ++x) std::memset(image->row(y) + x * 4, 255, 4);
    }
    image->row(0)[3] = 8;
    frames.push_back(IconFrame{std::move(*image), 50});
  }
  const auto sheet = make_icon_sheet(frames);
  ASSERT_TRUE(sheet) << sheet.error();
  const image::Image png = decoded(sheet->png);
  ASSERT_EQ(png.width, 256u);
  // 28 × 112 at (50, 8) in each cell.
  EXPECT_EQ(rgba(png, 50 + 14, 8 + 56), 0xffffffffu);
  EXPECT_EQ(rgba(png, 128 + 50 + 14, 8 + 56), 0xffffffffu);
  EXPECT_EQ(rgba(png, 49 - 3, 64), kClear);
  EXPECT_EQ(rgba(png, 50 + 28 + 3, 64), kClear);
  EXPECT_EQ(rgba(png, 64, 3), kClear);

  for (IconFrame& frame : frames) std::memset(frame.image.pixels.data(), 8, frame.image.pixels.size());
  const auto clear = make_icon_sheet(frames);
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error(), kFullyTransparentText);
}

}  // namespace
}  // namespace quillet::icons
