// decode_icon_animation: the branch by signature, still pictures and drawings as one frame; the
// animation decoders are in animation_giflib.cpp and windows/animation_wic.cpp.
#include "icons/animation.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "animation_frames.hpp"
#include "base/try.hpp"
#include "icons/still_icon.hpp"
#include "image/decode.hpp"
#include "image/still_image.hpp"

namespace quillet::icons {
namespace {

using detail::Frames;

// The single frame does not pass through FrameCollector, so its running totals do not apply;
// decode_still checks the size limits itself.
tl::expected<Frames, std::string> one_frame(const image::Image& picture) {
  Frames frames;
  frames.push_back(IconFrame{QUILLET_TRY(fit_icon_box(picture)), kStillDelay});
  return frames;
}

// ---- still pictures ----

tl::expected<Frames, std::string> decode_still(image::Format format, std::string_view bytes) {
  // The size comes from the header first, so an oversized picture is refused before its pixels are
  // decoded.
  const PictureSize size = QUILLET_TRY(read_header_size(format, bytes));
  if (!within_icon_limits(size)) return base::fail(kCanvasOversizedText);
  const image::InspectedImage inspected = QUILLET_TRY(image::inspect_still_image(bytes));
  return one_frame(inspected.image);
}

tl::expected<Frames, std::string> decode_drawing(std::string_view bytes) {
  // The sanitizer takes SVG text but answers with PNG bytes, which is why the PNG decoder follows.
  const std::string png = QUILLET_TRY(sanitize_svg_icon(bytes));
  auto decoder = QUILLET_TRY(image::Decoder::open(image::Format::png, png));
  auto picture = decoder.decode();
  // The decoder's error is a structure, so its message is taken out to fit the string error used
  // here.
  if (!picture) return base::fail(picture.error().message);
  return one_frame(*picture);
}

}  // namespace

tl::expected<std::vector<IconFrame>, std::string> decode_icon_animation(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxAnimationBytes) return base::fail(kAnimationTooLargeText);
  const auto format = image::sniff_format(bytes);
  // Bytes with no known signature are tried as SVG, so unrecognised input gets the sanitizer's
  // error text.
  if (!format) return decode_drawing(bytes);
  if (*format == image::Format::gif) return detail::decode_gif(bytes);
  if (*format == image::Format::webp) {
    // Both kinds of WebP get the canvas check; a file without animation then falls through to
    // decode_still.
    const detail::WebpCanvas canvas = QUILLET_TRY(detail::read_webp_canvas(bytes));
    if (!within_icon_limits({canvas.width, canvas.height})) return base::fail(kCanvasOversizedText);
    if (canvas.animated) return detail::decode_animated_webp(bytes);
  }
  return decode_still(*format, bytes);
}

}  // namespace quillet::icons
