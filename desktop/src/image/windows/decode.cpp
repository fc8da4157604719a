// The codecs of the Windows build. Every header is read here, by the same rules the Linux
// build's libraries apply, before WIC sees a byte: sizes, colour types, orientation and the
// animation flags come from our own parsers, so an image is refused before any pixel memory
// is allocated and the decode itself only runs for images within every limit. WIC decodes
// PNG, JPEG and the BMP forms with palettes and bit fields; plain 24- and 32-bit BMP rows are
// read here, as they carry alpha that WIC drops. WebP goes through libwebp, as on Linux
// (decode_webp.cpp): Wine's WIC has no WebP decoder.
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "base/try.hpp"
#include "image/codec.hpp"
#include "png_chunks.hpp"
#include "wic.hpp"

namespace quillet::image::detail {

namespace {

using namespace std::string_view_literals;

// The caller must have checked that four bytes exist at `at`, as the view's index operator does
// not. Each byte passes through `uint8_t` because `char` may be signed, and a byte such as 0x89
// would otherwise spread its sign over the upper bits. 00 00 01 2C reads as 300.
std::uint32_t be32(std::string_view b, std::size_t at) {
  const auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}
std::uint32_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) << 8 | static_cast<std::uint8_t>(b[at + 1]);
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  const auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + i])); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}
// Low byte first, as BMP stores its numbers: 18 00 reads as 24. Needs two readable bytes at `at`.
std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8;
}

// Zero sides are refused first with the format's own text, then the limits are applied; an empty
// string from `side_limit_error` means the size is accepted. JPEG and BMP come through here, while
// the PNG reader makes these checks itself.
tl::expected<void, std::string> check_sides(std::uint32_t width, std::uint32_t height, const Limits& limits,
                                            const char* empty_text) {
  if (width == 0 || height == 0) return base::fail(empty_text);
  if (auto side = side_limit_error(width, height, limits); !side.empty()) return tl::unexpected(side);
  return {};
}

// ---- PNG -----------------------------------------------------------------------------------

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::rgba8;
  // Set by an acTL chunk that comes before the first IDAT; the header reader stops there and sees
  // no later one.
  bool animation_control = false;
  // A copy of the eXIf data, starting at its II or MM byte order mark.
  std::string exif;
  bool has_exif = false;
};

