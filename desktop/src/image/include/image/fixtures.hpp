// Test images made in code with the codec libraries' own encoders, plus hand-made EXIF blocks,
// chunks and headers for the cases no encoder writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.hpp"

namespace quillet::image::fixtures {

// Distinct pixels: channel c of (x, y) = (x * 7 + y * 13 + c * 29) % 256 (16-bit: × 257).
// These three need no codec library (fixtures_pixels.cpp).
Image pattern(std::uint32_t width, std::uint32_t height, ColorType color);
bool same_pixels(const Image& a, const Image& b);

// A TIFF block whose IFD0 holds one Orientation entry (none when `orientation` is 0).
std::string exif_tiff(int orientation, bool little_endian = true);

// One PNG chunk with its length and CRC.
std::string png_chunk(std::string_view type, std::string_view data);
// `png` with `chunks` inserted right after IHDR.
std::string insert_after_ihdr(const std::string& png, const std::string& chunks);
// A PNG of an 8-bit `image` (L, LA, RGB, RGBA) written by libpng's simplified writer.
std::string png_of(const Image& image);
// An Adam7-interlaced PNG of an 8-bit RGB `image`.
std::string interlaced_png_of(const Image& image);
// A palette PNG of 2 × 2 pixels; with `transparent`, one entry is half transparent.
std::string palette_png(bool transparent);
// A PNG whose IHDR says `width` × `height` but whose image data is a few zero bytes.
std::string png_header_only(std::uint32_t width, std::uint32_t height, int color_type = 2, int bit_depth = 8);

// A baseline or progressive JPEG of a smooth pattern, components 1 (grey), 3 (RGB) or 4 (CMYK),
// with an APP1 block when `app1` is not empty.
std::string jpeg_of(std::uint32_t width, std::uint32_t height, int components, bool progressive = false,
                    std::string_view app1 = {});

// A WebP of `image` (RGB8 or RGBA8), lossy or lossless, with an EXIF chunk when `exif` is not empty.
std::string webp_of(const Image& image, bool lossless, std::string_view exif = {});
// An animated WebP of `frames` frames of 4 × 4 pixels.
std::string animated_webp(int frames);
// One frame of a GIF fixture over the four-colour palette 0 black, 1 red, 2 green, 3 blue.
struct GifFrame {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> indices;  // width × height; empty: all `fill`
  std::uint8_t fill = 1;
  int delay_cs = 10;
  int disposal = 0;      // 0 unspecified, 1 keep, 2 background, 3 previous
  int transparent = -1;  // palette index, or -1
};
// A GIF89a written by giflib's encoder.
std::string gif_of(std::uint32_t width, std::uint32_t height, const std::vector<GifFrame>& frames);
// `count` frames that each cover the canvas in one colour, cycling red, green and blue.
std::string solid_gif(std::uint32_t width, std::uint32_t height, int count, int delay_cs);
// An animated lossless WebP of `frames` frames of `side` × `side` pixels of noise (colour and
// alpha from 128 up), 100 ms each: a sheet of such frames hardly compresses.
std::string noise_webp(int frames, int side);
// A WebP of the simple lossless form whose header says `width` × `height`, without image data.
std::string webp_lossless_header_only(std::uint32_t width, std::uint32_t height, bool alpha);
// An extended WebP (VP8X) with alpha and an EXIF chunk whose lossy frame header says
// `width` × `height`, without image data.
std::string webp_lossy_alpha_header_only(std::uint32_t width, std::uint32_t height, std::string_view exif);

// An uncompressed BMP of `image` (RGB8 → 24 bits, RGBA8 → 32 bits), rows bottom to top.
std::string bmp_of(const Image& image);

// A 16- or 32-bit number appended in little- or big-endian order, for the fixtures' own bytes.
void put16(std::string& out, unsigned value, bool little);
void put32(std::string& out, std::uint32_t value, bool little);

}  // namespace quillet::image::fixtures
