/*
 * Checks format sniffing and the PNG, JPEG, WebP and BMP decoders on bytes built in memory. A
 * typical case makes a pattern, encodes it, opens a decoder on the result and compares what comes
 * back: every pixel where the format is lossless, otherwise size, colour type or a single sample.
 * Refusals are tested at both stages, since a decoder reads the header when it opens and the
 * pixels only in decode(). The limit cases rely on that gap, changing the limits on an open
 * decoder before they decode.
 */
#include "image/decode.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "image/encode_png.hpp"
#include "image/fixtures.hpp"

namespace quillet::image {
namespace {

using namespace std::string_literals;

// The s literals keep embedded zero bytes that a plain C string would end at. The near misses
// matter as much as the matches: WAVE shares the RIFF container with WebP, and P8 is one past the
// last PNM number. The AVIF literal is split because the f of ftyp would otherwise be read as part
// of the hex escape.
TEST(SniffFormat, TellsSignaturesApart) {
  const std::pair<std::string, std::optional<Format>> cases[] = {
      {"\x89PNG\r\n\x1a\n rest"s, Format::png},
      {"\xff\xd8\xff\xe0"s, Format::jpeg},
      {"GIF89a..."s, Format::gif},
      {"GIF87a..."s, Format::gif},
      {"RIFF\0\0\0\0WEBPVP8 "s, Format::webp},
      {"RIFF\0\0\0\0WAVEfmt "s, std::nullopt},
      {"II*\0"s, Format::tiff},
      {"MM\0*"s, Format::tiff},
      {"DDS |"s, Format::dds},
      {"BM...."s, Format::bmp},
      {"\0\0\1\0\1\0"s, Format::ico},
      {"#?RADIANCE\n"s, Format::hdr},
      {"\0\0\0\x1c" "ftypavif"s, Format::avif},
      {"\x76\x2f\x31\x01"s, Format::openexr},
      {"qoif...."s, Format::qoi},
      {"P6\n1 1\n255\n"s, Format::pnm},
      {"P8"s, std::nullopt},
      {"farbfeld"s, Format::farbfeld},
      {"hello, world"s, std::nullopt},
      {""s, std::nullopt},
  };
  for (const auto& [bytes, format] : cases) EXPECT_EQ(sniff_format(bytes), format) << testing::PrintToString(bytes);
}

// For input that must decode under the default limits. Cases that expect a refusal open the
// decoder themselves and look at the error.
Image decode_all(Format format, const std::string& bytes) {
  auto decoder = Decoder::open(format, bytes);
  EXPECT_TRUE(decoder) << decoder.error();
  auto image = decoder->decode();
  EXPECT_TRUE(image) << image.error().message;
  return std::move(*image);
}

// The 16-bit types also prove the byte order, since a missing swap on either side alone would
// change their samples.
TEST(DecodePng, KeepsEveryColourTypeThroughTheEncoder) {
  for (const ColorType color : {ColorType::l8, ColorType::la8, ColorType::rgb8, ColorType::rgba8, ColorType::l16,
                                ColorType::la16, ColorType::rgb16, ColorType::rgba16}) {
    const Image original = fixtures::pattern(9, 4, color);
    const auto png = encode_png(original);
    ASSERT_TRUE(png) << png.error();
    auto decoder = Decoder::open(Format::png, *png);
    ASSERT_TRUE(decoder) << decoder.error();
    EXPECT_EQ(decoder->color_type(), color);
    // For rgba16 this is 9 * 4 * 8 = 288 bytes, known before any pixel is decoded.
    EXPECT_EQ(decoder->output_bytes(), 9u * 4 * bytes_per_pixel(color));
    auto decoded = decoder->decode();
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_TRUE(fixtures::same_pixels(*decoded, original)) << static_cast<int>(color);
  }
}

// The same palette picture must change from rgb8 to rgba8 once it carries transparency. With four
// bytes per pixel, index 4 + 2 is the blue of the second pixel and 4 + 3 its alpha.
TEST(DecodePng, ExpandsPalettesAndTransparency) {
  const Image opaque = decode_all(Format::png, fixtures::palette_png(false));
  EXPECT_EQ(opaque.color, ColorType::rgb8);
  EXPECT_EQ(opaque.row(0)[0], 255);
  const Image transparent = decode_all(Format::png, fixtures::palette_png(true));
  ASSERT_EQ(transparent.color, ColorType::rgba8);
  EXPECT_EQ(transparent.row(0)[4 + 2], 255);
  EXPECT_EQ(transparent.row(0)[4 + 3], 128);
}

// Neither side is a multiple of 8, the interlace grid, so some passes end in partly filled cells.
TEST(DecodePng, DecodesInterlacedFiles) {
  const Image original = fixtures::pattern(17, 11, ColorType::rgb8);
  EXPECT_TRUE(fixtures::same_pixels(decode_all(Format::png, fixtures::interlaced_png_of(original)), original));
}

TEST(DecodePng, ReadsTheHeaderWithoutThePixels) {
  // 8000 × 8000 RGBA would be 256 MB of pixels; the header alone is cheap and decoding fails
  // on the missing data, not on memory.
  const std::string png = fixtures::png_header_only(8000, 8000, 6);
  auto decoder = Decoder::open(Format::png, png);
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ(decoder->width(), 8000u);
  EXPECT_EQ(decoder->color_type(), ColorType::rgba8);
  // Each side alone goes past the default limit while the other stays small, so a check on one
  // side only would be noticed.
  EXPECT_FALSE(Decoder::open(Format::png, fixtures::png_header_only(8193, 10)));
  EXPECT_FALSE(Decoder::open(Format::png, fixtures::png_header_only(10, 8193)));
  // Twenty bytes are the 8-byte signature, the chunk length and name, and the width: the data ends
  // inside IHDR, so opening itself must fail.
  EXPECT_FALSE(Decoder::open(Format::png, png.substr(0, 20)));
}

TEST(DecodePng, CountsLibpngAllocationsAgainstTheLimit) {
  const auto png = encode_png(fixtures::pattern(64, 64, ColorType::rgb8));
  auto decoder = Decoder::open(Format::png, *png);
  ASSERT_TRUE(decoder);
  // libpng holds more than 100 bytes once the file is open, so the new limit is refused before any
  // decoding.
  EXPECT_FALSE(decoder->set_limits(Limits{8192, 8192, 100}));
  // Enough for libpng's structures but not for zlib's window.
  ASSERT_TRUE(decoder->set_limits(Limits{8192, 8192, 16384}));
  const auto decoded = decoder->decode();
  ASSERT_FALSE(decoded);
  // The kind must be memory: zlib's request is turned down by the budget, and the error libpng
  // then raises must not pass for damaged data.
  EXPECT_EQ(decoded.error().kind, DecodeFailure::memory);
}

TEST(DecodePng, FailsOnTruncatedData) {
  const auto png = encode_png(fixtures::pattern(64, 64, ColorType::rgb8));
  // The closing IEND chunk takes 12 bytes, so cutting 40 reaches back into the image data. Opening
  // still works because it stops before that data.
  const std::string cut = png->substr(0, png->size() - 40);
  auto decoder = Decoder::open(Format::png, cut);
  ASSERT_TRUE(decoder);
  const auto decoded = decoder->decode();
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind, DecodeFailure::data);
}

TEST(DecodePng, FindsTheAnimationControlChunk) {
  const auto png = encode_png(fixtures::pattern(4, 4, ColorType::rgb8));
  // Comparing with false needs a held value: an error would not equal false, so this also proves
  // the file was read.
  EXPECT_EQ(png_has_animation_control(*png), false);
  // The length 8 is given because the payload starts with zero bytes. It holds two big-endian
  // numbers, 2 frames and 0 plays.
  const std::string actl = fixtures::png_chunk("acTL", std::string("\0\0\0\2\0\0\0\0", 8));
  EXPECT_EQ(png_has_animation_control(fixtures::insert_after_ihdr(*png, actl)), true);
  // Here EXPECT_FALSE asks whether there is a value at all: a bare signature has no header to
  // read, so the answer is an error.
  EXPECT_FALSE(png_has_animation_control("\x89PNG\r\n\x1a\n"s));
}

// Orientation value 8 must come out as rotate_270, and a file with no such chunk must answer
// normal instead of an error.
TEST(DecodePng, ReadsTheExifChunk) {
  const auto png = encode_png(fixtures::pattern(4, 4, ColorType::rgb8));
  const std::string tagged = fixtures::insert_after_ihdr(*png, fixtures::png_chunk("eXIf", fixtures::exif_tiff(8)));
  auto decoder = Decoder::open(Format::png, tagged);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->orientation(), Orientation::rotate_270);
  auto plain = Decoder::open(Format::png, *png);
  EXPECT_EQ(plain->orientation(), Orientation::normal);
}