// The chunks before the image data, as libpng reads them: IHDR first and valid, a bad
// checksum fatal for critical chunks and the chunk skipped for ancillary ones, a palette before
// the data of a palette image.
tl::expected<PngHeader, std::string> read_png_header(std::string_view bytes, const Limits& limits) {
  // The loop below keeps `at` at or below the size of the data, so the subtractions from
  // `bytes.size()` cannot wrap. `color_type` stays -1 until a valid IHDR has been read and so
  // doubles as the "no header yet" flag.
  if (bytes.size() < 8 || bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n"sv) return base::fail("Not a PNG file");
  PngHeader h;
  int bit_depth = 0;
  int color_type = -1;
  bool palette = false;
  bool transparency = false;
  for (std::size_t at = 8;;) {
    if (bytes.size() - at < 8) return base::fail("PNG data ends early");
    const std::uint32_t length = be32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (length > 0x7FFFFFFFu) return base::fail("PNG unsigned integer out of range");
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum. The sum is made in 64
    // bits so that a large length cannot wrap and pass. IDAT is exempt, so a file cut inside its
    // image data still opens and fails in the decode.
    if (type != "IDAT"sv && bytes.size() - at - 8 < std::uint64_t{length} + 4) return base::fail("PNG data ends early");
    if (type == "IDAT"sv) {
      // The image data, its checksum included, is the decoder's to read.
      if (color_type < 0) return base::fail("Missing IHDR before IDAT");
      if (color_type == 3 && !palette) return base::fail("Missing PLTE before IDAT");
      break;
    }
    const std::string_view data = bytes.substr(at + 8, length);
    // The checksum covers the type and the data but not the length field.
    const bool crc_ok = png::crc32(bytes.substr(at + 4, 4 + std::size_t{length})) == be32(bytes, at + 8 + length);
    const bool critical = (static_cast<std::uint8_t>(type[0]) & 0x20) == 0;
    // Moves on before the checks below, so that the `continue` for a damaged ancillary chunk lands
    // on the next chunk instead of reading the same one again.
    at += 12 + std::size_t{length};
    if (color_type < 0 && type != "IHDR"sv) return base::fail("Missing IHDR before " + std::string(type));
    if (!crc_ok) {
      if (critical) return base::fail(std::string(type) + ": CRC error");
      continue;
    }
    if (type == "IHDR"sv) {
      if (color_type >= 0) return base::fail("IHDR: out of place");
      if (length != 13) return base::fail("IHDR: invalid");
      h.width = be32(data, 0);
      h.height = be32(data, 4);
      bit_depth = static_cast<std::uint8_t>(data[8]);
      color_type = static_cast<std::uint8_t>(data[9]);
      if (h.width == 0) return base::fail("Image width is zero in IHDR");
      if (h.height == 0) return base::fail("Image height is zero in IHDR");
      // PNG integers have 31 bits. The size checks run in a fixed order, zero, then range, then
      // the caller's limits, and the first one that fails decides the message.
      if (h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu) return base::fail("Invalid IHDR data");
      if (h.width > limits.max_width) return base::fail("Image width exceeds user limit in IHDR");
      if (h.height > limits.max_height) return base::fail("Image height exceeds user limit in IHDR");
      // Grey allows all five depths and palettes stop at 8 bits; the other three types take 8 or
      // 16. The `1u << bit_depth` in the PLTE check relies on this having passed.
      const bool depth_ok =
          (color_type == 0 && (bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 || bit_depth == 16)) ||
          (color_type == 3 && (bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8)) ||
          ((color_type == 2 || color_type == 4 || color_type == 6) && (bit_depth == 8 || bit_depth == 16));
      // Bytes 10 and 11, compression and filter method, have 0 as their one valid value; byte 12
      // is the interlace method, 0 or 1.
      if (!depth_ok || data[10] != 0 || data[11] != 0 || static_cast<std::uint8_t>(data[12]) > 1) {
        return base::fail("Invalid IHDR data");
      }
    } else if (type == "PLTE"sv) {
      // An entry takes three bytes and the depth bounds their number: at 4 bits there are at most
      // 16 entries, so 48 bytes. For other colour types the palette is only a suggestion and its
      // length is not checked.
      if (color_type == 3 && (length == 0 || length % 3 != 0 || length / 3 > (1u << bit_depth))) {
        return base::fail("PLTE: invalid");
      }
      palette = true;
    } else if (type == "tRNS"sv) {
      // The length must suit the colour type: one 16-bit sample for grey, three for RGB, up to 256
      // alpha bytes for a palette that has already been read. A tRNS that does not fit is ignored,
      // so the image stays without alpha and is not refused.
      const bool fits = (color_type == 0 && length == 2) || (color_type == 2 && length == 6) ||
                        (color_type == 3 && palette && length >= 1 && length <= 256);
      if (fits) transparency = true;
    } else if (type == "eXIf"sv) {
      if (length >= 2 && (data.substr(0, 2) == "II"sv || data.substr(0, 2) == "MM"sv)) {
        h.exif = std::string(data);
        h.has_exif = true;
      }
    } else if (type == "acTL"sv) {
      h.animation_control = true;
    } else if (type == "IEND"sv) {
      // The loop leaves at the first IDAT, so reaching IEND means there was no image data.
      return base::fail("No image in file");
    }
  }
  // Chooses the colour type the decode must deliver. Grey below 8 bits widens to 8, palettes
  // become RGB, and transparency adds an alpha channel: a 4-bit palette image with tRNS gives
  // `rgba8`, a 16-bit grey one without it gives `l16`.
  const bool wide = bit_depth == 16;
  switch (color_type) {
    case 0:
      h.color = transparency ? (wide ? ColorType::la16 : ColorType::la8) : (wide ? ColorType::l16 : ColorType::l8);
      break;
    case 2:
    case 3:
      h.color = transparency ? (wide ? ColorType::rgba16 : ColorType::rgba8) : (wide ? ColorType::rgb16 : ColorType::rgb8);
      break;
    case 4: h.color = wide ? ColorType::la16 : ColorType::la8; break;
    default: h.color = wide ? ColorType::rgba16 : ColorType::rgba8; break;
  }
  return h;
}

// Shared base of the three codecs here. The size and colour type come from the parsed header
// through `request_`, so they can be asked for without a decode; a derived class adds its
// orientation and, where needed, further checks.
class WicCodec : public Codec {
 public:
  WicCodec(std::string_view bytes, wic::FrameRequest request) : bytes_(bytes), request_(request) {}

  std::uint32_t width() const override { return request_.width; }
  std::uint32_t height() const override { return request_.height; }
  ColorType color_type() const override { return request_.color; }

  tl::expected<void, std::string> set_limits(const Limits& limits) override {
    if (auto side = side_limit_error(width(), height(), limits); !side.empty()) return tl::unexpected(side);
    return {};
  }

  tl::expected<Image, DecodeError> decode() override {
    // A codec decodes once. The flag is set before the data check, so a refused or failed attempt
    // also uses up that one call.
    if (decoded_) return tl::unexpected(data_error(std::string(kDecodedAlreadyText)));
    decoded_ = true;
    // An empty message means that `check_data` found nothing wrong.
    if (auto refused = check_data(); !refused.message.empty()) return tl::unexpected(refused);
    return wic::decode_frame(bytes_, request_);
  }

 protected:
  // What the Linux build's library finds wrong with the data past the header.
  virtual DecodeError check_data() const { return {}; }

  // A view only: the caller's buffer must stay alive and unchanged until the decode is done.
  std::string_view bytes_;
  wic::FrameRequest request_;
  bool decoded_ = false;
};

class PngCodec final : public WicCodec {
 public:
  // The base is initialised before `header_`, so the width, height and colour are read while
  // `header` is still intact and moved from only afterwards.
  PngCodec(std::string_view bytes, PngHeader header)
      : WicCodec(bytes, {wic::Container::png, header.width, header.height, header.color}), header_(std::move(header)) {}

  tl::expected<Orientation, std::string> orientation() const override {
    if (!header_.has_exif) return Orientation::normal;
    return read_exif_orientation(header_.exif);
  }

 private:
  PngHeader header_;
};

// ---- JPEG ----------------------------------------------------------------------------------

struct JpegComponent {
  unsigned h = 1;
  unsigned v = 1;
};

// What the markers before the image data tell; enough to choose the colour type, estimate memory
// and find the orientation without decoding.
struct JpegHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned components = 0;
  // Filled for the first four components only, although the reader lets up to ten through;
  // `check_data` refuses such files later.
  JpegComponent component[4];
  bool progressive = false;
  unsigned comps_in_first_scan = 0;
  std::string exif;
  bool has_exif = false;
  // Offset just past the first scan's header, where the compressed data starts. `check_data` looks
  // for the end marker from here on.
  std::size_t first_scan = 0;
};

