// The icon box, the SVG renderer over librsvg and cairo, and the still-icon road of
// `sanitize_svg_icon`.
#include "icons/still_icon.hpp"

#include <librsvg/rsvg.h>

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

constexpr std::string_view kIconNoMemoryText = "no memory for the icon";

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

std::uint32_t fitted_side(std::uint32_t side, double ratio) {
  const double scaled = std::round(side * ratio);
  return scaled < 1 ? 1u : static_cast<std::uint32_t>(scaled);
}

// A side of the canvas: at least 1, saturated to 32 bits.
std::uint32_t canvas_side(float value) {
  if (!(value >= 1.0f)) return 1;
  if (value >= 4294967295.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(value);
}

struct GObjectUnref {
  void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};

// The drawing's size in user units: width and height at 96 dots an inch, else the view box,
// else 100 × 100.
void drawing_size(RsvgHandle* handle, double& width, double& height) {
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return;
  gboolean has_width = FALSE;
  gboolean has_height = FALSE;
  gboolean has_view_box = FALSE;
  RsvgLength length_width{};
  RsvgLength length_height{};
  RsvgRectangle view_box{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &length_width, &has_height, &length_height, &has_view_box,
                                       &view_box);
  width = has_view_box ? view_box.width : 100.0;
  height = has_view_box ? view_box.height : 100.0;
}

// Cairo's premultiplied native-order ARGB as straight RGBA.
tl::expected<image::Image, std::string> unpremultiply(cairo_surface_t* surface, std::uint32_t width,
                                                      std::uint32_t height) {
  auto out = image::allocate_image(width, height, image::ColorType::rgba8);
  if (!out) return base::fail(kRenderMemoryText);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(stride) * y);
    std::uint8_t* to = out->row(y);
    for (std::uint32_t x = 0; x < width; ++x, to += 4) {
      const std::uint32_t pixel = in[x];
      const std::uint32_t a = pixel >> 24;
      auto straight = [a](std::uint32_t c) {
        return a == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
      };
      to[0] = straight((pixel >> 16) & 0xff);
      to[1] = straight((pixel >> 8) & 0xff);
      to[2] = straight(pixel & 0xff);
      to[3] = static_cast<std::uint8_t>(a);
    }
  }
  return std::move(*out);
}

tl::expected<std::string, std::string> raster_icon(image::Format format, std::string_view bytes) {
  const auto size = read_header_size(format, bytes);
  if (!size) return base::fail(kIconSizeUnreadableText);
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
  const double ratio = std::min(double{kIconBox} / rgba.width, double{kIconBox} / rgba.height);
  const std::uint32_t width = fitted_side(rgba.width, ratio);
  const std::uint32_t height = fitted_side(rgba.height, ratio);
  if (width == rgba.width && height == rgba.height) return rgba;
  return image::resize_lanczos3(rgba, width, height);
}

tl::expected<image::Image, std::string> render_svg_icon(const SanitizedSvg& svg) {
  GError* error = nullptr;
  // No base file: a reference that is not a fragment of this document cannot resolve.
  std::unique_ptr<RsvgHandle, GObjectUnref> handle(rsvg_handle_new_from_data(
      reinterpret_cast<const guint8*>(svg.document.data()), svg.document.size(), &error));
  g_clear_error(&error);
  if (!handle) return base::fail(kSvgNotRenderableText);
  rsvg_handle_set_dpi(handle.get(), 96.0);

  double width = 0;
  double height = 0;
  drawing_size(handle.get(), width, height);
  if (!(width <= kMaxIconSide) || !(height <= kMaxIconSide) || !svg.has_shape) return base::fail(kSvgSizeText);

  const float across = 256.0f / static_cast<float>(width);
  const float down = 256.0f / static_cast<float>(height);
  const float scale = std::isnan(across) ? down : std::isnan(down) ? across : std::min(across, down);
  const std::uint32_t canvas_width = canvas_side(std::ceil(static_cast<float>(width) * scale));
  const std::uint32_t canvas_height = canvas_side(std::ceil(static_cast<float>(height) * scale));

  if (canvas_width > 32767 || canvas_height > 32767) return base::fail(kRenderMemoryText);
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(canvas_width), static_cast<int>(canvas_height)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return base::fail(kRenderMemoryText);
  std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return base::fail(kRenderMemoryText);
  cairo_scale(context.get(), scale, scale);
  const RsvgRectangle viewport{0.0, 0.0, width, height};
  const gboolean rendered = rsvg_handle_render_document(handle.get(), context.get(), &viewport, &error);
  g_clear_error(&error);
  if (!rendered) return base::fail(kSvgNotRenderableText);
  return unpremultiply(surface.get(), canvas_width, canvas_height);
}

tl::expected<std::string, std::string> sanitize_svg_icon(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxIconFileBytes) return base::fail(kIconFileTooLargeText);
  if (const auto format = image::sniff_format(bytes)) return raster_icon(*format, bytes);
  const SanitizedSvg svg = QUILLET_TRY(sanitize_svg_document(bytes));
  const image::Image rendered = QUILLET_TRY(render_svg_icon(svg));
  return image::encode_png(rendered);
}

}  // namespace quillet::icons
