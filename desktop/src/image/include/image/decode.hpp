// Header-first decoding of PNG, JPEG, WebP and BMP through the codec libraries: a decoder is
// opened over the bytes and reads only the header (size, colour type, orientation), so callers
// can refuse an image before any pixel memory is allocated; the decode itself runs under an
// allocation limit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "image/image.hpp"
#include "image/orientation.hpp"

namespace quillet::image {

struct Limits {
  std::uint32_t max_width = 8192;
  std::uint32_t max_height = 8192;
  // Memory the codec may allocate for itself: headers, tables, working buffers, coefficient
  // stores. The output image is not counted here; callers budget it from output_bytes().
  std::uint64_t max_alloc = 100'663'296;
};

enum class DecodeFailure : std::uint8_t {
  // An allocation was refused by the limit (or by the system).
  memory,
  // The data is damaged, truncated or unsupported.
  data,
};

struct DecodeError {
  DecodeFailure kind = DecodeFailure::data;
  // The codec's own description, in English; for logs and tests, not for users.
  std::string message;
};

namespace detail {
class Codec;
}

class Decoder {
 public:
  // Reads the header of `bytes` as `format` (PNG, JPEG, WebP or BMP). Fails when the data is
  // not such an image, is damaged, or a side is 0 or above the limits. `bytes` must outlive
  // the decoder.
  static tl::expected<Decoder, std::string> open(Format format, std::string_view bytes, const Limits& limits = {});

  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  Format format() const { return format_; }
  std::uint32_t width() const;
  std::uint32_t height() const;
  // The colour type decode() answers: PNG keeps its depth (palette and low-bit grey are
  // expanded to 8 bits, a transparency chunk becomes alpha); JPEG is L8 or RGB8 (CMYK is
  // converted); WebP and BMP are RGB8, or RGBA8 when they carry alpha.
  ColorType color_type() const;
  // width × height × bytes per pixel of the colour type; nullopt when that overflows 64 bits.
  std::optional<std::uint64_t> output_bytes() const;

  // The EXIF orientation (JPEG APP1, PNG eXIf before the image data, WebP EXIF chunk); normal
  // when the image has none. BMP has none.
  tl::expected<Orientation, std::string> orientation() const;

  // New limits for decode(). Fails when the codec's known needs for this image already exceed
  // them.
  tl::expected<void, std::string> set_limits(const Limits& limits);

  // Decodes every pixel, upright as stored (the orientation is not applied). Once only.
  tl::expected<Image, DecodeError> decode();

 private:
  Decoder(Format format, std::unique_ptr<detail::Codec> codec);
  Format format_;
  std::unique_ptr<detail::Codec> codec_;
};

// Whether the PNG header (the chunks before the image data) carries an animation-control
// chunk ("acTL"), read anew under the limits.
tl::expected<bool, std::string> png_has_animation_control(std::string_view bytes, const Limits& limits = {});

// Whether the WebP container is animated, read with the WebP demuxer; fails when the container
// cannot be read.
tl::expected<bool, std::string> webp_is_animated(std::string_view bytes);

}  // namespace quillet::image
