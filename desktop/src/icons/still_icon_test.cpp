// Still icons end to end from bytes to PNG: raster checks in their order, the icon box, and
// SVG drawings rendered at the canvas sizes their user units give.
#include "icons/still_icon.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "icons/svg_sanitizer.hpp"
#include "image/decode.hpp"
#include "image/fixtures.hpp"
#include "image/still_image.hpp"

namespace quillet::icons {
namespace {

namespace fixtures = image::fixtures;

// The tests feed bytes to sanitize_svg_icon and decode the PNG it returns, so they judge the final
// pixels and sizes instead of intermediate results. Refusals are compared by their exact text,
// which shows which check answered first. The last test calls read_header_size directly, with
// hand-written headers that hold little or no pixel data.
image::Image decoded_still(const std::string& png) {
  auto decoder = image::Decoder::open(image::Format::png, png);
  EXPECT_TRUE(decoder);
  auto pixels = decoder->decode();
  EXPECT_TRUE(pixels);
  return std::move(*pixels);
}

// `size` is raw attribute text for the root element, so it can carry width and height, a viewBox
// or nothing.
std::string svg_of(const std::string& size, const std::string& body) {
  return R"~(<svg xmlns="http://www.w3.org/2000/svg" )~" + size + ">" + body + "</svg>";
}

// The longer side of the canvas ends at 256: 100 x 50 is scaled by 2.56 to 256 x 128, and a 10 x
// 40 viewBox by 6.4 to 64 x 256. A root with no size at all is expected to give the full square.
TEST(StillIcon, RendersDrawingsToTheirCanvasSize) {
  const std::string square = R"~(<rect width="100%" height="100%" fill="#0000ff"/>)~";
  const struct {
    std::string size;
    std::uint32_t width, height;
  } cases[] = {
      {R"~(width="100" height="50")~", 256, 128},
      {R"~(width="4096" height="4096")~", 256, 256},
      {R"~(viewBox="0 0 10 40")~", 64, 256},
      {"", 256, 256},
  };
  for (const auto& c : cases) {
    const auto png = sanitize_svg_icon(svg_of(c.size, square));
    // Stops before the result is dereferenced; the message, and with it error(), is evaluated only
    // when the assertion fails.
    ASSERT_TRUE(png) << c.size << ": " << png.error();
    const image::Image image = decoded_still(*png);
    EXPECT_EQ(image.width, c.width) << c.size;
    EXPECT_EQ(image.height, c.height) << c.size;
    ASSERT_EQ(image.color, image::ColorType::rgba8);
    // The rectangle covers the whole canvas, so the middle pixel must be opaque blue; four bytes a
    // pixel is valid once the colour type has been asserted.
    const std::uint8_t* middle = image.row(image.height / 2) + std::size_t{image.width / 2} * 4;
    EXPECT_EQ(middle[2], 255) << c.size;
    EXPECT_EQ(middle[3], 255) << c.size;
  }
}

TEST(StillIcon, RefusesDrawingsTooLargeOrEmpty) {
  // The first drawing is one unit over the 4096 side limit; the second has a legal size but holds
  // only a gradient definition, so nothing can be shown. Both are expected to give the same text.
  for (const std::string& svg : {svg_of(R"~(width="4097" height="10")~", R"~(<rect width="5" height="5"/>)~"),
                                svg_of(R"~(width="10" height="10")~", "<defs><linearGradient id=\"g\"/></defs>")}) {
    const auto png = sanitize_svg_icon(svg);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), kSvgSizeText);
  }
}

