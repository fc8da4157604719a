// The icon box and the still-icon road of `sanitize_svg_icon` (the SVG renderer is in
// svg_render_*.cpp, one for each system).
#include "icons/still_icon.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/try.hpp"
#include "image/encode_png.hpp"
#include "image/resize.hpp"
#include "image/still_image.hpp"

namespace quillet::icons {
namespace {

// Bytes of a recognised raster format go through a size check on the header, a full decode and the
// icon box; other bytes go through the SVG sanitizer and renderer, and both roads end in the PNG
// encoder. The header check has to precede the decode, so that an oversized picture is refused
// before its pixels take up memory. Failures from the later steps are passed on with their own
// text.
constexpr std::string_view kIconNoMemoryText = "no memory for the icon";

// Copies the two bytes out, so the sample needs no alignment, and reads them in the machine's byte
// order. Adding 32767 rounds to nearest: 32768 becomes 128 and 65535 becomes 255.
std::uint8_t narrow16(const std::uint8_t* sample) {
  std::uint16_t value = 0;
  std::memcpy(&value, sample, 2);
  return static_cast<std::uint8_t>((std::uint32_t{value} * 255 + 32767) / 65535);
}

tl::expected<image::Image, std::string> to_rgba8(const image::Image& picture) {
  auto out = image::allocate_image(picture.width, picture.height, image::ColorType::rgba8);
  if (!out) return base::fail(kIconNoMemoryText);
  const unsigned channels = image::channel_count(picture.color);
  const bool wide = image::is_16_bit(picture.color);
  const unsigned step = image::bytes_per_pixel(picture.color);
  const unsigned sample_bytes = wide ? 2 : 1;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* in = picture.row(y);
    std::uint8_t* to = out->row(y);
    for (std::uint32_t x = 0; x < picture.width; ++x, in += step, to += 4) {
      auto sample = [&](unsigned c) { return wide ? narrow16(in + c * sample_bytes) : in[c]; };
      if (channels <= 2) {
        // Grey is repeated into red, green and blue; with two channels the second is alpha, and a
        // picture without alpha becomes opaque.
        to[0] = to[1] = to[2] = sample(0);
        to[3] = channels == 2 ? sample(1) : 255;
      } else {
        to[0] = sample(0);
        to[1] = sample(1);
        to[2] = sample(2);
        to[3] = channels == 4 ? sample(3) : 255;
      }
    }
  }
  return std::move(*out);
}

// A 4096 x 1 picture has ratio 0.0625, which would round its height to 0; the floor of 1 keeps the
// image valid.
std::uint32_t fitted_side(std::uint32_t side, double ratio) {
  const double scaled = std::round(side * ratio);
  return scaled < 1 ? 1u : static_cast<std::uint32_t>(scaled);
}

// A side of the canvas: at least 1, saturated to 32 bits.
tl::expected<std::string, std::string> raster_icon(image::Format format, std::string_view bytes) {
  const auto size = read_header_size(format, bytes);
  if (!size) return base::fail(kIconSizeUnreadableText);
  // 4096 x 976 passes with 3,997,696 pixels and 4096 x 977 is refused with 4,001,792. The product
  // is taken in 64 bits.
  if (size->width > kMaxIconSide || size->height > kMaxIconSide ||
      std::uint64_t{size->width} * size->height > kMaxIconPixels) {
    return base::fail(kRasterIconOversizedText);
  }
  const image::InspectedImage inspected = QUILLET_TRY(image::inspect_still_image(bytes));
  const image::Image fitted = QUILLET_TRY(fit_icon_box(inspected.image));
  return image::encode_png(fitted);
}

}  // namespace

tl::expected<image::Image, std::string> fit_icon_box(const image::Image& picture) {
  image::Image rgba = QUILLET_TRY(to_rgba8(picture));
  // The smaller ratio makes both sides fit: 600 x 300 gives 256 / 600, hence 256 x 128.
  const double ratio = std::min(double{kIconBox} / rgba.width, double{kIconBox} / rgba.height);
  const std::uint32_t width = fitted_side(rgba.width, ratio);
  const std::uint32_t height = fitted_side(rgba.height, ratio);
  // A picture that already fits exactly is returned without resampling, so its pixels stay sharp.
  if (width == rgba.width && height == rgba.height) return rgba;
  return image::resize_lanczos3(rgba, width, height);
}

tl::expected<std::string, std::string> sanitize_svg_icon(std::string_view bytes) {
  // Empty input shares the refusal text of an oversized file.
  if (bytes.empty() || bytes.size() > kMaxIconFileBytes) return base::fail(kIconFileTooLargeText);
  // Once a format is recognised there is no fallback to SVG, even if the raster road fails.
  if (const auto format = image::sniff_format(bytes)) return raster_icon(*format, bytes);
  const SanitizedSvg svg = QUILLET_TRY(sanitize_svg_document(bytes));
  const image::Image rendered = QUILLET_TRY(render_svg_icon(svg));
  return image::encode_png(rendered);
}

}  // namespace quillet::icons
