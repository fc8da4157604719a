// The fixtures that need no codec library (the Windows build's image tests take these alone).
#include <cstring>

#include "image/fixtures.hpp"

namespace quillet::image::fixtures {

// Makes, compares and describes test pictures without any codec: a repeatable pixel pattern, an
// exact comparison and a tiny EXIF block with a chosen orientation.
Image pattern(std::uint32_t width, std::uint32_t height, ColorType color) {
  Image image = *allocate_image(width, height, color);
  const unsigned channels = channel_count(color);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        const unsigned value = (x * 7 + y * 13 + c * 29) % 256;
        const std::size_t index = std::size_t{x} * channels + c;
        if (is_16_bit(color)) {
          // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535. At x 30, y
          // 5, channel 2 the value is 210 + 65 + 58 = 333, wrapped to 77 and stored as 19789.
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
  // The sides and colour are compared first, so memcmp runs only when both buffers have the same
  // layout.
  return a.width == b.width && a.height == b.height && a.color == b.color &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.row_bytes() * a.height) == 0;
}

// An orientation of 0 leaves the tag out. Entries are 12 bytes each, so the block is 38 bytes with
// the tag and 26 without.
std::string exif_tiff(int orientation, bool little) {
  std::string out = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  put32(out, 8, little);
  const bool has_tag = orientation != 0;
  put16(out, has_tag ? 2 : 1, little);
  // An unrelated entry first (ImageDescription offset), so the reader has to walk the IFD.
  put16(out, 0x010e, little);
  put16(out, 2, little);
  put32(out, 4, little);
  // Four bytes fit in the entry's value field, so the text stands there itself.
  out.append("abc\0", 4);
  if (has_tag) {
    put16(out, 0x0112, little);
    put16(out, 3, little);
    put32(out, 1, little);
    put16(out, static_cast<unsigned>(orientation), little);
    // A 16-bit value fills the first half of the 4-byte field in either byte order; this pads the
    // rest.
    put16(out, 0, little);
  }
  put32(out, 0, little);
  return out;
}

}  // namespace quillet::image::fixtures