TEST(DecodeJpeg, AnswersGreyAndRgbAndConvertsCmyk) {
  const std::pair<int, ColorType> cases[] = {{1, ColorType::l8}, {3, ColorType::rgb8}, {4, ColorType::rgb8}};
  for (const auto& [components, color] : cases) {
    const Image image = decode_all(Format::jpeg, fixtures::jpeg_of(33, 17, components));
    EXPECT_EQ(image.width, 33u);
    EXPECT_EQ(image.height, 17u);
    EXPECT_EQ(image.color, color);
    if (components == 4) {
      // Index 7 is the green sample of the third pixel. It is compared with 250 rather than 255
      // because JPEG is lossy; inks taken the wrong way round would give a dark value.
      EXPECT_GE(image.row(5)[7], 250);  // no ink is white
    }
  }
}

TEST(DecodeJpeg, ReadsOrientationFromApp1) {
  const std::string jpeg = fixtures::jpeg_of(16, 8, 3, false, "Exif\0\0"s + fixtures::exif_tiff(6, false));
  auto decoder = Decoder::open(Format::jpeg, jpeg);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->orientation(), Orientation::rotate_90);
  // An APP1 block of another kind (XMP) is not EXIF.
  auto xmp = Decoder::open(Format::jpeg, fixtures::jpeg_of(16, 8, 3, false, "http://ns.adobe.com/xap/1.0/\0<x/>"s));
  EXPECT_EQ(xmp->orientation(), Orientation::normal);
  // The prefix is right but the TIFF header stops after 6 of its 8 bytes. The file still opens,
  // and only orientation() reports the error.
  auto broken = Decoder::open(Format::jpeg, fixtures::jpeg_of(16, 8, 3, false, "Exif\0\0MM\0*\0\0"s));
  EXPECT_FALSE(broken->orientation());
}

