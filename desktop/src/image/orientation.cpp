// The EXIF orientation reader and the eight pixel transforms.
#include "image/orientation.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/try.hpp"

namespace quillet::image {

namespace {

// Turns a stored EXIF orientation value into upright pixels in two independent steps. The reader
// walks the first directory of a TIFF block through a bounds-checked, byte-order-aware accessor
// and answers a value from 1 to 8, normal when no tag is found. The transform builds its cases
// from three primitives: swapping rows, mirroring within rows, and transposing into a second
// buffer. Values 1 to 4 stay in the original buffer; 5 to 8 transpose first and then mirror, flip
// or both on the turned copy.
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;

class TiffReader {
 public:
  TiffReader(std::string_view bytes, bool little_endian) : bytes_(bytes), little_(little_endian) {}

  // Answers false and leaves `out` alone when fewer than two bytes remain. The test subtracts only
  // after offset <= size is known, so a huge offset cannot wrap past it. Bytes 12 01 give 0x0112
  // in little-endian order, as do 01 12 in big-endian.
  bool u16(std::size_t offset, std::uint16_t& out) const {
    if (offset > bytes_.size() || bytes_.size() - offset < 2) return false;
    const auto b0 = static_cast<std::uint8_t>(bytes_[offset]);
    const auto b1 = static_cast<std::uint8_t>(bytes_[offset + 1]);
    out = little_ ? static_cast<std::uint16_t>(b0 | b1 << 8) : static_cast<std::uint16_t>(b1 | b0 << 8);
    return true;
  }

  bool u32(std::size_t offset, std::uint32_t& out) const {
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    // The two halves are read in file order; the byte order then decides which is the high one.
    if (!u16(offset, first) || !u16(offset + 2, second)) return false;
    out = little_ ? (std::uint32_t{second} << 16 | first) : (std::uint32_t{first} << 16 | second);
    return true;
  }

 private:
  std::string_view bytes_;
  bool little_;
};

}  // namespace

tl::expected<Orientation, std::string> read_exif_orientation(std::string_view exif) {
  using namespace std::string_view_literals;
  // The sv literals keep their embedded NULs, which a plain C string comparison would cut off.
  // Offsets in the block count from the TIFF header, so the marker has to go first.
  if (exif.substr(0, 6) == "Exif\0\0"sv) exif.remove_prefix(6);
  bool little = false;
  if (exif.substr(0, 4) == "II*\0"sv) {
    little = true;
  } else if (exif.substr(0, 4) != "MM\0*"sv) {
    return base::fail("EXIF data has no TIFF header");
  }
  const TiffReader tiff(exif, little);
  std::uint32_t ifd = 0;
  std::uint16_t entries = 0;
  // The TIFF header itself takes 8 bytes, so a directory cannot start before offset 8. Reading the
  // entry count also proves ifd + 2 <= size, which the subtraction below relies on.
  if (!tiff.u32(4, ifd) || ifd < 8 || !tiff.u16(ifd, entries)) {
    return base::fail("EXIF IFD0 lies outside the data");
  }
  // Each entry is 12 bytes. Once the whole table is known to fit, the reads in the loop cannot
  // fail and their results are ignored.
  if (exif.size() - ifd - 2 < std::size_t{entries} * 12) {
    return base::fail("EXIF IFD0 entries run past the data");
  }
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = ifd + 2 + i * 12;
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint16_t value = 0;
    tiff.u16(entry, tag);
    if (tag != kOrientationTag) continue;
    tiff.u16(entry + 2, type);
    tiff.u32(entry + 4, count);
    // A single SHORT sits in the first two bytes of the 4-byte value field in either byte order,
    // so a 16-bit read is right for both.
    tiff.u16(entry + 8, value);
    if (type != kTypeShort || count != 1) return base::fail("EXIF orientation is not one SHORT");
    if (value < 1 || value > 8) return base::fail("EXIF orientation is out of range");
    return static_cast<Orientation>(value);
  }
  return Orientation::normal;
}

