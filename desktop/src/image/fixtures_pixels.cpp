// The fixtures that need no codec library (the Windows build's image tests take these alone).
#include <cstring>

#include "image/fixtures.hpp"

namespace quillet::image::fixtures {

Image pattern(std::uint32_t width, std::uint32_t height, ColorType color) {
  Image image = *allocate_image(width, height, color);
  const unsigned channels = channel_count(color);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        const unsigned value = (x * 7 + y * 13 + c * 29) % 256;
        const std::size_t index = std::size_t{x} * channels + c;
        if (is_16_bit(color)) {
          reinterpret_cast<std::uint16_t*>(image.row(y))[index] = static_cast<std::uint16_t>(value * 257);
        } else {
          image.row(y)[index] = static_cast<std::uint8_t>(value);
        }
      }
    }
  }
  return image;
}

bool same_pixels(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.color == b.color &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.row_bytes() * a.height) == 0;
}

namespace {

void exif_put16(std::string& out, unsigned value, bool little) {
  if (little) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8 & 0xff);
  } else {
    out += static_cast<char>(value >> 8 & 0xff);
    out += static_cast<char>(value & 0xff);
  }
}

void exif_put32(std::string& out, std::uint32_t value, bool little) {
  if (little) {
    exif_put16(out, value & 0xffff, true);
    exif_put16(out, value >> 16, true);
  } else {
    exif_put16(out, value >> 16, false);
    exif_put16(out, value & 0xffff, false);
  }
}

}  // namespace

std::string exif_tiff(int orientation, bool little) {
  std::string out = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  exif_put32(out, 8, little);
  const bool has_tag = orientation != 0;
  exif_put16(out, has_tag ? 2 : 1, little);
  // An unrelated entry first (ImageDescription offset), so the reader has to walk the IFD.
  exif_put16(out, 0x010e, little);
  exif_put16(out, 2, little);
  exif_put32(out, 4, little);
  out.append("abc\0", 4);
  if (has_tag) {
    exif_put16(out, 0x0112, little);
    exif_put16(out, 3, little);
    exif_put32(out, 1, little);
    exif_put16(out, static_cast<unsigned>(orientation), little);
    exif_put16(out, 0, little);
  }
  exif_put32(out, 0, little);
  return out;
}

}  // namespace quillet::image::fixtures
