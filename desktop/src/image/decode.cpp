// Decoder: dispatch to the codec back ends.
#include "image/decode.hpp"

#include <utility>

#include "base/try.hpp"
#include "image/codec.hpp"

namespace quillet::image {

namespace detail {

// An empty string means the image fits; a side equal to its limit still passes. With limits of 100
// x 100, an image of 101 x 50 gives "image is 101 x 50, above the limit of 100 x 100".
std::string side_limit_error(std::uint32_t width, std::uint32_t height, const Limits& limits) {
  if (width <= limits.max_width && height <= limits.max_height) return {};
  return "image is " + std::to_string(width) + " x " + std::to_string(height) + ", above the limit of " +
         std::to_string(limits.max_width) + " x " + std::to_string(limits.max_height);
}

}  // namespace detail

tl::expected<Decoder, std::string> Decoder::open(Format format, std::string_view bytes, const Limits& limits) {
  // Starts as an error, so a format without a case below ends in this refusal.
  detail::OpenResult codec = base::fail("format is not decoded here");
  switch (format) {
    case Format::png: codec = detail::open_png(bytes, limits); break;
    case Format::jpeg: codec = detail::open_jpeg(bytes, limits); break;
    case Format::webp: codec = detail::open_webp(bytes, limits); break;
    case Format::bmp: codec = detail::open_bmp(bytes, limits); break;
    default: break;
  }
  // A back end's error returns from here, so a Decoder is built only from a codec that opened.
  return Decoder(format, QUILLET_TRY(std::move(codec)));
}

Decoder::Decoder(Format format, std::unique_ptr<detail::Codec> codec) : format_(format), codec_(std::move(codec)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
// Defaulted here, not in the class, because deleting through unique_ptr needs the complete Codec
// type from codec.hpp. A moved-from Decoder holds no codec and may only be assigned to or
// destroyed.
Decoder::~Decoder() = default;

std::uint32_t Decoder::width() const { return codec_->width(); }
std::uint32_t Decoder::height() const { return codec_->height(); }
ColorType Decoder::color_type() const { return codec_->color_type(); }

std::optional<std::uint64_t> Decoder::output_bytes() const {
  const std::uint64_t pixels = std::uint64_t{width()} * height();
  const std::uint64_t per_pixel = bytes_per_pixel(color_type());
  // Two 32-bit sides cannot overflow the 64-bit product, but the bytes per pixel can, so that is
  // tested by division before multiplying. An image of 100 x 50 at 4 bytes gives 20000.
  if (pixels > UINT64_MAX / per_pixel) return std::nullopt;
  return pixels * per_pixel;
}

tl::expected<Orientation, std::string> Decoder::orientation() const { return codec_->orientation(); }
tl::expected<void, std::string> Decoder::set_limits(const Limits& limits) { return codec_->set_limits(limits); }
tl::expected<Image, DecodeError> Decoder::decode() { return codec_->decode(); }

}  // namespace quillet::image
