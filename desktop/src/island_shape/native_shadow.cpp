// Region, passive shadow window and batch moves of the island window.
#include "island_shape/native_shadow.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/simd.hpp"
#include "island_shape/raster.hpp"
#include "shadow_runs.hpp"

namespace quillet::island_shape {
namespace {

using platform::RegionRect;
using platform::WindowHandle;

// Any fixed value serves, the same at installation and removal.
constexpr std::uintptr_t kOrderSubclassId = 0x5153;

// Cuts the island window's region and paints the layered shadow window that lies beneath it.
// present_motion_region builds the region, a blurred half-scale mask and the pixels, then hands
// them to the window system in one group and remembers the frame; if the next frame differs only
// in position, present_fast moves both windows without painting. The remembered frame, the surface
// and the shadow handle are thread-local, so a window has to be presented from one thread
// throughout. A subclass on the island keeps the shadow behind it between frames.
// present_island_shape is a separate path that paints a static shadow and keeps no surface.
struct ShadowSurface {
  platform::DcHandle dc;
  platform::BitmapHandle bitmap;
  std::optional<platform::BitmapHandle> previous;
  std::uint32_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The DC's first bitmap is selected back before the deletions, because GDI does not delete a
// bitmap that is still selected into a DC. Clearing the struct at the end keeps a second call from
// freeing the same handles.
void release_shadow_surface(ShadowSurface& surface) {
  auto& gdi = platform::system_gdi();
  if (surface.dc && surface.previous) gdi.select_bitmap(surface.dc, *surface.previous);
  if (surface.bitmap) gdi.delete_object(surface.bitmap);
  if (surface.dc) gdi.delete_dc(surface.dc);
  surface = {};
}

// Releases the surface it holds when it goes, unless it was handed on.
class SurfaceCell {
 public:
  SurfaceCell() = default;
  SurfaceCell(const SurfaceCell&) = delete;
  SurfaceCell& operator=(const SurfaceCell&) = delete;
  ~SurfaceCell() { reset(); }
  // Leaves the cell empty, so the caller now owns the surface and must put it back or release it.
  std::optional<ShadowSurface> take() { return std::exchange(surface_, std::nullopt); }
  // The surface held before is released first. Putting back the one that is still held would
  // therefore store freed handles.
  void put(ShadowSurface surface) {
    reset();
    surface_ = surface;
  }
  void reset() {
    if (surface_) release_shadow_surface(*surface_);
    surface_.reset();
  }