TEST(DecodeJpeg, ChecksTheCoefficientStoreOfProgressiveFiles) {
  const std::string progressive = fixtures::jpeg_of(512, 512, 3, true);
  auto decoder = Decoder::open(Format::jpeg, progressive);
  ASSERT_TRUE(decoder);
  // 4:2:0: 64 × 64 luma blocks and 32 × 32 blocks for each chroma component, 128 bytes each.
  constexpr std::uint64_t kStore = (64 * 64 + 2 * 32 * 32) * 128;
  // kStore is (4096 + 2048) * 128 = 786432 bytes. One byte less is refused and the exact amount
  // accepted, which pins the comparison in set_limits.
  EXPECT_FALSE(decoder->set_limits(Limits{8192, 8192, kStore - 1}));
  EXPECT_TRUE(decoder->set_limits(Limits{8192, 8192, kStore}));
  // The decode gets 4 MiB, leaving libjpeg room for its working memory beside the coefficients.
  ASSERT_TRUE(decoder->set_limits(Limits{8192, 8192, 4 << 20}));
  const auto image = decoder->decode();
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 512u);
  auto baseline = Decoder::open(Format::jpeg, fixtures::jpeg_of(512, 512, 3, false));
  // The limit that was too small for the progressive file passes here, because a baseline file in
  // one scan keeps no coefficient store.
  EXPECT_TRUE(baseline->set_limits(Limits{8192, 8192, kStore - 1}));
}

TEST(DecodeJpeg, RefusesTablesWithoutAnImage) {
  // Start and end markers with nothing between them are a legal stream without a picture. The
  // second input stops after 30 bytes, before any scan begins.
  EXPECT_FALSE(Decoder::open(Format::jpeg, "\xff\xd8\xff\xd9"s));
  EXPECT_FALSE(Decoder::open(Format::jpeg, fixtures::jpeg_of(16, 16, 3).substr(0, 30)));
}

