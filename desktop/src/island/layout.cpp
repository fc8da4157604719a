// The island prototype's layout, its monitor labels and the stored layout.
#include "island/layout.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "base/try.hpp"
#include "island/island.hpp"
#include "island_shape/native_shadow.hpp"
#include "island_shape/outline.hpp"
#include "platform/page_windows.hpp"

namespace quillet::island {
namespace {

using island_shape::append_quadratic;
using island_shape::Contour;

// Turns an edge and an expanded flag into a geometry in unscaled units, fits it to a monitor, and
// moves, resizes and shapes the window to match. compute_island_layout does this work, then stores
// the result in the shared Island state and emits it as an event. Configuring and refreshing both
// go through it with the main window, while reading returns a copy of what was stored last. Each
// stored layout gets a generation one above the one before, starting at 1. The Island lock is held
// just for the store or the read, never across the window calls.
std::uint32_t size_to_u32(std::int32_t value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

std::string island_layout_json(const IslandLayout& layout) {
  std::string out;
  write_island_layout(out, layout);
  return out;
}

// The docked top's outline: flared shoulders at the screen edge, rounded lower corners, the
// right half the mirror of the left.
Contour top_outline(double content_width, double content_height, bool expanded) {
  // With collapsed content of 248 by 32, d is 6 and r is 14: the left half bends from (16, 0) to
  // (22, 6), drops to (22, 18) and curves out to (36, 32).
  const double d = expanded ? 19.0 : 6.0;
  const double r = expanded ? 24.0 : 14.0;
  Contour left;
  append_quadratic(left, {16, 0}, {16 + d, 0}, {16 + d, d});
  append_quadratic(left, {16 + d, content_height - r}, {16 + d, content_height}, {16 + d + r, content_height});
  Contour points = left;
  // Walked backwards so that the line runs on from the lower left to the lower right and then up.
  // With content 248 wide, x becomes 280 - x: (36, 32) gives (244, 32), and the last point is
  // (264, 0).
  for (auto it = left.rbegin(); it != left.rend(); ++it) {
    island_shape::append_distinct(points, {2 * 16 + content_width - it->x, it->y});
  }
  island_shape::close_outline(points);
  return points;
}

}  // namespace

std::vector<std::string> label_monitors_rounded(std::span<const platform::MonitorInfo> monitors) {
  std::vector<std::string> labels;
  for (const auto& monitor : monitors) {
    const double percent = std::round(monitor.scale * 100.0);
    // A scale of 1.375 gives 137.5, which rounds away from zero to 138. Infinity and NaN become 0,
    // since converting them to an integer is undefined.
    const std::string number = std::isfinite(percent) ? std::to_string(static_cast<long long>(percent)) : "0";
    labels.push_back((monitor.name.empty() ? std::string("Display") : monitor.name) + " · " + number + "%");
  }
  return labels;
}

IslandGeometry prototype_geometry(json::Edge edge, bool expanded) {
  const bool top = edge == json::Edge::top;
  const double cw = expanded ? 440.0 : (top ? 248.0 : 32.0);
  const double ch = expanded ? 480.0 : (top ? 32.0 : 80.0);
  const double cx = edge == json::Edge::left ? 0.0 : 16.0;
  const double cy = top ? 0.0 : 16.0;
  IslandGeometry geometry;
  geometry.edge = edge;
  geometry.expanded = expanded;
  // The top shape keeps 16 units free on both sides of the body, a side shape just on the side
  // away from its screen edge.
  geometry.width = cw + (top ? 32.0 : 16.0);
  // Expanded, the 52 units below the body are a gap of 8, the controls' height of 28 and a margin
  // of 16.
  geometry.height = cy + ch + (expanded ? 52.0 : 16.0);
  geometry.body = {cx, cy, cw, ch};
  geometry.control_opacity = expanded ? 1.0 : 0.0;
  if (top) {
    geometry.contours.push_back(top_outline(cw, ch, expanded));
  } else {
    const auto mode = static_cast<std::uint8_t>(edge == json::Edge::left ? 1 : 2);
    geometry.contours.push_back(island_shape::build_rounded_outline(geometry.body, expanded ? 24.0 : 14.0, mode));
  }
  if (expanded) {
    // Pager 128, gap 8 and close control 28 add up to 164, so the pair is centred under the body.
    // On the left edge the pager starts at 138 and the close control at 274.
    const GeometryRect pager{cx + (cw - 164.0) / 2.0, cy + ch + 8.0, 128.0, 28.0};
    const GeometryRect close{pager.x + 136.0, pager.y, 28.0, 28.0};
    geometry.pager = pager;
    geometry.close = close;
    geometry.contours.push_back(island_shape::build_rounded_outline(pager, 14.0, 3));
    geometry.contours.push_back(island_shape::close_control_outline(close.x + 14.0, close.y + 14.0));
  }
  return geometry;
}

tl::expected<platform::WindowHandle, std::string> native_window_handle(const framework::Window& window) {
  static std::mutex mutex;
  static std::map<std::string, platform::WindowHandle, std::less<>> handles;
  const auto state = window.state();
  if (!state) return tl::unexpected(state.error());
  // Held through lookup and creation, so two callers with the same label cannot both create a
  // window.
  std::lock_guard lock(mutex);
  auto& windows = platform::system_windows();
  // A remembered handle whose window is gone fails is_window, and its entry is replaced below.
  if (const auto found = handles.find(window.label()); found != handles.end() && windows.is_window(found->second)) {
    return found->second;
  }
  // The web view's top-level window, as the window system knows it.
  static constexpr std::string_view kClass = "QuilletWebView";
  windows.register_class(kClass);
  platform::WindowSpec spec;
  spec.class_name = std::string(kClass);
  spec.title = state->title;
  spec.x = state->outer_position.x;
  spec.y = state->outer_position.y;
  // The state's size is unsigned: without the cap, a value above INT32_MAX would not fit the
  // signed field.
  spec.width = static_cast<std::int32_t>(std::min<std::uint32_t>(state->inner_size.width, INT32_MAX));
  spec.height = static_cast<std::int32_t>(std::min<std::uint32_t>(state->inner_size.height, INT32_MAX));
  const auto handle = windows.create_window(spec);
  if (!handle) return base::fail("Cannot create the native window");
  // Where pages show in the browser's windows, this one is mirrored onto the label's.
  platform::set_page_label(handle, window.label());
  if (state->visible) windows.show_window(handle, true);
  handles[window.label()] = handle;
  return handle;
}

tl::expected<IslandLayout, std::string> compute_island_layout(const framework::AppHandle& app,
                                                              const framework::Window& window, json::Edge edge,
                                                              bool expanded, std::optional<std::uint64_t> monitor) {
  const auto& model = platform::system_monitors();
  auto monitors = model.monitors();
  if (!monitors) return tl::unexpected(monitors.error());
  // Stays 0, the first monitor, when the window's position matches none in the list.
  std::uint64_t index = 0;
  if (monitor) {
    index = *monitor;
  } else {
    const auto origin = window.outer_position();
    if (!origin) return tl::unexpected(origin.error());
    const auto current = model.monitor_from_point({origin->x, origin->y});
    if (!current) return tl::unexpected(current.error());
    if (*current) {
      for (std::size_t i = 0; i < monitors->size(); ++i) {
        // The point lookup gives a monitor without its index, so the index is found by comparing
        // origins.
        if ((*monitors)[i].bounds.x == (*current)->bounds.x && (*monitors)[i].bounds.y == (*current)->bounds.y) {
          index = i;
          break;
        }
      }
    }
  }
  // Catches a caller's index past the end as well as an empty list.
  if (index >= monitors->size()) return base::fail(kMonitorUnavailableText);
  const platform::MonitorInfo& chosen = (*monitors)[index];

  IslandGeometry geometry = prototype_geometry(edge, expanded);
  const double scale = chosen.scale;
  const std::int32_t w = island_shape::round_to_i32(geometry.width * scale);
  const std::int32_t h = island_shape::round_to_i32(geometry.height * scale);
  // Checked before the window is moved, so a refusal leaves it where it was. A 400 by 400 display
  // at scale 1 refuses the expanded top shape, 472 by 532, but takes the collapsed one, 280 by 48.
  if (chosen.bounds.width < w || chosen.bounds.height < h) return base::fail(kDisplayTooSmallText);
  // In 64 bits, adding an origin to a size cannot overflow; the result is brought back to 32 bits
  // below.
  const std::int64_t mx = chosen.bounds.x, my = chosen.bounds.y, mw = chosen.bounds.width, mh = chosen.bounds.height;
  std::int64_t x = mx;
  std::int64_t y = my;
  if (edge == json::Edge::top) {
    x = mx + (mw - w) / 2;
  } else {
    if (edge == json::Edge::right) x = mx + mw - w;
    y = my + std::max<std::int64_t>((mh - h) / 2, 0);
  }
  const std::int32_t px = island_shape::saturate_i32(x);
  const std::int32_t py = island_shape::saturate_i32(y);
  if (auto moved = window.set_position({px, py}); !moved) return tl::unexpected(moved.error());
  if (auto sized = window.set_size({size_to_u32(w), size_to_u32(h)}); !sized) return tl::unexpected(sized.error());
  // Comes after the move and resize because a native window created here takes its position and
  // size from the window's state.
  const auto handle = native_window_handle(window);
  if (!handle) return tl::unexpected(handle.error());
  if (auto shown = island_shape::present_island_shape(*handle, geometry, scale, px, py); !shown) {
    return tl::unexpected(shown.error());
  }

  IslandLayout layout;
  layout.hwnd = static_cast<std::int64_t>(handle->value);
  layout.geometry = std::move(geometry);
  layout.scale = scale;
  layout.x = px;
  layout.y = py;
  layout.monitor = index;
  layout.monitors = label_monitors_rounded(*monitors);
  const auto island = app.try_state<Island>();
  if (!island) return base::fail(kIslandStateUnavailableText);
  {
    // The lock ends with this block, before the event goes out, so a listener that reads the
    // layout back does not meet a held lock.
    auto guard = island->lock();
    if (!guard) return base::fail(kIslandStateUnavailableText);
    layout.generation = **guard ? (**guard)->generation + 1 : 1;
    **guard = layout;
  }
  if (auto emitted = app.emit_json("island-layout", island_layout_json(layout)); !emitted) {
    return tl::unexpected(emitted.error());
  }
  return layout;
}

tl::expected<IslandLayout, std::string> read_island_layout(const framework::AppHandle& app) {
  const auto island = app.try_state<Island>();
  if (!island) return base::fail(kIslandStateUnavailableText);
  auto guard = island->lock();
  if (!guard) return base::fail(kIslandStateUnavailableText);
  if (!**guard) return base::fail(kStartPrototypeText);
  return ***guard;
}

tl::expected<IslandLayout, std::string> run_configure_island(const framework::AppHandle& app, json::Edge edge,
                                                             bool expanded, std::optional<std::uint64_t> monitor) {
  const auto main = app.get_window("main");
  if (!main) return base::fail(framework::kWindowNotFound);
  return compute_island_layout(app, *main, edge, expanded, monitor);
}

void refresh_island_layout(const framework::AppHandle& app) {
  const auto main = app.get_window("main");
  const auto island = app.try_state<Island>();
  if (!main || !island) return;
  // Read under the lock, then compute without it: the computation stores the new layout
  // under the same lock.
  std::optional<std::pair<json::Edge, bool>> shape;
  {
    auto guard = island->lock();
    if (!guard) return;
    if (**guard) shape.emplace((**guard)->geometry.edge, (**guard)->geometry.expanded);
  }
  if (!shape) return;
  // Without a monitor index, the monitor is chosen again from the window's present position. There
  // is no caller to return an error to, so it goes out as an event.
  if (auto computed = compute_island_layout(app, *main, shape->first, shape->second, std::nullopt); !computed) {
    (void)app.emit("island-error", json::Value(computed.error()));
  }
}

}  // namespace quillet::island