// The markers up to the first scan, as jpeg_read_header reads them.
tl::expected<JpegHeader, std::string> read_jpeg_header(std::string_view bytes) {
  // Walks from marker to marker by their lengths and returns at the first SOS. Every path that
  // runs out of data or meets the end marker earlier is an error, so a returned header has had a
  // frame and a scan.
  if (bytes.size() < 2 || bytes.substr(0, 2) != "\xff\xd8"sv) return base::fail("Not a JPEG file");
  JpegHeader h;
  bool frame = false;
  for (std::size_t at = 2;;) {
    if (at >= bytes.size()) return base::fail("JPEG holds no image");
    if (static_cast<std::uint8_t>(bytes[at]) != 0xFF) return base::fail("Corrupt JPEG data: extraneous bytes before marker");
    while (at < bytes.size() && static_cast<std::uint8_t>(bytes[at]) == 0xFF) ++at;
    if (at >= bytes.size()) return base::fail("JPEG holds no image");
    const auto marker = static_cast<std::uint8_t>(bytes[at++]);
    if (marker == 0xD9) return base::fail("JPEG holds no image");
    if (marker == 0xD8) return base::fail("Invalid JPEG file structure: two SOI markers");
    // Restart markers and TEM carry no length field; reading one would take the next marker's
    // bytes for a length.
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    if (bytes.size() - at < 2) return base::fail("JPEG holds no image");
    // The length counts its own two bytes, so 2 means an empty segment and anything less is
    // invalid. This also keeps `length - 2` from wrapping.
    const std::uint32_t length = be16(bytes, at);
    if (length < 2 || bytes.size() - at < length) return base::fail("JPEG holds no image");
    const std::string_view data = bytes.substr(at + 2, length - 2);
    const std::size_t segment_end = at + length;
    // Baseline, extended and progressive frames, with Huffman or arithmetic coding. The other SOF
    // types are refused further down, while C4, C8 and CC lie in the same range without being
    // frame headers and are passed over.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA) {
      if (frame) return base::fail("Invalid JPEG file structure: two SOF markers");
      frame = true;
      if (data.size() < 6) return base::fail("Bogus marker length");
      if (data[0] != 8) return base::fail("Unsupported JPEG data precision " + std::to_string(static_cast<std::uint8_t>(data[0])));
      // Height is stored before width. A zero side is let through here and refused by
      // `check_sides` in `open_jpeg`.
      h.height = be16(data, 1);
      h.width = be16(data, 3);
      h.components = static_cast<std::uint8_t>(data[5]);
      // Six fixed bytes and three per component: a three-component frame has 15 bytes of data. The
      // exact match makes the index into `data` below valid.
      if (h.components == 0 || h.components > 10 || data.size() != 6 + 3 * std::size_t{h.components}) {
        return base::fail("Bogus marker length");
      }
      for (unsigned i = 0; i < h.components && i < 4; ++i) {
        // Both factors share one byte, horizontal in the high half and vertical in the low half:
        // 0x21 gives 2 and 1. Zero is refused too, since the store calculation divides by these
        // values.
        const auto factors = static_cast<std::uint8_t>(data[6 + 3 * i + 1]);
        h.component[i] = {static_cast<unsigned>(factors >> 4), static_cast<unsigned>(factors & 15)};
        if (h.component[i].h < 1 || h.component[i].h > 4 || h.component[i].v < 1 || h.component[i].v > 4) {
          return base::fail("Bogus sampling factors");
        }
      }
      h.progressive = marker == 0xC2 || marker == 0xCA;
    } else if (marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      return base::fail("Unsupported JPEG process: SOF type 0x" + std::to_string(marker));
    } else if (marker == 0xE1 && !h.has_exif && data.substr(0, 6) == "Exif\0\0"sv) {
      h.exif = std::string(data);
      h.has_exif = true;
    } else if (marker == 0xDA) {
      // A scan needs the frame's size and components, so the frame header must have come first.
      if (!frame) return base::fail("Improper call to JPEG library in state 201");
      if (data.empty()) return base::fail("Bogus marker length");
      h.comps_in_first_scan = static_cast<std::uint8_t>(data[0]);
      h.first_scan = segment_end;
      return h;
    }
    at = segment_end;
  }
}

