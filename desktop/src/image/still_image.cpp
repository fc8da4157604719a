// inspect_still_image, step by step.
#include "image/still_image.hpp"

#include <utility>

#include "image/decode.hpp"
#include "image/orientation.hpp"

namespace quillet::image {

namespace {

tl::unexpected<std::string> refuse(std::string_view text) { return tl::unexpected(std::string(text)); }

}  // namespace

tl::expected<InspectedImage, std::string> inspect_still_image(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxImageBytes) return refuse(kImageTooLargeText);

  const std::optional<Format> format = sniff_format(bytes);
  if (!format) return refuse(kUnknownFormatText);
  if (*format != Format::png && *format != Format::jpeg && *format != Format::webp && *format != Format::bmp) {
    return refuse(kUnsupportedFormatText);
  }

  const Limits header_limits{kMaxImageSide, kMaxImageSide, kDecodeBudget};
  auto decoder = Decoder::open(*format, bytes, header_limits);
  if (!decoder) return refuse(kDamagedOrOversizedText);

  if (std::uint64_t{decoder->width()} * decoder->height() > kMaxImagePixels) return refuse(kTooManyPixelsText);

  if (*format == Format::png) {
    const auto animated = png_has_animation_control(bytes, header_limits);
    if (!animated) return refuse(kPngUnreadableText);
    if (*animated) return refuse(kAnimatedText);
  } else if (*format == Format::webp) {
    const auto animated = webp_is_animated(bytes);
    if (!animated) return refuse(kWebpUnreadableText);
    if (*animated) return refuse(kAnimatedText);
  }

  const auto orientation = decoder->orientation();
  if (!orientation) return refuse(kOrientationUnreadableText);

  // A quarter turn needs a second buffer of the same size.
  const std::uint64_t factor = swaps_sides(*orientation) ? 2 : 1;
  const std::optional<std::uint64_t> output = decoder->output_bytes();
  if (!output || *output > UINT64_MAX / factor || *output * factor > kDecodeBudget) return refuse(kOverBudgetText);
  const std::uint64_t needed = *output * factor;

  if (!decoder->set_limits(Limits{kMaxImageSide, kMaxImageSide, kDecodeBudget - needed})) {
    return refuse(kDecodeMemoryText);
  }

  auto decoded = decoder->decode();
  if (!decoded) {
    return refuse(decoded.error().kind == DecodeFailure::memory ? kDecodeMemoryText : kUndecodableText);
  }

  auto upright = apply_orientation(std::move(*decoded), *orientation);
  if (!upright) return refuse(kDecodeMemoryText);
  InspectedImage inspected;
  inspected.mime = mime_type(*format);
  inspected.width = upright->width;
  inspected.height = upright->height;
  inspected.image = std::move(*upright);
  return inspected;
}

}  // namespace quillet::image
