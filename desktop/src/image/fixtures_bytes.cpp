// The fixtures made byte by byte, the same on every system (see fixtures.hpp).
#include <zlib.h>

#include "image/fixtures.hpp"

namespace quillet::image::fixtures {

// Writes PNG, WebP and BMP files field by field, and GIFs through gif_of. The integer writers
// append in either byte order; the chunk builders add lengths, checksums and padding on top of
// them, and the file builders join the chunks. The header-only files declare sides of the caller's
// choice over a few bytes of filler, so a reader can be tested on huge dimensions without a huge
// file.
void put16(std::string& out, unsigned value, bool little) {
  if (little) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8 & 0xff);
  } else {
    out += static_cast<char>(value >> 8 & 0xff);
    out += static_cast<char>(value & 0xff);
  }
}

void put32(std::string& out, std::uint32_t value, bool little) {
  if (little) {
    put16(out, value & 0xffff, true);
    put16(out, value >> 16, true);
  } else {
    put16(out, value >> 16, false);
    put16(out, value & 0xffff, false);
  }
}

namespace {

void put32be(std::string& out, std::uint32_t value) { put32(out, value, false); }
void put32le(std::string& out, std::uint32_t value) { put32(out, value, true); }

}  // namespace

// The length counts the data alone, while the checksum covers type and data but not the length.
std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  put32be(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  put32be(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
  return out;
}

// The new chunks go in at byte 33: 8 of signature, 8 of length and type, 13 of IHDR data and 4 of
// checksum. The input must be at least that long, or substr throws.
std::string insert_after_ihdr(const std::string& png, const std::string& chunks) {
  constexpr std::size_t kAfterIhdr = 8 + 8 + 13 + 4;
  return png.substr(0, kAfterIhdr) + chunks + png.substr(kAfterIhdr);
}

std::string png_header_only(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth) {
  std::string ihdr;
  put32be(ihdr, width);
  put32be(ihdr, height);
  ihdr += static_cast<char>(bit_depth);
  ihdr += static_cast<char>(color_type);
  // Compression method, filter method and interlace are all 0.
  ihdr.append(3, '\0');
  const std::string zeros(16, '\0');
  std::string idat(64, '\0');
  uLongf idat_size = idat.size();
  // A valid zlib stream of just 16 zero bytes, whatever sides the header declares. idat_size goes
  // in as the room available and comes out as the length used.
  compress(reinterpret_cast<Bytef*>(idat.data()), &idat_size, reinterpret_cast<const Bytef*>(zeros.data()),
           zeros.size());
  idat.resize(idat_size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) + png_chunk("IEND", "");
}

namespace {

std::string riff_chunk(std::string_view type, std::string_view data) {
  std::string out(type);
  put32le(out, static_cast<std::uint32_t>(data.size()));
  out += data;
  // RIFF chunks start on even offsets; the padding byte is not counted in the size written above.
  if (data.size() % 2 != 0) out += '\0';
  return out;
}

std::string riff_webp(const std::string& chunks) {
  std::string out = "RIFF";
  // The RIFF size leaves out its own 8-byte header but includes the 4 bytes of the WEBP tag.
  put32le(out, static_cast<std::uint32_t>(4 + chunks.size()));
  return out + "WEBP" + chunks;
}

}  // namespace

// Sides must be 1 to 16384, because each is stored less one in 14 bits.
std::string webp_lossless_header_only(std::uint32_t width, std::uint32_t height, bool alpha) {
  std::string vp8l(1, '\x2f');
  // Width takes bits 0 to 13, height 14 to 27, alpha bit 28, and the version above stays 0. For
  // 300 x 200 without alpha this is 299 + 199 * 16384 = 3260715.
  put32le(vp8l, (width - 1) | (height - 1) << 14 | (alpha ? 1u : 0u) << 28);
  vp8l.append(16, '\0');
  return riff_webp(riff_chunk("VP8L", vp8l));
}

std::string webp_lossy_alpha_header_only(std::uint32_t width, std::uint32_t height, std::string_view exif) {
  std::string vp8x;
  // 0x10 announces alpha and 0x08 EXIF, so the second is set only if that chunk is really appended
  // below.
  vp8x += static_cast<char>(0x10 | (exif.empty() ? 0 : 0x08));
  vp8x.append(3, '\0');
  const auto put24 = [&](std::uint32_t value) {
    for (int i = 0; i < 3; ++i) vp8x += static_cast<char>(value >> (8 * i) & 0xff);
  };
  put24(width - 1);
  put24(height - 1);
  // Key frame, version 0, shown, first partition of 10 bytes; start code; sides.
  std::string frame;
  // Comes to 16 + 320 = 336, written low byte first as 50 01 00.
  const std::uint32_t tag = 0u | 0u << 1 | 1u << 4 | 10u << 5;
  for (int i = 0; i < 3; ++i) frame += static_cast<char>(tag >> (8 * i) & 0xff);
  frame += "\x9d\x01\x2a";
  frame += static_cast<char>(width & 0xff);
  // The frame header stores each side as it is, not less one as in VP8X, in 14 bits; the two bits
  // masked off here are the scaling field.
  frame += static_cast<char>(width >> 8 & 0x3f);
  frame += static_cast<char>(height & 0xff);
  frame += static_cast<char>(height >> 8 & 0x3f);
  frame.append(32, '\0');
  // The order matters: VP8X comes first, the alpha chunk stands before the frame it belongs to,
  // and EXIF follows the image data.
  std::string chunks = riff_chunk("VP8X", vp8x) + riff_chunk("ALPH", std::string(8, '\0')) + riff_chunk("VP8 ", frame);
  if (!exif.empty()) chunks += riff_chunk("EXIF", exif);
  return riff_webp(chunks);
}

// Expects rgb8 or rgba8, as other colour types would be read with the wrong pixel size.
std::string bmp_of(const Image& image) {
  const bool alpha = image.color == ColorType::rgba8;
  const std::uint32_t bytes_per_pixel = alpha ? 4 : 3;
  // BMP rows are padded to a multiple of 4 bytes: three RGB pixels take 9 bytes and the row
  // becomes 12.
  const std::uint32_t row = (image.width * bytes_per_pixel + 3) / 4 * 4;
  const std::uint32_t data_size = row * image.height;
  std::string out = "BM";
  // The pixels start at byte 54, after a 14-byte file header and a 40-byte info header.
  put32le(out, 54 + data_size);
  put32le(out, 0);
  put32le(out, 54);
  put32le(out, 40);
  put32le(out, image.width);
  put32le(out, image.height);
  put16(out, 1, true);
  put16(out, alpha ? 32 : 24, true);
  put32le(out, 0);
  put32le(out, data_size);
  put32le(out, 2835);
  put32le(out, 2835);
  put32le(out, 0);
  put32le(out, 0);
  // A positive height means bottom-up rows, so the last row is written first. Testing before the
  // decrement lets the unsigned counter stop after row 0.
  for (std::uint32_t y = image.height; y-- > 0;) {
    const std::uint8_t* source = image.row(y);
    std::string line;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = source + std::size_t{x} * bytes_per_pixel;
      // BMP stores blue first, so red and blue change places.
      line += static_cast<char>(p[2]);
      line += static_cast<char>(p[1]);
      line += static_cast<char>(p[0]);
      if (alpha) line += static_cast<char>(p[3]);
    }
    line.resize(row, '\0');
    out += line;
  }
  return out;
}

std::string solid_gif(std::uint32_t width, std::uint32_t height, int count, int delay_cs) {
  std::vector<GifFrame> frames;
  for (int i = 0; i < count; ++i) {
    GifFrame frame;
    frame.width = width;
    frame.height = height;
    // Cycles through palette entries 1, 2 and 3, so neighbouring frames differ in colour and black
    // is not used. The indices stay empty, which makes gif_of use the fill.
    frame.fill = static_cast<std::uint8_t>(1 + i % 3);
    frame.delay_cs = delay_cs;
    frames.push_back(std::move(frame));
  }
  return gif_of(width, height, frames);
}

}  // namespace quillet::image::fixtures