class JpegCodec final : public WicCodec {
 public:
  // One component decodes to grey, every other count to RGB. Four components also set the last
  // field of the request, so that `wic::decode_frame` can tell them apart from three.
  JpegCodec(std::string_view bytes, JpegHeader header)
      : WicCodec(bytes, {wic::Container::jpeg, header.width, header.height,
                         header.components == 1 ? ColorType::l8 : ColorType::rgb8, header.components == 4}),
        header_(std::move(header)) {}

  tl::expected<Orientation, std::string> orientation() const override {
    if (!header_.has_exif) return Orientation::normal;
    return read_exif_orientation(header_.exif);
  }

  // Adds a memory check to the side check, since a file with small enough sides can still need a
  // large coefficient store. The comparison with `max_alloc` happens only here and not in
  // `decode`, so the limits have to be set first.
  tl::expected<void, std::string> set_limits(const Limits& limits) override {
    QUILLET_TRY(WicCodec::set_limits(limits));
    const std::uint64_t store = coefficient_store_bytes();
    if (store > limits.max_alloc) {
      return tl::unexpected("JPEG needs " + std::to_string(store) + " bytes of coefficient store");
    }
    return {};
  }

 private:
  // Multi-scan files keep every coefficient until the last scan: 64 two-byte coefficients per
  // block, each component's blocks rounded up to whole sampling units.
  std::uint64_t coefficient_store_bytes() const {
    const unsigned counted = std::min(header_.components, 4u);
    // A sequential file whose first scan holds all the components can be decoded block by block
    // and needs no store. Progressive files need one regardless of their first scan.
    if (!header_.progressive && header_.comps_in_first_scan >= header_.components) return 0;
    unsigned max_h = 1;
    unsigned max_v = 1;
    for (unsigned i = 0; i < counted; ++i) {
      max_h = std::max(max_h, header_.component[i].h);
      max_v = std::max(max_v, header_.component[i].v);
    }
    // Division rounded up. It yields both the blocks along a side and the whole sampling units
    // that hold them.
    const auto up = [](std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit; };
    std::uint64_t total = 0;
    for (unsigned i = 0; i < counted; ++i) {
      const auto& c = header_.component[i];
      // Example for 4000x3000 with factors 2x2, 1x1, 1x1: the first component has 500 × 375
      // blocks, rounded to 500 × 376, so 24,064,000 bytes. The other two have 250 × 188 blocks,
      // 6,016,000 bytes each. The total is 36,096,000.
      const std::uint64_t w = up(std::uint64_t{header_.width} * c.h, 8ull * max_h);
      const std::uint64_t hgt = up(std::uint64_t{header_.height} * c.v, 8ull * max_v);
      total += up(w, c.h) * c.h * up(hgt, c.v) * c.v * 128;
    }
    return total;
  }

