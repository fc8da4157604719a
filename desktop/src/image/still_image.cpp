// inspect_still_image, step by step.
#include "image/still_image.hpp"

#include <utility>

#include "base/try.hpp"
#include "image/decode.hpp"
#include "image/orientation.hpp"

namespace quillet::image {

// Cheap checks come first and the full decode last, so most refusals cost no pixel memory. The
// first step that fails decides the message.
tl::expected<InspectedImage, std::string> inspect_still_image(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxImageBytes) return base::fail(kImageTooLargeText);

  const std::optional<Format> format = sniff_format(bytes);
  if (!format) return base::fail(kUnknownFormatText);
  if (*format != Format::png && *format != Format::jpeg && *format != Format::webp && *format != Format::bmp) {
    return base::fail(kUnsupportedFormatText);
  }

  const Limits header_limits{kMaxImageSide, kMaxImageSide, kDecodeBudget};
  auto decoder = Decoder::open(*format, bytes, header_limits);
  if (!decoder) return base::fail(kDamagedOrOversizedText);

  // Both sides can be within their limit while the area is not: 4001 × 4000 stops here, 4000 ×
  // 4000 goes on.
  if (std::uint64_t{decoder->width()} * decoder->height() > kMaxImagePixels) return base::fail(kTooManyPixelsText);

  if (*format == Format::png) {
    const auto animated = png_has_animation_control(bytes, header_limits);
    if (!animated) return base::fail(kPngUnreadableText);
    if (*animated) return base::fail(kAnimatedText);
  } else if (*format == Format::webp) {
    const auto animated = webp_is_animated(bytes);
    if (!animated) return base::fail(kWebpUnreadableText);
    if (*animated) return base::fail(kAnimatedText);
  }

  const auto orientation = decoder->orientation();
  if (!orientation) return base::fail(kOrientationUnreadableText);

  // A quarter turn needs a second buffer of the same size.
  const std::uint64_t factor = swaps_sides(*orientation) ? 2 : 1;
  const std::optional<std::uint64_t> output = decoder->output_bytes();
  // The division tests for overflow before the product is formed. A 4000 × 4000 RGBA image needs
  // 64,000,000 bytes upright, which fits, but 128,000,000 with a quarter turn, which does not.
  if (!output || *output > UINT64_MAX / factor || *output * factor > kDecodeBudget) return base::fail(kOverBudgetText);
  const std::uint64_t needed = *output * factor;

  // The decoder may use for its own work only what the output leaves over. The check above keeps
  // this subtraction from wrapping, and the limit has to be set before decode runs.
  if (!decoder->set_limits(Limits{kMaxImageSide, kMaxImageSide, kDecodeBudget - needed})) {
    return base::fail(kDecodeMemoryText);
  }

  auto decoded = decoder->decode();
  if (!decoded) {
    return base::fail(decoded.error().kind == DecodeFailure::memory ? kDecodeMemoryText : kUndecodableText);
  }

  auto upright = apply_orientation(std::move(*decoded), *orientation);
  if (!upright) return base::fail(kDecodeMemoryText);
  InspectedImage inspected;
  inspected.mime = mime_type(*format);
  // The sides are those after turning, and are copied before the image is moved out of upright.
  inspected.width = upright->width;
  inspected.height = upright->height;
  inspected.image = std::move(*upright);
  return inspected;
}

}  // namespace quillet::image
