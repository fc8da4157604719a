// Header-only size reads. PNG, JPEG, WebP and BMP go through the image module's decoders; the
// formats it only recognises are read here from their published header layouts, far enough to
// tell a picture that is too large from one that cannot be read at all.
#include <cstdint>
#include <limits>
#include <string>

#include "base/try.hpp"
#include "icons/still_icon.hpp"
#include "image/decode.hpp"

namespace quillet::icons {
namespace {

constexpr std::string_view kTruncatedText = "the header is truncated";
constexpr std::string_view kNoSizeText = "the header holds no size";

using Size = tl::expected<PictureSize, std::string>;

// Comparing with the remaining length avoids adding at and count, which could wrap for a huge
// count taken from a file. With 10 bytes and at 4, any count above 6 is refused.
bool has(std::string_view bytes, std::size_t at, std::size_t count) {
  return at <= bytes.size() && count <= bytes.size() - at;
}

// Without the cast a byte such as 0xFF could be read as -1 and fill the upper bits. Neither this
// nor the readers below check bounds, so callers use has first.
std::uint32_t byte(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

std::uint32_t le16(std::string_view b, std::size_t at) { return byte(b, at) | (byte(b, at + 1) << 8); }
std::uint32_t be16(std::string_view b, std::size_t at) { return (byte(b, at) << 8) | byte(b, at + 1); }
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }

// Takes 64-bit values so that a size beyond 32 bits is refused here instead of being cut down. A 0
// also stands for a field that was never found.
Size sized(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return base::fail(kNoSizeText);
  return PictureSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// For layouts with two neighbouring 32-bit fields, width before height.
Size fixed_fields(std::string_view bytes, std::size_t at, bool big_endian) {
  if (!has(bytes, at, 8)) return base::fail(kTruncatedText);
  return big_endian ? sized(be32(bytes, at), be32(bytes, at + 4)) : sized(le32(bytes, at), le32(bytes, at + 4));
}

Size gif_size(std::string_view bytes) {
  // The signature and version take six bytes, followed by two little-endian 16-bit sizes: the
  // bytes 40 01 give 320.
  if (!has(bytes, 6, 4)) return base::fail(kTruncatedText);
  return sized(le16(bytes, 6), le16(bytes, 8));
}

Size dds_size(std::string_view bytes) {
  if (!has(bytes, 12, 8)) return base::fail(kTruncatedText);
  // DDS stores the height before the width, so the offsets are swapped on purpose.
  return sized(le32(bytes, 16), le32(bytes, 12));
}

// The first directory entry; a stored 0 means 256.
Size ico_size(std::string_view bytes) {
  // The entry count is at offset 4 and the first entry starts at 6 with one byte each for width
  // and height. Later entries are not looked at.
  if (!has(bytes, 0, 8) || le16(bytes, 4) == 0) return base::fail(kTruncatedText);
  const std::uint32_t width = byte(bytes, 6);
  const std::uint32_t height = byte(bytes, 7);
  return sized(width == 0 ? 256 : width, height == 0 ? 256 : height);
}

// ImageWidth (256) and ImageLength (257) of the first directory.
Size tiff_size(std::string_view bytes) {
  // The first letter sets the byte order of every number that follows. It is read unchecked, so
  // the bytes must not be empty.
  const bool big = bytes[0] == 'M';
  auto u16 = [&](std::size_t at) { return big ? be16(bytes, at) : le16(bytes, at); };
  auto u32 = [&](std::size_t at) { return big ? be32(bytes, at) : le32(bytes, at); };
  if (!has(bytes, 4, 4)) return base::fail(kTruncatedText);
  const std::size_t directory = u32(4);
  if (!has(bytes, directory, 2)) return base::fail(kTruncatedText);
  const std::uint32_t entries = u16(directory);
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Entries are 12 bytes each, after a 2-byte count. With the directory at 8, the second entry
    // starts at 22.
    const std::size_t entry = directory + 2 + std::size_t{i} * 12;
    if (!has(bytes, entry, 12)) return base::fail(kTruncatedText);
    const std::uint32_t tag = u16(entry);
    const std::uint32_t type = u16(entry + 2);
    // A 16-bit value sits in the first two bytes of the 4-byte field. Big-endian 640 is stored as
    // 02 80 00 00, which read as 32 bits would give 41,943,040.
    const std::uint32_t value = type == 3 ? u16(entry + 8) : u32(entry + 8);
    if (type != 3 && type != 4) continue;
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  // A tag that did not appear leaves its 0, which sized refuses.
  return sized(width, height);
}

// Whitespace and comments between the fields of P1 to P6.
std::optional<std::uint64_t> pnm_number(std::string_view bytes, std::size_t& at) {
  while (at < bytes.size()) {
    const char c = bytes[at];
    if (c == '#') {
      while (at < bytes.size() && bytes[at] != '\n') ++at;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      ++at;
    } else {
      break;
    }
  }
  std::uint64_t value = 0;
  const std::size_t start = at;
  // Ten digits at most keep the value far from overflowing 64 bits; whether it fits 32 bits is
  // left to sized.
  while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - start < 10) {
    value = value * 10 + static_cast<std::uint64_t>(bytes[at] - '0');
    ++at;
  }
  if (at == start) return std::nullopt;
  return value;
}

// P7 names its fields: "WIDTH n" and "HEIGHT n" lines before "ENDHDR".
Size pam_size(std::string_view bytes) {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::size_t at = 2;
  while (at < bytes.size()) {
    // A last line without a line feed ends at the end of the bytes; at then goes beyond the size
    // and the loop stops.
    const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    const std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("ENDHDR")) break;
    for (auto [key, out] : {std::pair{std::string_view("WIDTH"), &width}, std::pair{std::string_view("HEIGHT"), &height}}) {
      if (!line.starts_with(key)) continue;
      // The search for digits starts behind the key, so "WIDTH 40" starts at 5 and gives 40. A
      // line without a number keeps the earlier value.
      std::size_t cursor = key.size();
      if (const auto value = pnm_number(line, cursor)) *out = *value;
    }
  }
  return sized(width, height);
}

Size pnm_size(std::string_view bytes) {
  if (bytes[1] == '7') return pam_size(bytes);
  std::size_t at = 2;
  const auto width = pnm_number(bytes, at);
  // Height stays empty when width was missing, so the single check below covers both.
  const auto height = width ? pnm_number(bytes, at) : std::nullopt;
  if (!height) return base::fail(kNoSizeText);
  return sized(*width, *height);
}

// The resolution line after the blank line that ends the header: "-Y h +X w" and its kin.
Size hdr_size(std::string_view bytes) {
  const std::size_t blank = bytes.find("\n\n");
  if (blank == std::string_view::npos) return base::fail(kTruncatedText);
  std::size_t at = blank + 2;
  const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
  const std::string_view line = bytes.substr(at, end - at);
  if (line.size() < 2) return base::fail(kNoSizeText);
  // The letter of the first axis decides the order of the numbers. For "-Y 20 +X 40" the first is
  // 20 and the second 40, so the width is 40 and the height 20.
  const bool y_first = line[1] == 'Y';
  std::size_t cursor = 2;
  const auto first = pnm_number(line, cursor);
  cursor = line.find_first_of("XY", cursor);
  if (!first || cursor == std::string_view::npos) return base::fail(kNoSizeText);
  ++cursor;
  const auto second = pnm_number(line, cursor);
  if (!second) return base::fail(kNoSizeText);
  return y_first ? sized(*second, *first) : sized(*first, *second);
}

// The first image spatial extents property ("ispe": version and flags, then width, height).
Size avif_size(std::string_view bytes) {
  // The property is found by searching for its name instead of walking the boxes. Skipping 8 bytes
  // passes the name and the version and flags.
  const std::size_t at = bytes.find("ispe");
  if (at == std::string_view::npos) return base::fail(kNoSizeText);
  return fixed_fields(bytes, at + 8, true);
}

// The "dataWindow" attribute: a box of four 32-bit integers, xMin yMin xMax yMax.
Size exr_size(std::string_view bytes) {
  // Starts after the 4-byte magic number and the 4-byte version field. Each attribute is a name
  // and a type, both ended by a zero byte, then a 32-bit length and the value; an empty name ends
  // the header.
  std::size_t at = 8;
  while (has(bytes, at, 1) && bytes[at] != '\0') {
    const std::size_t name_end = bytes.find('\0', at);
    if (name_end == std::string_view::npos) return base::fail(kTruncatedText);
    const std::string_view name = bytes.substr(at, name_end - at);
    const std::size_t type_end = bytes.find('\0', name_end + 1);
    if (type_end == std::string_view::npos || !has(bytes, type_end + 1, 4)) return base::fail(kTruncatedText);
    const std::size_t size = le32(bytes, type_end + 1);
    // Passes the zero byte after the type and the four length bytes.
    const std::size_t value = type_end + 5;
    if (name == "dataWindow") {
      if (size != 16 || !has(bytes, value, 16)) return base::fail(kNoSizeText);
      // The corners are signed and both belong to the picture, hence the 1 added below: xMin -10
      // and xMax 29 give 40. The subtraction is done in 64 bits because the widest span does not
      // fit in 32.
      const auto x_min = static_cast<std::int32_t>(le32(bytes, value));
      const auto y_min = static_cast<std::int32_t>(le32(bytes, value + 4));
      const auto x_max = static_cast<std::int32_t>(le32(bytes, value + 8));
      const auto y_max = static_cast<std::int32_t>(le32(bytes, value + 12));
      if (x_max < x_min || y_max < y_min) return base::fail(kNoSizeText);
      return sized(std::int64_t{x_max} - x_min + 1, std::int64_t{y_max} - y_min + 1);
    }
    if (!has(bytes, value, size)) return base::fail(kTruncatedText);
    // The value was just checked to lie inside the bytes, so at stays in range and moves forward
    // on every round.
    at = value + size;
  }
  return base::fail(kNoSizeText);
}

}  // namespace