TEST(StillIcon, GradientsRenderFromTheirLocalReference) {
  // Both stops have the same green, so the expected colour does not depend on how the renderer
  // interpolates. A reference that failed to resolve would leave the pixel without it.
  const auto png = sanitize_svg_icon(svg_of(
      R"~(width="8" height="8")~", R"~(<defs><linearGradient id="g"><stop offset="0" stop-color="#00ff00"/>)~"
                                 R"~(<stop offset="1" stop-color="#00ff00"/></linearGradient></defs>)~"
                                 R"~(<rect width="8" height="8" fill="url(#g)"/>)~"));
  ASSERT_TRUE(png) << png.error();
  const image::Image image = decoded_still(*png);
  const std::uint8_t* pixel = image.row(128) + 128 * 4;
  EXPECT_EQ(pixel[1], 255);
  EXPECT_EQ(pixel[3], 255);
}

TEST(StillIcon, ScalesRasterPicturesIntoTheBox) {
  // Covers enlargement, 16 to 256, and the change from three channels to RGBA.
  const auto small = sanitize_svg_icon(fixtures::png_of(fixtures::pattern(16, 16, image::ColorType::rgb8)));
  ASSERT_TRUE(small) << small.error();
  const image::Image enlarged = decoded_still(*small);
  EXPECT_EQ(enlarged.width, 256u);
  EXPECT_EQ(enlarged.height, 256u);
  EXPECT_EQ(enlarged.color, image::ColorType::rgba8);

  // Covers reduction with the 2:1 shape kept.
  const auto wide = sanitize_svg_icon(fixtures::jpeg_of(600, 300, 1));
  ASSERT_TRUE(wide) << wide.error();
  const image::Image reduced = decoded_still(*wide);
  EXPECT_EQ(reduced.width, 256u);
  EXPECT_EQ(reduced.height, 128u);
}

TEST(StillIcon, RasterRefusalsComeInTheirOrder) {
  // The explicit lengths keep the zero bytes, which would end a plain C string. The size fields
  // are little-endian, 16 x 16, so the header passes the limits and the refusal has to come from
  // the later still-image check.
  const std::string gif = std::string("GIF89a\x10\x00\x10\x00", 10) + std::string(20, '\0');
  // 4096 x 977 breaks only the pixel limit and 4097 x 1 only the side limit. Both are bare headers
  // with no pixels to decode, so getting the size text shows that the limits come before decoding.
  // The bare PNG signature is recognised but carries no dimensions, and "hello" matches no raster
  // format, so its error is the sanitizer's.
  const struct {
    const char* what;
    std::string bytes;
    std::string_view error;
  } cases[] = {
      {"empty", "", kIconFileTooLargeText},
      {"over 2 MiB", std::string(kMaxIconFileBytes + 1, '<'), kIconFileTooLargeText},
      {"4096 x 977 before decoding", fixtures::png_header_only(4096, 977), kRasterIconOversizedText},
      {"side over 4096", fixtures::png_header_only(4097, 1), kRasterIconOversizedText},
      {"header unreadable", std::string("\x89PNG\r\n\x1a\n", 8), kIconSizeUnreadableText},
      {"GIF takes the raster path", gif, image::kUnsupportedFormatText},
      {"unknown bytes go to the SVG path", "hello", kSvgInvalidText},
  };
  for (const auto& c : cases) {
    const auto png = sanitize_svg_icon(c.bytes);
    ASSERT_FALSE(png) << c.what;
    EXPECT_EQ(png.error(), c.error) << c.what;
  }
}

TEST(StillIcon, HeaderSizesOfRecognisedFormats) {
  // The entries exercise different layouts: QOI and farbfeld hold big-endian sides, a PNM comment
  // must be skipped, and HDR names the height before the width. In ICO a width byte of 0 means
  // 256, and 0x30 is 48. The TIFF stores its width as a 16-bit value and its height as a 32-bit
  // one, so both field types are read.
  const struct {
    image::Format format;
    std::string bytes;
    std::uint32_t width, height;
  } cases[] = {
      {image::Format::qoi, std::string("qoif\0\0\x01\x00\0\0\0\x20\x04\x00", 14), 256, 32},
      {image::Format::farbfeld, std::string("farbfeld\0\0\0\x05\0\0\0\x07", 16), 5, 7},
      {image::Format::pnm, "P6\n# comment\n640 480\n255\n", 640, 480},
      {image::Format::pnm, "P7\nWIDTH 9\nHEIGHT 3\nDEPTH 4\nENDHDR\n", 9, 3},
      {image::Format::hdr, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20 +X 30\n", 30, 20},
      {image::Format::ico, std::string("\0\0\1\0\1\0\0\x30", 8), 256, 48},
      {image::Format::tiff, std::string("II*\0\x08\0\0\0\x02\0\0\x01\x03\0\x01\0\0\0\x0a\0\0\0\x01\x01\x04\0\x01\0\0\0\x0b\0\0\0", 34), 10, 11},
  };
  for (const auto& c : cases) {
    const auto size = read_header_size(c.format, c.bytes);
    ASSERT_TRUE(size) << c.bytes << ": " << size.error();
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
  }
}

}  // namespace
}  // namespace quillet::icons