 private:
  std::optional<ShadowSurface> surface_;
};

// The last frame that reached the screen. The geometry is the caller's own, before any shift into
// surface coordinates, and shadow_x and shadow_y are screen pixels that belong to `target`.
struct PresentedMotion {
  WindowHandle window;
  IslandGeometry geometry;
  double scale = 1.0;
  MotionShadowStyle style;
  RegionRect target;
  std::int32_t shadow_x = 0;
  std::int32_t shadow_y = 0;
};

thread_local std::optional<PresentedMotion> t_presented_motion;
thread_local SurfaceCell t_shadow_surface;
thread_local std::optional<WindowHandle> t_passive_shadow;
// True while move_content_and_surface runs its batch; shadow_order_proc reads it to stay out of
// the way.
thread_local bool t_surfaces_moving = false;

std::string text(std::string_view message) { return std::string(message); }

// A NaN is not nearly equal even to itself, so geometry with a NaN in a compared field fails
// same_shape and takes the full path.
bool nearly_equal(double a, double b) { return std::fabs(a - b) < 1e-7; }

// Decides whether the picture already on screen can be reused. Contour and point counts are
// compared before the points, which lets the loops index both sides with one counter.
bool same_shape(const IslandGeometry& a, const IslandGeometry& b) {
  if (a.edge != b.edge || a.expanded != b.expanded || !nearly_equal(a.width, b.width) || !nearly_equal(a.height, b.height) ||
      !nearly_equal(a.body.x, b.body.x) || !nearly_equal(a.body.y, b.body.y) || !nearly_equal(a.body.width, b.body.width) ||
      !nearly_equal(a.body.height, b.body.height) || !nearly_equal(a.control_opacity, b.control_opacity) ||
      a.contours.size() != b.contours.size()) {
    return false;
  }
  for (std::size_t c = 0; c < a.contours.size(); ++c) {
    if (a.contours[c].size() != b.contours[c].size()) return false;
    for (std::size_t p = 0; p < a.contours[c].size(); ++p) {
      if (!nearly_equal(a.contours[c][p].x, b.contours[c][p].x) || !nearly_equal(a.contours[c][p].y, b.contours[c][p].y)) {
        return false;
      }
    }
  }
  return true;
}

// Moves rectangles and outline points by the same amount, so that the strip zones computed from
// the rectangles still match the coverage computed from the points.
void shift_geometry(IslandGeometry& geometry, double dx, double dy) {
  const auto shift = [dx, dy](GeometryRect& rect) {
    rect.x += dx;
    rect.y += dy;
  };
  shift(geometry.body);
  if (geometry.pager) shift(*geometry.pager);
  if (geometry.close) shift(*geometry.close);
  for (auto& contour : geometry.contours) {
    for (auto& point : contour) {
      point.x += dx;
      point.y += dy;
    }
  }
}

// Unsigned, saturating ceil for mask sizes; NaN and negatives give 0.
std::uint32_t ceil_to_u32(double value) {
  const double up = std::ceil(value);
  // Written as a negated comparison so that NaN is caught too. The upper bound is tested before
  // the cast, because converting a double outside the target range is undefined.
  if (!(up >= 0.0)) return 0;
  return up >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(up);
}

std::uint32_t round_to_u32(double value) {
  const double rounded = std::round(value);
  if (!(rounded >= 0.0)) return 0;
  return rounded >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(rounded);
}

std::uint32_t clamp_channel(double value) { return round_to_byte(value); }

// NaN gives 0 here, and clamp_range gives its lower bound for NaN, so neither passes a NaN on to
// the pixel arithmetic.
double clamp01(double value) {
  if (!(value >= 0.0)) return 0.0;
  return value > 1.0 ? 1.0 : value;
}

double clamp_range(double value, double lo, double hi) {
  if (!(value >= lo)) return lo;
  return value > hi ? hi : value;
}

bool too_large(std::int64_t side) { return side > kMaxSurfaceSide; }

struct Rgb {
  std::uint32_t r, g, b;
};

// Everything paint_shadow_pixels reads. It holds references, so it must not outlive the call it is
// built for. The blur mask has one sample for every 2 DIP whatever the scale, while the coverage
// has one value for each surface pixel.
struct ShadowInputs {
  const IslandGeometry& copy;  // shadow geometry, in surface DIPs
  const Mask& blurred;         // B, Wb × Hb
  std::uint32_t blur_width;
  std::uint32_t blur_height;
  CoverageRows& coverage;  // C, Ws × Hs, row by row
  double scale;
  const MotionShadowStyle& style;
};

// Paints every pixel of the surface in one pass from top to bottom. Each output row mixes two
// horizontally blended blur rows into the shadow and lays the shape's colour over it by coverage.
// The order of rows matters, because the coverage is produced in increasing rows and the blended
// rows are reused by the next ones.
void paint_shadow_pixels(const ShadowInputs& in, std::uint32_t* pixels, std::int32_t width, std::int32_t height) {
  const MotionShadowStyle& style = in.style;
  const bool solid = style.solid;
  // The factor from blur value to shadow alpha. A full blur value of 255 becomes 45 in solid light
  // mode (factor 0.18), 102 in solid dark mode, and 56 when not solid at strength 1.
  double k = solid ? (style.light ? 0.4 - 0.22 : 0.4) : 0.22 * style.strength;
  // trunc(max(0, b × k)) with b in 0..255: a NaN or negative k gives 0, a huge one saturates.
  if (!(k > 0.0)) k = 0.0;
  if (k > 1e6) k = 1e6;
  const Rgb body = style.light ? Rgb{246, 246, 248} : Rgb{0, 0, 0};
  const Rgb pager = style.light ? Rgb{255, 255, 255} : Rgb{24, 24, 26};
  const Rgb rest = style.light ? Rgb{255, 255, 255} : Rgb{48, 48, 52};
  const Rgb hover = style.light ? Rgb{240, 240, 243} : Rgb{72, 72, 77};
  // Linear between the two colours: in the dark palette with close_tint 0.5 the red channel is 48
  // + 24 × 0.5 = 60. A tint outside 0 to 1 is caught by the clamp to a byte.
  const auto tint = [&](std::uint32_t from, std::uint32_t to) {
    return clamp_channel(from + (static_cast<double>(to) - from) * style.close_tint);
  };
  const Rgb close = {tint(rest.r, hover.r), tint(rest.g, hover.g), tint(rest.b, hover.b)};
  const std::uint32_t body_pixel = pack_argb(body.r, body.g, body.b, 255);
  const double strip_top = in.copy.body.y + in.copy.body.height + 4.0;
  // Columns left of this belong to the pager's colour and the rest to the close control's. Without
  // a pager no row counts as strip, so the value 0 is then not used for a visible pixel.
  const double pager_right = in.copy.pager ? in.copy.pager->x + in.copy.pager->width + 4.0 : 0.0;
  // The strip's coverage of its colour for each shape coverage: round(c × controlOpacity).
  std::uint8_t strip_coverage[256];
  for (std::uint32_t c = 0; c < 256; ++c) {
    strip_coverage[c] = static_cast<std::uint8_t>(clamp_channel(c * in.copy.control_opacity));
  }

  // Per column: the blur samples and their weights, and the colour of the body and of the strip's zone.
  const auto w = static_cast<std::size_t>(width);
  std::vector<std::int32_t> column_x0(w), column_x1(w);
  std::vector<double> column_w0(w), column_w1(w);
  std::vector<std::uint8_t> colours(w * 6);  // body red, green, blue; strip red, green, blue
  std::uint8_t* const body_colour[3] = {colours.data(), colours.data() + w, colours.data() + 2 * w};
  std::uint8_t* const strip_colour[3] = {colours.data() + 3 * w, colours.data() + 4 * w, colours.data() + 5 * w};
  for (std::int32_t i = 0; i < width; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // Column to blur sample: at scale 2, column 5 lies at 2.5 DIP and at 1.25 samples, so it takes
    // samples 1 and 2 with weights 0.75 and 0.25. At the right border both indices stop at the
    // last sample.
    const double x = i / in.scale;
    const double u = x * 0.5;
    const double whole = std::trunc(u);
    const std::uint32_t x0 = static_cast<std::uint32_t>(std::min<double>(whole, in.blur_width - 1.0));
    column_x0[at] = static_cast<std::int32_t>(x0);
    column_x1[at] = static_cast<std::int32_t>(std::min(x0 + 1, in.blur_width - 1));
    column_w0[at] = 1.0 - (u - whole);
    column_w1[at] = u - whole;
    const Rgb& zone = x < pager_right ? pager : close;
    const Rgb fill = solid ? body : Rgb{0, 0, 0};
    const Rgb strip_fill = solid ? zone : Rgb{0, 0, 0};
    body_colour[0][at] = static_cast<std::uint8_t>(fill.r);
    body_colour[1][at] = static_cast<std::uint8_t>(fill.g);
    body_colour[2][at] = static_cast<std::uint8_t>(fill.b);
    strip_colour[0][at] = static_cast<std::uint8_t>(strip_fill.r);
    strip_colour[1][at] = static_cast<std::uint8_t>(strip_fill.g);
    strip_colour[2][at] = static_cast<std::uint8_t>(strip_fill.b);
  }
  // The horizontal blends of one blur row, kept for the output rows that sample it again (two at
  // scale 1, four at scale 2) and made only for the columns some row needs, 16 at a time; the
  // same operations in the same order as blending per pixel.
  constexpr std::size_t kChunk = 16;
  // The largest 32-bit value as row number marks a slot that holds nothing yet. `made` has one
  // flag for each chunk of 16 columns, and `values` is meaningful only where the flag is set.
  struct BlendedRow {
    std::uint32_t row = std::numeric_limits<std::uint32_t>::max();
    std::vector<double> samples;
    std::vector<double> values;
    std::vector<std::uint8_t> made;
  };
  BlendedRow blended[2];
  std::vector<std::uint8_t> coverage_of_colour(w), none(w, 0), cover_row(w);
  // The strip's coverage is the shape's when the controls are opaque.
  bool strip_as_shape = true;
  for (std::uint32_t c = 0; c < 256; ++c) strip_as_shape = strip_as_shape && strip_coverage[c] == c;
  // Gives the slot that already holds the row, in which case `slot` is ignored; otherwise the
  // named slot is overwritten. No column is blended here. The flags are cleared instead, since the
  // values still belong to the slot's former row.
  const auto blend = [&](std::uint32_t row, std::size_t slot) -> BlendedRow& {
    for (auto& b : blended) {
      if (b.row == row) return b;
    }
    BlendedRow& b = blended[slot];
    b.row = row;
    const std::uint8_t* samples = in.blurred.data() + static_cast<std::size_t>(row) * in.blur_width;
    b.samples.assign(samples, samples + in.blur_width);
    b.values.resize(w);
    b.made.assign((w + kChunk - 1) / kChunk, 0);
    return b;
  };
  // Blends the missing chunks that touch [from, to). With 40 columns, from 20 and to 33, chunks 1
  // and 2 are needed, and one call covers columns 16 to 39. The end is limited to the surface
  // width because the last chunk may be partial.
  const auto make = [&](BlendedRow& b, std::size_t from, std::size_t to) {
    for (std::size_t chunk = from / kChunk; chunk * kChunk < to; ++chunk) {
      if (b.made[chunk] != 0) continue;
      // Neighbouring chunks still to make go in one call.
      std::size_t last = chunk + 1;
      while (last * kChunk < to && b.made[last] == 0) ++last;
      std::fill(b.made.begin() + static_cast<std::ptrdiff_t>(chunk), b.made.begin() + static_cast<std::ptrdiff_t>(last),
                std::uint8_t{1});
      blend_columns(b.samples.data(), column_x0.data(), column_x1.data(), column_w0.data(), column_w1.data(),
                    b.values.data(), chunk * kChunk, std::min(w, last * kChunk));
      // The loop's own increment then continues behind the chunks just made.
      chunk = last - 1;
    }
  };
  for (std::int32_t j = 0; j < height; ++j) {
    const double y = j / in.scale;
    // Subtracting 2 samples moves the shadow down by 4 DIP against the shape. The top rows, which
    // would fall above the mask, all use its first row: at scale 1 output row 6 reads blur row 1,
    // and rows 0 to 4 read row 0.
    const double v = std::max(0.0, y * 0.5 - 2.0);
    const double whole = std::trunc(v);
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::min<double>(whole, in.blur_height - 1.0));
    const std::uint32_t y1 = std::min(y0 + 1, in.blur_height - 1);
    const double fv = v - whole;
    const bool strip = in.copy.pager.has_value() && y >= strip_top;
    // Slot choice keeps the row the next output row still needs.
    BlendedRow& upper = blend(y0, blended[0].row == y1 ? 1 : 0);
    // Takes the slot that `upper` does not occupy, so both references stay good for the whole row.
    // On the last blur row y1 equals y0 and both refer to the same slot.
    BlendedRow& lower = blend(y1, blended[0].row == y0 ? 1 : 0);
    const auto [full_begin, full_end] = in.coverage.row(static_cast<std::uint32_t>(j), cover_row.data());
    const std::uint8_t* cover = cover_row.data();
    std::uint32_t* out = pixels + static_cast<std::size_t>(j) * w;
    // In the solid strip a fully covered pixel may have the pager's or the close control's colour,
    // so the single-colour fill below cannot serve there.
    const bool covered_is_body = !(solid && strip);
    // The colour's coverage: the shape's in the body rows, the strip's below; none unless solid.
    const std::uint8_t* g = !solid ? none.data() : strip && !strip_as_shape ? coverage_of_colour.data() : cover;
    std::uint8_t* const* colour = strip ? strip_colour : body_colour;
    for (std::int32_t i = 0; i < width;) {
      // Runs and segments alternate, and each branch sets i to its own end. The covered run ends
      // at the first value other than 255, and the segment starts on such a value, so both advance
      // by at least one pixel.
      if (covered_is_body && cover[i] == 255) {
        // A run of fully covered pixels: one fill.
        // The widest covered stretch need not be read.
        const auto from = static_cast<std::uint32_t>(i) >= full_begin && static_cast<std::uint32_t>(i) < full_end
                              ? static_cast<std::int32_t>(full_end)
                              : i;
        const auto run_end = static_cast<std::int32_t>(base::simd::find_other(cover + from, cover + width, 255) - cover);
        // When not solid, the pixels under the full shape become wholly transparent, so the shadow
        // shows only around the island and not behind it.
        fill_pixels(out + i, static_cast<std::size_t>(run_end - i), solid ? body_pixel : 0u);
        i = run_end;
        continue;
      }
      // Up to the next covered run, eight or sixteen pixels at a time.
      const auto segment_end =
          covered_is_body ? static_cast<std::int32_t>(base::simd::find_equal(cover + i, cover + width, 255) - cover) : width;
      make(upper, static_cast<std::size_t>(i), static_cast<std::size_t>(segment_end));
      make(lower, static_cast<std::size_t>(i), static_cast<std::size_t>(segment_end));
      // The table is applied just for this segment, because `g` points at coverage_of_colour only
      // in the strip of solid mode with controls that are not opaque.
      if (solid && strip && !strip_as_shape) {
        for (std::int32_t x = i; x < segment_end; ++x) coverage_of_colour[static_cast<std::size_t>(x)] = strip_coverage[cover[x]];
      }
      // All pointers are advanced to the segment's first pixel, so the run counts from 0.
      paint_shadow_run({upper.values.data() + i, lower.values.data() + i, fv, k, cover + i, g + i, colour[0] + i,
                        colour[1] + i, colour[2] + i, out + i},
                       static_cast<std::size_t>(segment_end - i));
      i = segment_end;
    }
  }
}

// Draws the ring and then the cross over the painted strip, within 14 DIP of the close control's
// centre. It returns early when neither would show, and in non-solid mode, where the surface holds
// no strip.
void paint_close_control(const IslandGeometry& copy, const MotionShadowStyle& style, double scale,
                         std::uint32_t* pixels, std::int32_t width, std::int32_t height) {
  if (!style.solid || !copy.close || (style.close_cross == 0.0 && !style.close_ring)) return;
  const double cx = copy.close->x + copy.close->width / 2.0;
  const double cy = copy.close->y + copy.close->height / 2.0;
  // Both bounds are limited to the surface, so the pixel index below stays inside it even when the
  // control lies partly or wholly outside.
  const auto first = [scale](double v) { return std::max<std::int64_t>(0, round_to_i32(std::floor(v * scale))); };
  const auto last = [scale](double v, std::int32_t size) {
    return std::min<std::int64_t>(size, round_to_i32(std::ceil(v * scale)));
  };
  const std::int64_t top = first(cy - 14.0);
  const std::int64_t bottom = last(cy + 14.0, height);
  const std::int64_t left = first(cx - 14.0);
  const std::int64_t right = last(cx + 14.0, width);
  const double opacity = copy.control_opacity;
  const Rgb ring = style.light ? Rgb{104, 104, 111} : Rgb{161, 161, 168};
  const Rgb cross_base = style.light ? Rgb{48, 48, 55} : Rgb{245, 245, 247};
  // The cross colour is multiplied by the control's opacity up front, since the surface holds
  // premultiplied pixels. At opacity 0.5 m is 128, and a channel of 245 becomes 122.
  const std::uint32_t m = clamp_channel(255.0 * opacity);
  const Rgb cross = {cross_base.r * m / 255, cross_base.g * m / 255, cross_base.b * m / 255};
  // Most of the square lies clear of the ring's band and the cross's strokes, where both leave
  // the pixel as it is (zero coverage). A squared distance beyond the band, with a margin far
  // above the rounding of hypot, proves that without calling it; any other pixel takes the
  // exact path. With an odd scale or cross opacity every pixel does.
  const bool bounded = std::isfinite(scale) && scale > 0.0 && std::isfinite(style.close_cross);
  // Half a pixel of anti-aliasing ramp, in DIP. At scale 1 the ring can touch pixels whose
  // distance from the centre lies between 11.5 and 14.5.
  const double reach = 0.5 / scale + 1e-6;
  const double ring_inner = 12.0 - reach, ring_outer = 14.0 + reach;
  // At a very small scale the inner radius would be negative and its square misleading. With -1
  // every squared distance passes the inner test.
  const double ring_inner_squared = ring_inner > 0.0 ? ring_inner * ring_inner : -1.0;
  const double ring_outer_squared = ring_outer * ring_outer;
  const double stroke = 0.75 + reach, stroke_squared = stroke * stroke;
  const bool cross_shown = !bounded || style.close_cross != 0.0;
  // Each column's offset once, not once a pixel.
  std::vector<double> column_dx;
  for (std::int64_t i = left; i < right; ++i) column_dx.push_back((static_cast<double>(i) + 0.5) / scale - cx);
  for (std::int64_t j = top; j < bottom; ++j) {
    const double dy = (static_cast<double>(j) + 0.5) / scale - cy;
    for (std::int64_t i = left; i < right; ++i) {
      std::uint32_t& pixel = pixels[static_cast<std::size_t>(j) * static_cast<std::size_t>(width) +
                                    static_cast<std::size_t>(i)];
      const double dx = column_dx[static_cast<std::size_t>(i - left)];
      const double squared = dx * dx + dy * dy;
      if (style.close_ring && (!bounded || (squared > ring_inner_squared && squared < ring_outer_squared))) {
        // A band 2 DIP wide, centred on radius 13, with a ramp of one pixel at each side. At scale
        // 1 a pixel at distance 14 gets q 0.5 and, at full opacity, alpha 128.
        const double q = clamp01((1.0 - std::fabs(std::hypot(dx, dy) - 13.0)) * scale + 0.5);
        const std::uint32_t a = clamp_channel(q * opacity * 255.0);
        if (a > 0) {
          const std::uint32_t source[4] = {ring.b * a / 255, ring.g * a / 255, ring.r * a / 255, a};
          std::uint32_t blended = 0;
          for (int channel = 0; channel < 4; ++channel) {
            const std::uint32_t old = pixel >> (8 * channel) & 0xFF;
            // Source over destination in premultiplied form, alpha included. The two terms are
            // rounded separately, hence the limit of 255, which keeps a channel from spilling into
            // its neighbour.
            blended |= std::min<std::uint32_t>(255, (old * (255 - a) + 127) / 255 + source[channel]) << (8 * channel);
          }
          pixel = blended;
        }
      }
      if (!cross_shown) continue;
      // t1 and t2 give the nearest point on each diagonal stroke. The limit of 3 ends the strokes
      // at (±3, ±3) from the centre, and the distance to the nearer one is then compared with the
      // half width of 0.75.
      const double t1 = clamp_range((dx + dy) / 2.0, -3.0, 3.0);
      const double t2 = clamp_range((dx - dy) / 2.0, -3.0, 3.0);
      const double ax = dx - t1, ay = dy - t1, bx = dx - t2, by = dy + t2;
      if (bounded && ax * ax + ay * ay > stroke_squared && bx * bx + by * by > stroke_squared) continue;
      const double d = std::min(std::hypot(ax, ay), std::hypot(bx, by));
      const double q = clamp01((0.75 - d) * scale + 0.5) * style.close_cross;
      const std::uint32_t target[3] = {cross.b, cross.g, cross.r};
      // Only the three colour channels are mixed; the alpha already painted stays.
      std::uint32_t mixed = pixel & 0xFF000000u;
      for (int channel = 0; channel < 3; ++channel) {
        const std::uint32_t old = pixel >> (8 * channel) & 0xFF;
        mixed |= clamp_channel(q * target[channel] + old * (1.0 - q)) << (8 * channel);
      }
      pixel = mixed;
    }
  }
}

// Makes a top-down 32-bit surface; `bitmap_text` names the allocation failure of the path.
tl::expected<ShadowSurface, std::string> create_surface(std::int32_t width, std::int32_t height,
                                                        std::string_view bitmap_text, bool check_selection) {
  auto& gdi = platform::system_gdi();
  const auto dc = gdi.create_compatible_dc();
  if (!dc) return tl::unexpected(text("Cannot create shadow DC"));
  platform::BitmapInfoHeader header;
  header.width = width;
  // A negative height makes the rows run from the top down, which the painting loops rely on when
  // they take index 0 as the top left pixel.
  header.height = -height;
  const auto section = gdi.create_dib_section(header);
  if (!section) {
    // ShadowSurface has no destructor, so each failure here frees by hand what was made before it.
    gdi.delete_dc(*dc);
    return tl::unexpected(text(bitmap_text));
  }
  const auto previous = gdi.select_bitmap(*dc, section->bitmap);
  if (!previous && check_selection) {
    gdi.delete_object(section->bitmap);
    gdi.delete_dc(*dc);
    return tl::unexpected(text("Cannot select motion shadow bitmap"));
  }
  return ShadowSurface{*dc, section->bitmap, previous, section->pixels, width, height};
}

// A minimised window still counts as visible to the system, so the iconic state is asked for as
// well; otherwise the shadow would stay on screen alone.
std::uint32_t visibility_flag(WindowHandle window) {
  auto& windows = platform::system_windows();
  return windows.is_visible(window) && !windows.is_iconic(window) ? platform::kShowWindow : platform::kHideWindow;
}

// Runs on the island window's messages, with the shadow's handle passed as `reference`. It puts
// the shadow back directly behind the island after each position change outside a batch and
// matches its visibility.
std::intptr_t shadow_order_proc(WindowHandle window, platform::WindowMessage message, std::uintptr_t wparam,
                                std::intptr_t lparam, std::uintptr_t id, std::uintptr_t reference) {
  auto& windows = platform::system_windows();
  const WindowHandle shadow{reference};
  // The last message in the window's life: the subclass is removed before passing it on, and the
  // shadow is hidden because it has no owner that would take it away.
  if (message == platform::WindowMessage::nc_destroy) {
    windows.remove_subclass(window, shadow_order_proc, id);
    windows.show_window(shadow, false);
    return windows.def_subclass_proc(window, message, wparam, lparam);
  }
  const std::intptr_t result = windows.def_subclass_proc(window, message, wparam, lparam);
  // The default handling has run by now. During a batch move the shadow is already placed behind
  // the island by the batch itself, so a second call from here is left out.
  if (message == platform::WindowMessage::window_pos_changed && !t_surfaces_moving) {
    windows.set_window_pos(shadow, platform::ZPlace::after(window), 0, 0, 0, 0,
                           platform::kNoOwnerZOrder | platform::kNoActivate | platform::kNoMove | platform::kNoSize |
                               visibility_flag(window));
  }
  return result;
}

// The region of the contours in window pixels; an empty region when there are no points.
tl::expected<platform::RegionHandle, std::string> motion_region(const Contours& contours, double scale) {
  double x_min = INFINITY, x_max = -INFINITY, y_min = INFINITY, y_max = -INFINITY;
  bool any = false;
  for (const auto& contour : contours) {
    for (const auto& point : contour) {
      any = true;
      x_min = std::min(x_min, point.x * scale);
      x_max = std::max(x_max, point.x * scale);
      y_min = std::min(y_min, point.y * scale);
      y_max = std::max(y_max, point.y * scale);
    }
  }
  // Without points the bounds are still infinite and must not reach the rounding below.
  if (!any) return build_island_region({}, 0, 0);
  // One pixel of room on each side, so that partly covered border pixels stay within the rows that
  // are rasterised.
  const std::int32_t left = round_to_i32(std::floor(x_min - 1.0));
  const std::int32_t top = round_to_i32(std::floor(y_min - 1.0));
  const std::int32_t right = round_to_i32(std::ceil(x_max + 1.0));
  const std::int32_t bottom = round_to_i32(std::ceil(y_max + 1.0));
  // In 64 bits, so that extreme outlines are refused instead of wrapping into a huge mask.
  const std::int64_t width = static_cast<std::int64_t>(right) - left;
  const std::int64_t height = static_cast<std::int64_t>(bottom) - top;
  if (width <= 0 || height <= 0 || too_large(width) || too_large(height)) {
    return tl::unexpected(text(kRegionAllocationText));
  }
  // The outline is moved so that the bounding box starts at pixel 0. The shift is divided by the
  // scale because CoverageRows multiplies by it again: at scale 2 a point at 10.4 DIP with `left`
  // 19 becomes 0.9 DIP, pixel 1.8, and the offset below returns it to 20.8.
  Contours shifted = contours;
  for (auto& contour : shifted) {
    for (auto& point : contour) {
      point.x -= left / scale;
      point.y -= top / scale;
    }
  }
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  // Row by row, and only where each row is covered: the region needs no coverage values.
  CoverageRows rows(shifted, scale, w, h);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  std::vector<RegionRect> rects;
  for (std::uint32_t r = 0; r < h; ++r) {
    rows.row_runs(r, runs);
    for (const auto& [begin, end] : runs) append_row_run(begin, end, r, rects);
  }
  auto region = region_of_rects(rects);
  if (!region) return region;
  // Brings the region back to window coordinates. Until it is returned it belongs to this
  // function, so a failure has to delete it.
  if (!platform::system_gdi().offset_region(*region, left, top)) {
    platform::system_gdi().delete_object(*region);
    return tl::unexpected(text("Cannot place motion region"));
  }
  return region;
}

void remove_frame(WindowHandle window) {
  auto& windows = platform::system_windows();
  const std::uint32_t style = windows.style(window);
  // Once the frame bits are gone, later frames cost one style query and leave here.
  if ((style & platform::kFrameStyleBits) == 0) return;
  windows.set_style(window, style & ~platform::kFrameStyleBits);
  windows.set_ex_style(window, windows.ex_style(window) & ~platform::kFrameExStyleBits);
  (void)windows.set_attribute(window, platform::kDwmBorderColor, platform::kDwmColorNone);
  // The system caches frame data, so changed style bits need a frame-changed call to take effect;
  // position, size and order are left alone.
  windows.set_window_pos(window, platform::ZPlace::none(), 0, 0, 0, 0,
                         platform::kFrameChanged | platform::kNoActivate | platform::kNoZOrder | platform::kNoMove |
                             platform::kNoSize);
}

// Shadow position: the target's corner plus an offset in pixels; a NaN offset keeps the corner.
std::int32_t offset_position(std::int32_t origin, double offset_dips, double scale) {
  const double offset = std::round(offset_dips * scale);
  if (std::isnan(offset)) return origin;
  // The sum is formed in 64 bits, so a target near the edge of the 32-bit range saturates instead
  // of overflowing.
  return saturate_i32(static_cast<std::int64_t>(origin) + round_to_i32(offset));
}

// Moves both windows by the same distance without painting. If the island went from left 100 to
// 130 and the shadow was at 84, it goes to 114. An unchanged target makes no window call. The
// record is stored again only after success, so a failed move sends the next frame down the full
// path.
tl::expected<void, std::string> present_fast(PresentedMotion record, WindowHandle window, WindowHandle shadow,
                                             RegionRect target) {
  const std::int32_t x = saturate_i32(static_cast<std::int64_t>(target.left) + record.shadow_x - record.target.left);
  const std::int32_t y = saturate_i32(static_cast<std::int64_t>(target.top) + record.shadow_y - record.target.top);
  if (!(target == record.target)) {
    if (auto moved = move_content_and_surface(window, shadow, target, x, y); !moved) return moved;
  }
  record.target = target;
  record.shadow_x = x;
  record.shadow_y = y;
  t_presented_motion = std::move(record);
  return {};
}

}  // namespace

std::int32_t round_to_i32(double value) {
  const double rounded = std::round(value);
  if (std::isnan(rounded)) return 0;
  // Both limits are tested before the cast, which would be undefined for a value outside the
  // range.
  if (rounded >= 2147483647.0) return INT32_MAX;
  if (rounded <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(rounded);
}

std::int32_t saturate_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

tl::expected<void, std::string> present_motion_region(WindowHandle window, const IslandGeometry& geometry,
                                                      double scale, RegionRect target,
                                                      std::optional<RegionRect> previous,
                                                      const MotionShadowStyle& style) {
  // The record is taken out at the start, so every failing exit leaves none behind and the next
  // call presents in full.
  auto taken = std::exchange(t_presented_motion, std::nullopt);
  // The short path needs the caller's `previous` to agree with the recorded target; if the island
  // was moved by other means, the recorded shadow offset proves nothing. Scale and style are
  // compared exactly, the geometry with a tolerance.
  if (taken && taken->window == window && previous && *previous == taken->target && taken->scale == scale &&
      taken->style == style && same_shape(taken->geometry, geometry)) {
    if (const auto shadow = passive_shadow_handle()) return present_fast(std::move(*taken), window, *shadow, target);
  }
  taken.reset();
  auto& gdi = platform::system_gdi();
  auto& windows = platform::system_windows();

  remove_frame(window);
  auto made_region = motion_region(geometry.contours, scale);
  if (!made_region) return tl::unexpected(made_region.error());
  const platform::RegionHandle region = *made_region;
  // For failures while the region still belongs to this function. It must not be called once
  // set_window_region has succeeded, because the system owns the region from then on.
  const auto fail = [&](std::string message) -> tl::expected<void, std::string> {
    gdi.delete_object(region);
    return tl::unexpected(std::move(message));
  };

  // The shadow surface: the body with a 16 DIP margin, plus the control strip under it.
  IslandGeometry copy = geometry;
  // The body's corner ends up at (16, 16) of the surface. The same origin is used further down to
  // place the surface relative to the target.
  const double origin_x = geometry.body.x - 16.0;
  const double origin_y = geometry.body.y - 16.0;
  shift_geometry(copy, -origin_x, -origin_y);
  copy.width = geometry.body.width + 32.0;
  // With a pager there are 16 DIP above the body and 52 below, which take the strip and its
  // margin; without one there are 16 on both sides.
  copy.height = geometry.body.height + (geometry.pager ? 68.0 : 32.0);
  // The third contour is scaled about the close control's centre, so it stays in place while it
  // grows or shrinks. At close_scale 1 an outline of radius 14 becomes 10.
  if (copy.close && copy.contours.size() >= 3) {
    const double cx = copy.close->x + copy.close->width / 2.0;
    const double cy = copy.close->y + copy.close->height / 2.0;
    const double f = 5.0 / 7.0 * style.close_scale;
    for (auto& point : copy.contours[2]) point = {cx + (point.x - cx) * f, cy + (point.y - cy) * f};
  }
  // Half a sample per DIP whatever the display scale, so the cost of the blur does not grow with
  // the scale: a copy 432 DIP wide needs 216 samples.
  const std::uint32_t blur_width = ceil_to_u32(copy.width * 0.5);
  const std::uint32_t blur_height = ceil_to_u32(copy.height * 0.5);
  const std::int32_t surface_width = round_to_i32(copy.width * scale);
  const std::int32_t surface_height = round_to_i32(copy.height * scale);
  if (surface_width <= 0 || surface_height <= 0 || blur_width == 0 || blur_height == 0 ||
      too_large(surface_width) || too_large(surface_height) || too_large(blur_width) || too_large(blur_height)) {
    // Nothing sensible can be painted; no surface is kept.
    t_shadow_surface.reset();
    return fail(text("Invalid motion shadow size"));
  }
  Mask blurred = rasterize_shape_mask(copy, 0.5, blur_width, blur_height);
  // Two passes of radius 3 soften the edge more evenly than one box and spread it by 6 samples, 12
  // DIP. Together with the 4 DIP drop in paint_shadow_pixels that makes about 16, the margin below
  // the body, so a wider blur would need a wider margin too.
  for (int pass = 0; pass < 2; ++pass) {
    blurred = box_blur(blurred, blur_width, blur_height, 3, true);
    blurred = box_blur(blurred, blur_width, blur_height, 3, false);
  }
  // The surface's coverage comes row by row as the pixels are painted.
  CoverageRows coverage(copy.contours, scale, static_cast<std::uint32_t>(surface_width),
                        static_cast<std::uint32_t>(surface_height));

  // The first call on this thread makes the window and attaches the ordering subclass; later calls
  // return the same handle.
  const auto shadow = create_passive_shadow(true, window);
  if (!shadow) return fail(shadow.error());

  // A surface of the same size is painted over, since every pixel is written again. From here
  // until put() the surface belongs to this function, and the exits below have to release it.
  auto surface = t_shadow_surface.take();
  if (surface && (surface->width != surface_width || surface->height != surface_height)) {
    release_shadow_surface(*surface);
    surface.reset();
  }
  if (!surface) {
    auto made = create_surface(surface_width, surface_height, "Cannot allocate motion shadow", true);
    if (!made) return fail(made.error());
    surface = *made;
  }
  paint_shadow_pixels({copy, blurred, blur_width, blur_height, coverage, scale, style}, surface->pixels,
                      surface_width, surface_height);
  // Blends with the strip's pixels, so it must come after they are painted.
  paint_close_control(copy, style, scale, surface->pixels, surface_width, surface_height);

  const std::int32_t shadow_x = offset_position(target.left, origin_x, scale);
  const std::int32_t shadow_y = offset_position(target.top, origin_y, scale);
  // The frame's window calls go to the system together (one hand-over where its windows have a
  // thread of their own); the surface is released here, on the presenter's thread.
  tl::expected<void, std::string> placed;
  windows.run_together([&] {
    // Passed without a redraw. On success the system takes over the region, which is why the later
    // failures in this block do not go through `fail`.
    if (!windows.set_window_region(window, region, false)) {
      placed = fail(text("Cannot update motion region"));
      return;
    }
    // The new picture and position are set before the island moves.
    if (!windows.update_layered_window(*shadow, shadow_x, shadow_y, surface_width, surface_height, surface->dc, 0,
                                       0)) {
      placed = tl::unexpected(text("Cannot present motion shadow"));
      return;
    }
    // Skipped when the caller says that the island is already at the target; update_layered_window
    // has then placed the shadow by itself.
    if (!previous || !(*previous == target)) {
      if (auto moved = move_content_and_surface(window, *shadow, target, shadow_x, shadow_y); !moved) {
        placed = std::move(moved);
        return;
      }
    }
    // Restores the order behind the island and copies its visibility. This is also what shows a
    // shadow that was just created or that release_motion_shadow had hidden.
    windows.set_window_pos(*shadow, platform::ZPlace::after(window), 0, 0, 0, 0,
                           platform::kNoActivate | platform::kNoMove | platform::kNoSize | visibility_flag(window));
  });
  // No record and no surface remain after a failure, so the next frame starts afresh.
  if (!placed) {
    release_shadow_surface(*surface);
    return placed;
  }
  t_shadow_surface.put(*surface);
  // Keeps the caller's geometry and not the shifted copy, because same_shape compares it with the
  // next caller's geometry.
  t_presented_motion = PresentedMotion{window, geometry, scale, style, target, shadow_x, shadow_y};
  return {};
}

// One aliased mask of the whole window, at full resolution, serves twice: unblurred it gives the
// region, blurred it gives the shadow. The picture has the window's own size, so any shadow
// outside the window's rectangle is cut off.
tl::expected<void, std::string> present_island_shape(WindowHandle window, const IslandGeometry& geometry,
                                                     double scale, std::int32_t x, std::int32_t y) {
  auto& gdi = platform::system_gdi();
  auto& windows = platform::system_windows();
  const std::int32_t width = round_to_i32(geometry.width * scale);
  const std::int32_t height = round_to_i32(geometry.height * scale);
  if (width < 0 || height < 0 || too_large(width) || too_large(height)) {
    return tl::unexpected(text(kRegionAllocationText));
  }
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  const Mask mask = rasterize_shape_mask(geometry, scale, w, h);
  const auto region = build_island_region(mask, w, h);
  if (!region) return tl::unexpected(region.error());
  // Here a refused border colour is an error, whereas remove_frame ignores it. The region has not
  // been handed over yet and is deleted.
  if (!windows.set_attribute(window, platform::kDwmBorderColor, platform::kDwmColorNone)) {
    gdi.delete_object(*region);
    return tl::unexpected(text("Cannot disable the system outline on this Windows build"));
  }
  // After success the window owns the region, so the returns further down leave it alone.
  if (!windows.set_window_region(window, *region, true)) {
    gdi.delete_object(*region);
    return tl::unexpected(text("SetWindowRgn failed"));
  }
  // The mask is in pixels here, so the radius follows the scale: 5 DIP at scale 1.5 are 7.5,
  // rounded to 8.
  const std::uint32_t radius = round_to_u32(5.0 * scale);
  Mask blurred = mask;
  for (int pass = 0; pass < 2; ++pass) {
    blurred = box_blur(blurred, w, h, radius, true);
    blurred = box_blur(blurred, w, h, radius, false);
  }
  const auto shadow = create_passive_shadow(false, window);
  if (!shadow) return tl::unexpected(shadow.error());
  auto surface = create_surface(width, height, "Cannot allocate shadow bitmap", false);
  if (!surface) return tl::unexpected(surface.error());
  const std::uint64_t drop = round_to_u32(4.0 * scale);
  // Starting at `drop` keeps the index n - w × drop from going below 0. The product is formed in
  // 64 bits.
  for (std::uint64_t j = drop; j < h; ++j) {
    for (std::uint64_t i = 0; i < w; ++i) {
      const std::size_t n = j * w + i;
      // Black at 40 per cent of the blur value, written outside the shape only: a blur of 255
      // gives alpha 102. With all colour channels 0 the pixel is valid in premultiplied form.
      if (mask[n] == 0) surface->pixels[n] = static_cast<std::uint32_t>(blurred[n - w * drop] * 40 / 100) << 24;
    }
  }
  if (!windows.update_layered_window(*shadow, x, y, width, height, surface->dc, 0, 0)) {
    release_shadow_surface(*surface);
    return tl::unexpected(text("UpdateLayeredWindow failed"));
  }
  windows.set_window_pos(*shadow, platform::ZPlace::topmost(), 0, 0, 0, 0,
                         platform::kShowWindow | platform::kNoActivate | platform::kNoMove | platform::kNoSize);
  // The system keeps its own copy of a layered window's picture, so the surface is not needed any
  // longer.
  release_shadow_surface(*surface);
  return {};
}

// The shadow window is hidden but not destroyed, and its handle is kept, so the next presentation
// can show it again without creating a window.
void release_motion_shadow() {
  t_presented_motion.reset();
  t_shadow_surface.reset();
  if (t_passive_shadow) platform::system_windows().show_window(*t_passive_shadow, false);
}

tl::expected<WindowHandle, std::string> create_passive_shadow(bool subclass, WindowHandle window) {
  // Both arguments matter on the first call of a thread only; a shadow that exists is returned as
  // it was made.
  if (t_passive_shadow) return *t_passive_shadow;
  auto& windows = platform::system_windows();
  (void)windows.register_class(kShadowClassName);
  platform::WindowSpec spec;
  // Mouse input passes through the window, it does not take the focus, and it gets no taskbar
  // button.
  spec.ex_style = platform::kExNoActivate | platform::kExLayered | platform::kExToolWindow | platform::kExTransparent;
  spec.class_name = std::string(kShadowClassName);
  spec.title = std::string(kShadowClassName);
  spec.style = platform::kPopupStyle;
  spec.width = 1;
  spec.height = 1;
  // An owned window stays above its owner, so the shadow that must lie beneath the island is made
  // without one and ordered by the subclass instead.
  if (!subclass) spec.owner = window;
  const WindowHandle shadow = windows.create_window(spec);
  if (!shadow) return tl::unexpected(text("Cannot create passive shadow"));
  // The shadow's handle travels as the subclass reference. If this fails the window is destroyed
  // and no handle is stored, so a later call tries again.
  if (subclass && !windows.set_subclass(window, shadow_order_proc, kOrderSubclassId, shadow.value)) {
    windows.destroy_window(shadow);
    return tl::unexpected(text("Cannot attach native surface ordering"));
  }
  t_passive_shadow = shadow;
  return shadow;
}

tl::expected<void, std::string> move_content_and_surface(WindowHandle window, WindowHandle shadow,
                                                         RegionRect target, std::int32_t x, std::int32_t y) {
  // The destructor clears the flag on every return; left set, it would stop shadow_order_proc from
  // following the island.
  struct Moving {
    Moving() { t_surfaces_moving = true; }
    ~Moving() { t_surfaces_moving = false; }
  } moving;
  auto& windows = platform::system_windows();
  const auto batch = windows.begin_defer(2);
  if (!batch) return tl::unexpected(text("Cannot prepare surface movement"));
  // The island keeps its place in the window order. Width and height are differences formed in 64
  // bits, so extreme edges saturate.
  if (!windows.defer(batch, window, platform::ZPlace::none(), target.left, target.top,
                     saturate_i32(static_cast<std::int64_t>(target.right) - target.left),
                     saturate_i32(static_cast<std::int64_t>(target.bottom) - target.top),
                     platform::kNoActivate | platform::kNoZOrder)) {
    // A failed defer gives up the batch, so end_defer is not called for it.
    return tl::unexpected(text("Cannot defer content movement"));
  }
  // The shadow goes directly behind the island. Its size is left out because update_layered_window
  // has already set it.
  if (!windows.defer(batch, shadow, platform::ZPlace::after(window), x, y, 0, 0,
                     platform::kNoActivate | platform::kNoSize)) {
    return tl::unexpected(text("Cannot defer surface movement"));
  }
  if (!windows.end_defer(batch)) return tl::unexpected(text("Cannot move content and surface"));
  return {};
}

std::optional<WindowHandle> passive_shadow_handle() { return t_passive_shadow; }

}  // namespace quillet::island_shape