namespace {

void flip_rows(Image& image) {
  const std::size_t row = image.row_bytes();
  // The indexes close in from both ends, leaving a middle row alone: height 3 swaps rows 0 and 2,
  // then stops at 2 < 2.
  for (std::uint32_t top = 0, bottom = image.height; top + 1 < bottom; ++top) {
    --bottom;
    std::swap_ranges(image.row(top), image.row(top) + row, image.row(bottom));
  }
}

// A compile-time pixel size gives each memcpy a constant length; whole pixels are swapped, so
// channel and sample byte order survive.
template <std::size_t N>
void mirror_rows_fixed(Image& image) {
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* left = image.row(y);
    std::uint8_t* right = left + (std::size_t{image.width} - 1) * N;
    std::uint8_t scratch[N];
    while (left < right) {
      std::memcpy(scratch, left, N);
      std::memcpy(left, right, N);
      std::memcpy(right, scratch, N);
      left += N;
      right -= N;
    }
  }
}

void mirror_rows(Image& image) {
  // With width 0, width - 1 would wrap and put `right` far outside the buffer.
  if (image.width == 0) return;
  switch (bytes_per_pixel(image.color)) {
    case 1: return mirror_rows_fixed<1>(image);
    case 2: return mirror_rows_fixed<2>(image);
    case 3: return mirror_rows_fixed<3>(image);
    case 4: return mirror_rows_fixed<4>(image);
    case 6: return mirror_rows_fixed<6>(image);
    default: return mirror_rows_fixed<8>(image);
  }
}

// Transposes the image (pixel (x, y) goes to (y, x)), then mirrors as asked: clockwise quarter
// turn = transpose + mirror rows; counter-clockwise = transpose + flip rows.
template <std::size_t N>
void transpose_fixed(const Image& from, Image& to) {
  const std::size_t to_row = to.row_bytes();
  // Tiles keep both the reads and the writes within a few cache lines.
  constexpr std::uint32_t kTile = 32;
  for (std::uint32_t y0 = 0; y0 < from.height; y0 += kTile) {
    const std::uint32_t y1 = std::min(from.height, y0 + kTile);
    for (std::uint32_t x0 = 0; x0 < from.width; x0 += kTile) {
      const std::uint32_t x1 = std::min(from.width, x0 + kTile);
      for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* source = from.row(y);
        for (std::uint32_t x = x0; x < x1; ++x) {
          // Column x becomes the row and row y the column. For a 3 × 2 RGB8 image, to_row is 6, so
          // pixel (2, 1) goes to 6 * 2 + 1 * 3 = 15, the last pixel of the 18 bytes.
          std::memcpy(to.pixels.data() + to_row * x + std::size_t{y} * N, source + std::size_t{x} * N, N);
        }
      }
    }
  }
}

void transpose(const Image& from, Image& to) {
  switch (bytes_per_pixel(from.color)) {
    case 1: return transpose_fixed<1>(from, to);
    case 2: return transpose_fixed<2>(from, to);
    case 3: return transpose_fixed<3>(from, to);
    case 4: return transpose_fixed<4>(from, to);
    case 6: return transpose_fixed<6>(from, to);
    default: return transpose_fixed<8>(from, to);
  }
}

}  // namespace

std::optional<Image> apply_orientation(Image image, Orientation orientation) {
  switch (orientation) {
    case Orientation::normal: return image;
    case Orientation::flip_horizontal: mirror_rows(image); return image;
    // A half turn is both flips, in either order, and needs no second buffer.
    case Orientation::rotate_180:
      flip_rows(image);
      mirror_rows(image);
      return image;
    case Orientation::flip_vertical: flip_rows(image); return image;
    default: break;
  }
  auto turned = allocate_image(image.height, image.width, image.color);
  if (!turned) return std::nullopt;
  transpose(image, *turned);
  // Both buffers exist only during the transpose; the source is freed as soon as it has been read.
  image.pixels.reset();
  switch (orientation) {
    // 90° clockwise then mirrored = transpose.
    case Orientation::rotate_90_flip_horizontal: break;
    case Orientation::rotate_90: mirror_rows(*turned); break;
    // 270° clockwise then mirrored = transpose, then upside down.
    case Orientation::rotate_270_flip_horizontal:
      flip_rows(*turned);
      mirror_rows(*turned);
      break;
    // Only rotate_270 is left here, as values 1 to 4 returned above.
    default: flip_rows(*turned); break;
  }
  return turned;
}

}  // namespace quillet::image
