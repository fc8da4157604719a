// The SVG renderer over librsvg and cairo.
#include "icons/still_icon.hpp"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "base/try.hpp"

namespace quillet::icons {
namespace {

std::uint32_t canvas_side(float value) {
  // The negated test sends NaN to 1 along with everything below one, so a canvas has at least one
  // pixel a side. Values too large for the cast, which would be undefined, stop at the maximum.
  if (!(value >= 1.0f)) return 1;
  if (value >= 4294967295.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(value);
}

// These deleters let unique_ptr release the library objects on each early return of
// render_svg_icon.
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
  // Both sides come from the same source here: a width given without a usable height is not
  // combined with the view box.
  width = has_view_box ? view_box.width : 100.0;
  height = has_view_box ? view_box.height : 100.0;
}

// Cairo's premultiplied native-order ARGB as straight RGBA.
tl::expected<image::Image, std::string> unpremultiply(cairo_surface_t* surface, std::uint32_t width,
                                                      std::uint32_t height) {
  auto out = image::allocate_image(width, height, image::ColorType::rgba8);
  if (!out) return base::fail(kRenderMemoryText);
  // Cairo requires a flush before its pixels are read directly, so that pending drawing has
  // reached memory.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows are stepped by the stride in bytes, which may be more than four times the width.
    const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(stride) * y);
    std::uint8_t* to = out->row(y);
    for (std::uint32_t x = 0; x < width; ++x, to += 4) {
      const std::uint32_t pixel = in[x];
      // Alpha is the top byte of the integer whatever the byte order of the machine, so the
      // channels are taken by shifts and not by address.
      const std::uint32_t a = pixel >> 24;
      auto straight = [a](std::uint32_t c) {
        // Half of the divisor is added to round to nearest: 64 at alpha 128 gives 16384 / 128 =
        // 128. Zero alpha has no colour to recover and would divide by zero.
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

}  // namespace

tl::expected<image::Image, std::string> render_svg_icon(const SanitizedSvg& svg) {
  GError* error = nullptr;
  // No base file: a reference that is not a fragment of this document cannot resolve.
  std::unique_ptr<RsvgHandle, GObjectUnref> handle(rsvg_handle_new_from_data(
      reinterpret_cast<const guint8*>(svg.document.data()), svg.document.size(), &error));
  // Frees the message, which is not reported, and sets the pointer back to null as the render call
  // below needs.
  g_clear_error(&error);
  if (!handle) return base::fail(kSvgNotRenderableText);
  // Has to come before the size is asked for, because lengths such as inches or points turn into
  // pixels through it.
  rsvg_handle_set_dpi(handle.get(), 96.0);

  double width = 0;
  double height = 0;
  drawing_size(handle.get(), width, height);
  // The negated comparisons reject NaN as well as sides over the limit.
  if (!(width <= kMaxIconSide) || !(height <= kMaxIconSide) || !svg.has_shape) return base::fail(kSvgSizeText);

  const float across = 256.0f / static_cast<float>(width);
  const float down = 256.0f / static_cast<float>(height);
  // The smaller factor fits the drawing into 256 × 256 with its proportions kept: 512 × 128 gives
  // 0.5 and 2, so the canvas is 256 × 64. A zero side divides to infinity and leaves the choice to
  // the other one.
  const float scale = std::isnan(across) ? down : std::isnan(down) ? across : std::min(across, down);
  const std::uint32_t canvas_width = canvas_side(std::ceil(static_cast<float>(width) * scale));
  const std::uint32_t canvas_height = canvas_side(std::ceil(static_cast<float>(height) * scale));

  // Cairo's image surfaces go no further than 32767 a side; the test also keeps the casts to int
  // in range.
  if (canvas_width > 32767 || canvas_height > 32767) return base::fail(kRenderMemoryText);
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(canvas_width), static_cast<int>(canvas_height)));
  // Cairo reports failure through an object in an error state and not a null pointer, so the
  // status is what has to be checked, here and for the context.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return base::fail(kRenderMemoryText);
  std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return base::fail(kRenderMemoryText);
  cairo_scale(context.get(), scale, scale);
  // The viewport stays in the drawing's own units, since the context's scale already maps them to
  // canvas pixels.
  const RsvgRectangle viewport{0.0, 0.0, width, height};
  const gboolean rendered = rsvg_handle_render_document(handle.get(), context.get(), &viewport, &error);
  g_clear_error(&error);
  if (!rendered) return base::fail(kSvgNotRenderableText);
  return unpremultiply(surface.get(), canvas_width, canvas_height);
}

}  // namespace quillet::icons