tl::expected<PictureSize, std::string> read_header_size(image::Format format, std::string_view bytes) {
  using image::Format;
  switch (format) {
    case Format::png:
    case Format::jpeg:
    case Format::webp:
    case Format::bmp: {
      // The decoder's own limits are opened fully so that it reports the size of a huge picture
      // instead of refusing it. The caller then judges that size with within_icon_limits.
      const image::Limits limits{std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max()};
      const auto decoder = QUILLET_TRY(image::Decoder::open(format, bytes, limits));
      return PictureSize{decoder.width(), decoder.height()};
    }
    case Format::gif: return gif_size(bytes);
    case Format::tiff: return tiff_size(bytes);
    case Format::dds: return dds_size(bytes);
    case Format::ico: return ico_size(bytes);
    case Format::hdr: return hdr_size(bytes);
    case Format::avif: return avif_size(bytes);
    case Format::openexr: return exr_size(bytes);
    case Format::qoi: return fixed_fields(bytes, 4, true);
    case Format::pnm: return pnm_size(bytes);
    case Format::farbfeld: return fixed_fields(bytes, 8, true);
  }
  return base::fail(kNoSizeText);
}

// Zero sides fail too, which catches negative GIF and WebP sizes that were raised to 0. The area
// limit is separate, so two permitted sides do not pass by themselves.
bool within_icon_limits(PictureSize size) {
  return size.width >= 1 && size.height >= 1 && size.width <= kMaxIconSide && size.height <= kMaxIconSide &&
         std::uint64_t{size.width} * size.height <= kMaxIconPixels;
}

}  // namespace quillet::icons