  // Runs from `decode` before WIC gets the data. The search goes backwards, so bytes after the end
  // marker do no harm. A marker found before `first_scan` does not count, as it may belong to a
  // thumbnail embedded in the Exif data.
  DecodeError check_data() const override {
    if (header_.components != 1 && header_.components != 3 && header_.components != 4) {
      return data_error("Bogus JPEG colorspace");
    }
    // libjpeg only warns when the data ends before the end-of-image marker and fills the rest
    // with grey: such a file is damaged, not a picture.
    if (bytes_.rfind("\xff\xd9"sv) == std::string_view::npos || bytes_.rfind("\xff\xd9"sv) < header_.first_scan) {
      return data_error("Premature end of JPEG file");
    }
    return {};
  }

  JpegHeader header_;
};

// ---- BMP -----------------------------------------------------------------------------------

struct BmpHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t header_size = 0;
  std::uint32_t bpp = 0;
  std::uint32_t compression = 0;
  std::uint32_t data_offset = 0;
  // True for plain 32-bit rows and for bit fields with a non-zero alpha mask. It decides between
  // `rgba8` and `rgb8`.
  bool alpha = false;
  bool top_down = false;  // rows stored from the top (a negative height)
  // The file length at which the last row is complete; `decode` refuses anything shorter.
  std::uint64_t needed_bytes = 0;
};

// Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, which makes 4 words,
// so 16 bytes. Widening before the multiplication keeps width × bpp from wrapping at 32 bits.
std::uint64_t uncompressed_size(std::uint32_t offset, std::uint32_t width, std::uint32_t height, std::uint32_t bpp) {
  const std::uint64_t stride = (std::uint64_t{width} * bpp + 31) / 32 * 4;
  return std::uint64_t{offset} + stride * height;
}

// The header stb_image accepts: the core and Windows info headers of 12, 40, 56, 108 and 124
// bytes, one plane, no run-length rows; four channels where an alpha mask is given (32-bit
// plain rows have one).
tl::expected<BmpHeader, std::string> read_bmp_header(std::string_view bytes) {
  // 26 bytes are the 14-byte file header and the smallest info header of 12, so the reads in the
  // core branch stay inside the data.
  if (bytes.size() < 26 || bytes.substr(0, 2) != "BM"sv) return base::fail("BMP header is cut short");
  BmpHeader h;
  h.data_offset = le32(bytes, 10);
  h.header_size = le32(bytes, 14);
  const std::uint32_t hsz = h.header_size;
  if (hsz != 12 && hsz != 40 && hsz != 56 && hsz != 108 && hsz != 124) return base::fail("stb_image: unknown BMP");
  // The core header has unsigned 16-bit sides and neither a compression field nor masks, so such
  // an image is plain, bottom up and without alpha.
  if (hsz == 12) {
    h.width = le16(bytes, 18);
    h.height = le16(bytes, 20);
    if (le16(bytes, 22) != 1) return base::fail("stb_image: bad BMP");
    h.bpp = le16(bytes, 24);
  } else {
    if (bytes.size() < 14 + std::size_t{hsz}) return base::fail("BMP info header is not supported");
    const auto width = static_cast<std::int32_t>(le32(bytes, 18));
    const auto height = static_cast<std::int32_t>(le32(bytes, 22));
    // The width may not be negative, while a negative height marks rows stored from the top.
    // INT32_MIN is refused because it has no positive counterpart, so negating it below would
    // overflow.
    if (width <= 0 || height == 0 || height == INT32_MIN) return base::fail("BMP has an invalid size");
    h.width = static_cast<std::uint32_t>(width);
    h.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
    h.top_down = height < 0;
    if (le16(bytes, 26) != 1) return base::fail("stb_image: bad BMP");
    h.bpp = le16(bytes, 28);
    h.compression = le32(bytes, 30);
    if (h.compression == 1 || h.compression == 2) return base::fail("stb_image: BMP RLE");
    if (h.compression != 0 && h.compression != 3) return base::fail("stb_image: BMP type not supported");
    if (h.compression == 0) {
      h.alpha = h.bpp == 32;
    } else if (hsz >= 56) {
      // The four masks start 40 bytes into the info header and alpha is the last of them, at file
      // offset 66. A 56-byte header ends at byte 70, so the read just fits. A 40-byte header has
      // no such field and leaves `alpha` false.
      h.alpha = le32(bytes, 14 + 40 + 12) != 0;
    }
  }
  if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32) {
    return base::fail("stb_image: bad bpp");
  }
  if (hsz == 12 || h.compression == 0 || h.compression == 3) h.needed_bytes = uncompressed_size(h.data_offset, h.width, h.height, h.bpp);
  return h;
}

class BmpCodec final : public WicCodec {
 public:
  BmpCodec(std::string_view bytes, const BmpHeader& header)
      : WicCodec(bytes, {wic::Container::bmp, header.width, header.height,
                         header.alpha ? ColorType::rgba8 : ColorType::rgb8}),
        header_(header) {}

  tl::expected<Orientation, std::string> orientation() const override { return Orientation::normal; }

  tl::expected<Image, DecodeError> decode() override {
    if (decoded_) return tl::unexpected(data_error(std::string(kDecodedAlreadyText)));
    // A cut file would come out whole, its missing rows black.
    if (bytes_.size() < header_.needed_bytes) {
      decoded_ = true;
      return tl::unexpected(data_error("BMP pixel data is cut short"));
    }
    // `decoded_` must still be false on this path: `WicCodec::decode` tests and sets it itself,
    // and setting it earlier would turn the first decode into an "already decoded" error.
    if (header_.compression != 0 || (header_.bpp != 24 && header_.bpp != 32)) return WicCodec::decode();
    decoded_ = true;
    return decode_plain();
  }

