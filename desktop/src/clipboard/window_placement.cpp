// The clipboard window's placement and its detail-panel layout.
#include "clipboard/window_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/try.hpp"

namespace quillet::clipboard_history::window {
namespace {

// Computes where the clipboard window goes and how large it is, first beside an anchor and later
// when the detail panel opens or closes. The sizes here are unscaled; an area built from a monitor
// multiplies them by its scale and keeps the result inside the work area. The arithmetic stays in
// doubles and is converted to integers at the end. The rectangle functions make no window calls,
// while the last three functions read the monitors or apply a rectangle to a real window.
constexpr double kListWidth = 372;
constexpr double kHeight = 440;
constexpr double kDetailWidth = 288;
constexpr double kAnchorGap = 12;

// Nearest integer, halves away from zero.
double nearest(double v) { return std::round(v); }

// Clamps before the cast because converting a double outside the target range, or NaN, is
// undefined in C++.
std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(nearest(v), double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

// Negative sizes become 0, as the lower bound is zero rather than the type's own minimum.
std::uint32_t to_u32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint32_t>(std::clamp(nearest(v), 0.0, double(std::numeric_limits<std::uint32_t>::max())));
}

// A work area in pixels with its scale `s`. Width and height shrink to the area when the scaled
// window does not fit.
struct Area {
  double x, y, w, h, s;
  double width() const { return std::min(kListWidth * s, w); }
  double height() const { return std::min(kHeight * s, h); }
  // Expects a width no larger than `w`, or the right limit would fall left of `x`. With a work
  // area 1920 wide and a width of 372, a wish of 1922 becomes 1548.
  double keep_x(double v, double width) const { return std::min(x + w - width, std::max(x, v)); }
  double keep_y(double v) const { return std::min(y + h - height(), std::max(y, v)); }
};

Area area_of(const platform::MonitorInfo& m) {
  return {double(m.work_area.x), double(m.work_area.y), double(m.work_area.width), double(m.work_area.height),
          m.scale};
}

// Right and bottom edges are exclusive, so adjacent monitors do not both claim x = 1920. The sums
// are 64-bit so that they cannot overflow near the integer limits.
bool contains(const platform::PixelRect& r, platform::PixelPoint p) {
  return p.x >= r.x && p.y >= r.y && std::int64_t{p.x} < std::int64_t{r.x} + r.width &&
         std::int64_t{p.y} < std::int64_t{r.y} + r.height;
}

}  // namespace

std::string_view side_name(DetailSide side) {
  switch (side) {
    case DetailSide::left: return "left";
    case DetailSide::overlay: return "overlay";
    case DetailSide::right: break;
  }
  return "right";
}

tl::expected<platform::MonitorInfo, std::string> anchor_monitor(std::span<const platform::MonitorInfo> monitors,
                                                                platform::PixelPoint anchor) {
  if (monitors.empty()) return base::fail(kNoMonitorText);
  // The full bounds are searched, not the work area, so an anchor over a taskbar still finds its
  // monitor.
  const auto found = std::find_if(monitors.begin(), monitors.end(),
                                  [&](const platform::MonitorInfo& m) { return contains(m.bounds, anchor); });
  return found == monitors.end() ? monitors.front() : *found;
}

// The gap scales as well: at 1.5 an anchor x of 100 gives 100 + 18 = 118.
WindowRect clipboard_window_rect(const platform::MonitorInfo& monitor, platform::PixelPoint anchor) {
  const Area a = area_of(monitor);
  const double w = a.width();
  return {to_i32(a.keep_x(anchor.x + kAnchorGap * a.s, w)), to_i32(a.keep_y(anchor.y + kAnchorGap * a.s)), to_u32(w),
          to_u32(a.height())};
}

// `position` is the window's present corner. With the panel on the left, the list starts one panel
// width further right, and that list position is what the new layout is built on.
LayoutRect clipboard_layout_rect(const platform::MonitorInfo& monitor, platform::PixelPoint position,
                                 bool detail_left, bool expanded) {
  const Area a = area_of(monitor);
  // Rounded once, so the shift to the left and the added width use the same whole number of
  // pixels.
  const double panel = nearest(kDetailWidth * a.s);
  const double w = a.width();
  const double x0 = a.keep_x(position.x + (detail_left ? panel : 0), w);
  const double y = a.keep_y(position.y);
  const auto rect = [&](double left, double width) {
    return WindowRect{to_i32(left), to_i32(y), to_u32(width), to_u32(a.height())};
  };
  if (!expanded) return {DetailSide::right, rect(x0, w)};
  // The right side is tried first. With the list at 1548 on a 1920 area, 1548 + 372 + 288 = 2208
  // does not fit, but 1548 - 288 = 1260 does, so the panel goes left. If neither side fits, the
  // window keeps the list's size.
  if (a.x + a.w >= x0 + w + panel) return {DetailSide::right, rect(x0, w + panel)};
  if (a.x > x0 - panel) return {DetailSide::overlay, rect(x0, w)};
  return {DetailSide::left, rect(x0 - panel, w + panel)};
}

// A failed move returns before the resize, so the size is then left as it was.
tl::expected<void, std::string> apply_window_rect(const framework::Window& window, const WindowRect& rect) {
  QUILLET_TRY(window.set_position({rect.x, rect.y}));
  return window.set_size({rect.width, rect.height});
}

tl::expected<LayoutRect, std::string> layout_clipboard_window(const framework::Window& window, bool detail_left,
                                                              bool expanded) {
  // `detail_left` must describe the layout this position came from, otherwise the list jumps by
  // one panel width.
  const auto position = QUILLET_TRY(window.outer_position());
  const auto monitor = QUILLET_TRY(platform::system_monitors().monitor_from_point({position.x, position.y}));
  if (!monitor) return base::fail(kMonitorUnavailableText);
  const LayoutRect layout = clipboard_layout_rect(*monitor, {position.x, position.y}, detail_left, expanded);
  QUILLET_TRY(apply_window_rect(window, layout.rect));
  return layout;
}

tl::expected<void, std::string> place_clipboard_window(const framework::Window& window, platform::PixelPoint anchor) {
  const auto monitors = QUILLET_TRY(platform::system_monitors().monitors());
  const auto monitor = QUILLET_TRY(anchor_monitor(monitors, anchor));
  return apply_window_rect(window, clipboard_window_rect(monitor, anchor));
}

}  // namespace quillet::clipboard_history::window