// The lossless picture must match in every pixel, alpha included. The lossy one is checked only
// for colour type and width, as its samples may change.
TEST(DecodeWebp, DecodesLosslessExactlyAndLossyWithAlpha) {
  const Image rgba = fixtures::pattern(13, 7, ColorType::rgba8);
  const Image lossless = decode_all(Format::webp, fixtures::webp_of(rgba, true));
  EXPECT_TRUE(fixtures::same_pixels(lossless, rgba));
  const Image rgb = decode_all(Format::webp, fixtures::webp_of(fixtures::pattern(13, 7, ColorType::rgb8), false));
  EXPECT_EQ(rgb.color, ColorType::rgb8);
  EXPECT_EQ(rgb.width, 13u);
}

TEST(DecodeWebp, ReadsTheExifChunkAndTheAnimationFlag) {
  const std::string tagged = fixtures::webp_of(fixtures::pattern(4, 4, ColorType::rgb8), false, fixtures::exif_tiff(3));
  auto decoder = Decoder::open(Format::webp, tagged);
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ(decoder->orientation(), Orientation::rotate_180);
  EXPECT_EQ(webp_is_animated(tagged), false);
  EXPECT_EQ(webp_is_animated(fixtures::animated_webp(2)), true);
}

TEST(DecodeWebp, ModelsTheLosslessWorkingCopy) {
  const std::string header = fixtures::webp_lossless_header_only(4000, 4000, true);
  auto decoder = Decoder::open(Format::webp, header);
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ(decoder->color_type(), ColorType::rgba8);
  // The pixels alone take 4000 * 4000 * 4 = 64,000,000 bytes. A limit of just that is refused, so
  // the estimate must include something on top, and 70,000,000 has to cover it.
  EXPECT_FALSE(decoder->set_limits(Limits{8192, 8192, 64'000'000}));
  EXPECT_TRUE(decoder->set_limits(Limits{8192, 8192, 70'000'000}));
}

// Rows five pixels wide need a padding byte in rgb8 (15 bytes stored as 16) and none in rgba8
// (20), so both stride cases are covered.
TEST(DecodeBmp, DecodesBothDepthsAndChecksTheHeader) {
  for (const ColorType color : {ColorType::rgb8, ColorType::rgba8}) {
    const Image original = fixtures::pattern(5, 3, color);
    const Image decoded = decode_all(Format::bmp, fixtures::bmp_of(original));
    EXPECT_TRUE(fixtures::same_pixels(decoded, original)) << static_cast<int>(color);
  }
  // The same pictures stored top down (a negative height, rows from the top), as screenshots
  // on the clipboard often are.
  for (const ColorType color : {ColorType::rgb8, ColorType::rgba8}) {
    const Image original = fixtures::pattern(5, 3, color);
    const std::string bottom_up = fixtures::bmp_of(original);
    const std::size_t row = (5 * (color == ColorType::rgba8 ? 4 : 3) + 3) / 4 * 4;
    std::string top_down = bottom_up.substr(0, 54);
    // The 54 bytes kept are the 14-byte file header and the 40-byte info header. The loop appends
    // rows 2, 1, 0; the decrement sits in the condition so the unsigned counter stops after 0.
    for (std::size_t y = 3; y-- > 0;) top_down += bottom_up.substr(54 + y * row, row);
    const std::int32_t height = -3;
    // Offset 22 is the height field. The sign must change along with the row order, or the picture
    // would come out upside down.
    std::memcpy(top_down.data() + 22, &height, sizeof height);
    const Image decoded = decode_all(Format::bmp, top_down);
    EXPECT_TRUE(fixtures::same_pixels(decoded, original)) << "top down " << static_cast<int>(color);
  }
  std::string lying = fixtures::bmp_of(fixtures::pattern(5, 3, ColorType::rgb8));
  // read_bmp_header accepts 77, being at least 40, so this refusal has to come from stb's own
  // header check.
  lying[14] = 77;  // an info header size stb refuses
  EXPECT_FALSE(Decoder::open(Format::bmp, lying));
  // Twelve bytes are fewer than the 26 the header reader asks for, so this one fails before stb is
  // called.
  EXPECT_FALSE(Decoder::open(Format::bmp, "BM"s + std::string(10, '\0')));
}

}  // namespace
}  // namespace quillet::image
