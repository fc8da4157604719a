// PNG encoding through WIC's PNG encoder for 8-bit grey and colour. WIC has no grey-with-alpha
// format, and Wine's encoder writes 16-bit samples in the wrong byte order: those images are
// written here, with stored (uncompressed) deflate blocks, so that every colour type and depth
// is kept as the Linux build keeps it.
#include "image/encode_png.hpp"

#include <bit>
#include <cstring>

#include "base/try.hpp"
#include "png_chunks.hpp"
#include "wic.hpp"

namespace quillet::image {

namespace {

void put32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void chunk(std::string& out, const char* type, std::string_view data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  put32(out, png::crc32(std::string_view(out).substr(start)));
}

tl::expected<std::string, std::string> encode_stored(const Image& image) {
  const std::size_t row_bytes = image.row_bytes();
  // Filter type 0 before each row; 16-bit samples in network order.
  std::string raw;
  raw.reserve((row_bytes + 1) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    raw += '\0';
    const auto* row = reinterpret_cast<const char*>(image.row(y));
    if (is_16_bit(image.color) && std::endian::native == std::endian::little) {
      for (std::size_t i = 0; i < row_bytes; i += 2) {
        raw += row[i + 1];
        raw += row[i];
      }
    } else {
      raw.append(row, row_bytes);
    }
  }
  std::string zlib = "\x78\x01";
  for (std::size_t at = 0; at < raw.size() || at == 0;) {
    const std::size_t part = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + part == raw.size();
    zlib += static_cast<char>(last ? 1 : 0);
    zlib += static_cast<char>(part & 0xFF);
    zlib += static_cast<char>(part >> 8);
    zlib += static_cast<char>(~part & 0xFF);
    zlib += static_cast<char>((~part >> 8) & 0xFF);
    zlib.append(raw, at, part);
    at += part;
    if (last) break;
  }
  put32(zlib, png::adler32(raw));

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, image.width);
  put32(ihdr, image.height);
  ihdr += static_cast<char>(is_16_bit(image.color) ? 16 : 8);
  const unsigned channels = channel_count(image.color);
  ihdr += static_cast<char>(channels == 1 ? 0 : channels == 2 ? 4 : channels == 3 ? 2 : 6);
  ihdr.append(3, '\0');
  chunk(out, "IHDR", ihdr);
  for (std::size_t at = 0; at < zlib.size(); at += 1 << 20) chunk(out, "IDAT", std::string_view(zlib).substr(at, 1 << 20));
  chunk(out, "IEND", "");
  return out;
}

}  // namespace

tl::expected<std::string, std::string> encode_png(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.empty()) return base::fail("image is empty");
  if (image.color == ColorType::la8 || is_16_bit(image.color)) return encode_stored(image);
  auto encoded = QUILLET_TRY(wic::encode_png(image));
  if (encoded.empty()) return base::fail("the PNG encoder takes no such pixel format");
  return encoded;
}

}  // namespace quillet::image