 private:
  // Plain rows of blue, green, red (and alpha), bottom up unless the header says top down;
  // all-zero alpha means an opaque image.
  tl::expected<Image, DecodeError> decode_plain() const {
    auto image = allocate_image(width(), height(), color_type());
    if (!image) return tl::unexpected(memory_error(std::string(kNoPixelMemoryText)));
    const unsigned in_bytes = header_.bpp / 8;
    const std::size_t stride = (std::size_t{width()} * header_.bpp + 31) / 32 * 4;
    bool any_alpha = false;
    for (std::uint32_t y = 0; y < height(); ++y) {
      // Output rows run from the top. With 3 rows stored bottom up, output row 0 reads stored row
      // 2 and output row 2 reads stored row 0.
      const std::uint32_t stored = header_.top_down ? y : height() - 1 - y;
      // Each row starts from its own offset, which skips the padding: at 5 pixels of 24 bits the
      // inner loop reads 15 of the 16 bytes.
      const auto* in = reinterpret_cast<const std::uint8_t*>(bytes_.data()) + header_.data_offset + stride * stored;
      std::uint8_t* out = image->row(y);
      for (std::uint32_t x = 0; x < width(); ++x, in += in_bytes) {
        *out++ = in[2];
        *out++ = in[1];
        *out++ = in[0];
        if (header_.alpha) {
          *out++ = in[3];
          any_alpha = any_alpha || in[3] != 0;
        }
      }
    }
    // Known only once every pixel has been read, hence the second pass. A single non-zero alpha
    // byte is enough to keep all the stored values, zeros included.
    if (header_.alpha && !any_alpha) {
      for (std::uint32_t y = 0; y < height(); ++y) {
        for (std::uint32_t x = 0; x < width(); ++x) image->row(y)[4 * x + 3] = 255;
      }
    }
    return std::move(*image);
  }

  BmpHeader header_;
};

}  // namespace

// The header reader applies the limits itself, so no `check_sides` follows. The returned codec
// views `bytes` and does not own them.
OpenResult open_png(std::string_view bytes, const Limits& limits) {
  auto header = QUILLET_TRY(read_png_header(bytes, limits));
  return std::make_unique<PngCodec>(bytes, std::move(header));
}

OpenResult open_jpeg(std::string_view bytes, const Limits& limits) {
  // The size must fit in 32 bits; tested before any parsing.
  if (bytes.size() > 0xFFFFFFFFu) return base::fail("JPEG data is too large");
  auto header = QUILLET_TRY(read_jpeg_header(bytes));
  QUILLET_TRY(check_sides(header.width, header.height, limits, "JPEG has an empty side"));
  return std::make_unique<JpegCodec>(bytes, std::move(header));
}

OpenResult open_bmp(std::string_view bytes, const Limits& limits) {
  const auto header = QUILLET_TRY(read_bmp_header(bytes));
  // The sides are checked before the codec exists, so an empty or oversized image is refused with
  // no pixel memory allocated.
  QUILLET_TRY(check_sides(header.width, header.height, limits, "BMP has an empty side"));
  if (bytes.size() > INT_MAX) return base::fail("BMP data is too large");
  return std::make_unique<BmpCodec>(bytes, header);
}

}  // namespace quillet::image::detail

namespace quillet::image {

// Reads the header from the start again and needs no codec. A file that `open_png` would refuse
// gives the same error here, not false.
tl::expected<bool, std::string> png_has_animation_control(std::string_view bytes, const Limits& limits) {
  const auto header = QUILLET_TRY(detail::read_png_header(bytes, limits));
  return header.animation_control;
}

}  // namespace quillet::image
