// One motion frame of the island: window rectangle, outline, controls, region and shadow,
// material choice and the reported layout.
#include "island/presentation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "base/try.hpp"
#include "island/island.hpp"
#include "island/layout.hpp"
#include "island/motion_frame.hpp"
#include "island/spring.hpp"
#include "island/targets.hpp"
#include "island_shape/outline.hpp"
#include "records/appearance.hpp"

namespace quillet::island {
namespace {

using island_shape::Contour;
using platform::RegionRect;

// floor(v·s + 1e-7) and ceil(v·s − 1e-7), saturated, NaN as 0.
std::int32_t lower(double v, double s) { return island_shape::round_to_i32(std::floor(v * s + 1e-7)); }
// The tolerance keeps rounding noise from adding a pixel: 10.00000001 stays 10, while 10.2 becomes
// 11.
std::int32_t upper(double v, double s) { return island_shape::round_to_i32(std::ceil(v * s - 1e-7)); }
// Subtracts in 64 bits, so values near the limits saturate instead of overflowing. A negative d
// adds, which is how the right and bottom margins are made.
std::int32_t minus(std::int32_t v, std::int32_t d) { return island_shape::saturate_i32(std::int64_t{v} - d); }

// One pixel of margin on every side and 36 DIP below for the control strip.
RegionRect frame_rect(double x, double y, double w, double h, double s) {
  // At scale 1 a body at 100, 0 of 248 by 32 gives left 99, top -1, right 349 and bottom 69.
  return {minus(lower(x, s), 1), minus(lower(y, s), 1), minus(upper(x + w, s), -1), minus(upper(y + h + 36.0, s), -1)};
}

void widen(RegionRect& b, const RegionRect& r) {
  b.left = std::min(b.left, r.left);
  b.top = std::min(b.top, r.top);
  b.right = std::max(b.right, r.right);
  b.bottom = std::max(b.bottom, r.bottom);
}

// Shared sides count as contained.
bool contains(const RegionRect& outer, const RegionRect& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Uses the channel targets, so this is where the island will come to rest, not where it is now.
RegionRect target_rect(const MotionState& s) {
  return frame_rect(s.channel(kX).target, s.channel(kY).target, s.channel(kWidth).target, s.channel(kHeight).target,
                    s.scale);
}

// The collapsed and expanded shapes at edge `e`.
void widen_by_dock_shapes(RegionRect& b, const MotionState& state, json::Edge e) {
  // transition_motion changes the record it is given, so the predictions run on a copy.
  MotionState copy = state;
  if (state.snap_edge == e) {
    // The pull is how far below the island's top the pointer took hold. Grabbed at 130 with the
    // island starting at 100 it is 30, and a current y of 500 then gives a side_y of 490.
    const double pull = state.gesture ? state.gesture->pointer_start.y - state.gesture->start_y : 0.0;
    copy.side_y = state.channel(kY).position - 40.0 + pull;
  }
  transition_motion(copy, false, e);
  widen(b, target_rect(copy));
  // Continues from the collapsed copy, so the side_y set above serves both shapes.
  transition_motion(copy, true, e);
  widen(b, target_rect(copy));
}

// Whole seconds and the remaining nanoseconds are converted apart and then joined: 1.25 seconds
// give 1250.
double elapsed_ms(base::Clock::SteadyTime start, const base::Clock& clock) {
  const auto elapsed = clock.steady_now() - start;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

void shift_point(GeometryPoint& p, double dx, double dy) {
  p.x += dx;
  p.y += dy;
}

}  // namespace

// Returns a copy, so the callbacks can run without this mutex being held.
PresentationServices PresentationRecords::services() const {
  std::lock_guard lock(mutex_);
  return services_;
}

void PresentationRecords::set_services(PresentationServices services) {
  std::lock_guard lock(mutex_);
  services_ = std::move(services);
}

IslandHoverContext PresentationRecords::hover() const {
  std::lock_guard lock(mutex_);
  return hover_;
}

void PresentationRecords::set_hover(IslandHoverContext hover) {
  std::lock_guard lock(mutex_);
  hover_ = std::move(hover);
}

std::optional<double> PresentationRecords::applied_webview_scale() const {
  std::lock_guard lock(mutex_);
  return applied_webview_scale_;
}

void PresentationRecords::set_applied_webview_scale(double scale) {
  std::lock_guard lock(mutex_);
  applied_webview_scale_ = scale;
}

std::shared_ptr<PresentationRecords> presentation_records(const framework::AppHandle& app) {
  // Register-if-absent keeps the first instance, so racing first uses share one.
  if (auto found = app.try_state<PresentationRecords>()) return found;
  (void)app.manage(std::make_shared<PresentationRecords>());
  // Reads the registered instance back, because another thread may have registered its own first.
  return app.state<PresentationRecords>();
}

IslandHoverContext island_hover_context(const framework::AppHandle& app) {
  return presentation_records(app)->hover();
}

// These steps succeed without doing anything, and the backdrop reports black. Until others are
// set, a frame therefore ends as black whatever material was requested.
PresentationServices default_presentation_services() {
  PresentationServices s;
  s.configure_webview_settings = [](const framework::AppHandle&, const framework::Window&,
                                   double) -> tl::expected<void, std::string> { return {}; };
  s.notify_webview_position_changed = [](const framework::Window&) -> tl::expected<void, std::string> { return {}; };
  s.solid_colour_fallback_reason = [] { return std::optional<std::string>(); };
  s.material_failure_text = [] { return std::optional<std::string>(); };
  s.has_material_failure = [] { return false; };
  s.apply_island_backdrop = [](platform::WindowHandle, const IslandGeometry&, double, json::MaterialKind, std::int32_t,
                               std::int32_t, bool, double) { return json::MaterialKind::black; };
  return s;
}

void set_presentation_services(const framework::AppHandle& app, PresentationServices services) {
  presentation_records(app)->set_services(std::move(services));
}

// A monitor counts only if the rectangle overlaps it by more than one pixel in both directions.
// Beside a monitor that starts at 1920, a right side of 1921 does not count and 1922 does.
// Counting stops at two, so the result means none, one or several.
std::uint8_t count_monitors_spanned(std::span<const MonitorEntry> monitors, std::int32_t x, std::int32_t y,
                                    std::int32_t width, std::int32_t height) {
  const double left = x, top = y;
  // Added as doubles, since x + width could overflow 32 bits.
  const double right = static_cast<double>(x) + width, bottom = static_cast<double>(y) + height;
  std::uint8_t count = 0;
  for (const auto& m : monitors) {
    const double s = m.scale;
    // Monitor rectangles are kept in units of each monitor's own scale and must be turned back
    // into pixels before comparing.
    const double ml = m.monitor_rect.x * s, mt = m.monitor_rect.y * s;
    const double mr = (m.monitor_rect.x + m.monitor_rect.width) * s;
    const double mb = (m.monitor_rect.y + m.monitor_rect.height) * s;
    if (std::min(mr, right) - 1.0 > std::max(ml, left) && std::min(mb, bottom) - 1.0 > std::max(mt, top)) {
      if (++count == 2) return 2;
    }
  }
  return count;
}

// Traces the body with its top-left corner at 16, 16; present_motion_material moves the points
// into the window later. The weights blend the shapes for the three dock edges, and whatever
// weight is missing counts as floating.
Contour build_island_outline(const MotionState& state) {
  const double w = state.channel(kWidth).position;
  const double h = state.channel(kHeight).position;
  const double o = clamp_between(state.channel(kOpenness).position, 0.0, 1.0);
  const double t = state.channel(kTopWeight).position;
  const double l = state.channel(kLeftWeight).position;
  const double rw = state.channel(kRightWeight).position;
  // The corner radius grows from 14 when collapsed to 24 when fully open.
  const double r = 14.0 + 10.0 * o;
  // With all three weights at 0 the island floats and each corner gets 18. With one weight at 1
  // this part vanishes.
  const double f = 18.0 * std::max(1.0 - t - l - rw, 0.0);
  // Insets both sides when docked at the top, from 6 collapsed to 19 open. This makes the upper
  // corners flare outwards to the screen edge.
  const double d = (6.0 + 13.0 * o) * t;
  // Corners on the docked edge stay square at the sides: docked right, both left corners get r and
  // both right corners get 0.
  const double top_left = rw * r + f;
  const double bottom_left = (t + rw) * r + f;
  const double bottom_right = (t + l) * r + f;
  const double top_right = l * r + f;
  Contour points;
  using island_shape::append_quadratic;
  // The corners follow in the order top left, bottom left, bottom right, top right, and the
  // straight sides lie between one curve's end and the next one's start. Docked at the top and
  // collapsed, this curve runs from 16, 16 to 22, 22.
  append_quadratic(points, {16 + top_left, 16}, {16 + d, 16}, {16 + d, 16 + top_left + d});
  append_quadratic(points, {16 + d, 16 + h - bottom_left}, {16 + d, 16 + h}, {16 + d + bottom_left, 16 + h});
  append_quadratic(points, {16 + w - d - bottom_right, 16 + h}, {16 + w - d, 16 + h}, {16 + w - d, 16 + h - bottom_right});
  append_quadratic(points, {16 + w - d, 16 + top_right + d}, {16 + w - d, 16}, {16 + w - top_right, 16});
  island_shape::close_outline(points);
  return points;
}

// Returns a pixel rectangle that holds the current shape and the shapes the island may soon take.
// Without a moved gesture it also covers the rectangle already presented, so it does not shrink
// during an animation, apart from the monitor rule at the end.
RegionRect island_window_rect(const MotionState& state) {
  const double s = state.scale;
  const double x = state.channel(kX).position, y = state.channel(kY).position;
  const RegionRect own = frame_rect(x, y, state.channel(kWidth).position, state.channel(kHeight).position, s);
  RegionRect b = own;
  const auto& cache = state.presentation;
  const bool moved_gesture = state.gesture && state.gesture->moved;
  const auto dock_edge = state.snap_edge ? *state.snap_edge : state.edge;
  if (moved_gesture) {
    const bool move = state.gesture->kind == "move";
    if (move && cache.valid && cache.origin_valid) {
      // Moves the presented rectangle along with the island, so that dragging need not resize the
      // window. With a cached left of 100, an old origin of 120 and a new one of 150, the left
      // side becomes 130.
      const std::int64_t dx = std::int64_t{own.left} - cache.origin_x;
      const std::int64_t dy = std::int64_t{own.top} - cache.origin_y;
      widen(b, {island_shape::saturate_i32(cache.left + dx), island_shape::saturate_i32(cache.top + dy),
                island_shape::saturate_i32(cache.right + dx), island_shape::saturate_i32(cache.bottom + dy)});
    }
    if (state.floating) {
      // Leaves room for the floating island to expand where it is now.
      widen(b, frame_rect(x, y, state.expanded_width, state.expanded_height, s));
      if (move) {
        const Rect& a = state.work_rect;
        // The inner max keeps the bounds in order when the work area is smaller than the island;
        // the upper left margin then wins.
        const double cx = clamp_between(x, a.x + 16, std::max(a.x + 16, a.x + a.width - state.expanded_width - 16));
        // The 52 equals the margin of 16 plus the 36 that frame_rect adds below the body.
        const double cy = clamp_between(y, a.y + 16, std::max(a.y + 16, a.y + a.height - state.expanded_height - 52));
        widen(b, frame_rect(cx, cy, state.expanded_width, state.expanded_height, s));
      }
    }
    // A floating island with no snap edge is not about to dock, so the dock shapes would only
    // enlarge the window.
    if (!state.floating || state.snap_edge) widen_by_dock_shapes(b, state, dock_edge);
  } else {
    // The same rule holds outside a moved gesture, where the resting place is added as well.
    if (!state.floating || state.snap_edge) widen_by_dock_shapes(b, state, dock_edge);
    widen(b, target_rect(state));
    if (cache.valid) widen(b, {cache.left, cache.top, cache.right, cache.bottom});
  }
  // Never a whole monitor the island itself does not cover.
  for (const auto& m : state.monitors) {
    const double k = m.scale;
    const RegionRect monitor{island_shape::round_to_i32(m.monitor_rect.x * k), island_shape::round_to_i32(m.monitor_rect.y * k),
                             island_shape::round_to_i32((m.monitor_rect.x + m.monitor_rect.width) * k),
                             island_shape::round_to_i32((m.monitor_rect.y + m.monitor_rect.height) * k)};
    // Leaves the monitor covered if the island's present shape needs that.
    if (!contains(b, monitor) || contains(own, monitor)) continue;
    // Each try ends one pixel short of a different side of the monitor: a right side at 1920 is
    // cut to 1919. The first try that still holds the current shape wins, and if none does, b
    // stays as it is.
    RegionRect tries[4] = {b, b, b, b};
    tries[0].right = minus(monitor.right, 1);
    tries[1].bottom = minus(monitor.bottom, 1);
    tries[2].left = minus(monitor.left, -1);
    tries[3].top = minus(monitor.top, -1);
    for (const auto& candidate : tries) {
      if (contains(candidate, own)) {
        b = candidate;
        break;
      }
    }
  }
  return b;
}

// Replaces the whole hover context at once. A gesture, a hidden island or a floating one leaves
// both the docked edge and the expanded token unset.
void update_island_hover_context(const framework::AppHandle& app, const MotionState& state) {
  const double s = state.scale;
  const bool docked = !state.gesture && !state.hidden && !state.floating;
  IslandHoverContext hover;
  hover.docked_edge = docked && !state.expanded ? std::optional(state.edge) : std::nullopt;
  // The added 1 keeps transition 0 distinct from the 0 that means not expanded.
  hover.expanded_token = docked && state.expanded ? state.transition_id + 1 : 0;
  hover.monitor_centre.emplace(
      island_shape::round_to_i32((state.monitor_rect.x + 0.5 * state.monitor_rect.width) * s),
      island_shape::round_to_i32((state.monitor_rect.y + 0.5 * state.monitor_rect.height) * s));
  presentation_records(app)->set_hover(std::move(hover));
}

// Shows one frame: window rectangle, geometry, webview scale, material, region and backdrop, and
// then, if something reportable changed, the stored layout and the events. The first failing step
// whose result is checked ends the frame, and what earlier steps recorded in the state remains.
tl::expected<void, std::string> present_motion_material(const framework::AppHandle& app,
                                                        const framework::Window& window, MotionState& state,
                                                        bool announce, base::Clock& clock) {
  const double s = state.scale;
  // Comes before the hidden check, so that hiding the island also clears what hover would react
  // to.
  update_island_hover_context(app, state);
  if (state.hidden) return {};

  const auto started = clock.steady_now();
  const auto handle = native_window_handle(window);
  if (!handle) return tl::unexpected(handle.error());
  const RegionRect b = island_window_rect(state);
  // This is a reference into the state that is overwritten further down, so comparisons with the
  // last frame must be made before that.
  const auto& cache = state.presentation;
  const bool resized =
      !(cache.valid && cache.right - cache.left == b.right - b.left && cache.bottom - cache.top == b.bottom - b.top);
  const double bounds_ms = elapsed_ms(started, clock);

  // Outline, controls, and their translation into the window.
  const double x = state.channel(kX).position, y = state.channel(kY).position;
  const double w = state.channel(kWidth).position, h = state.channel(kHeight).position;
  const double o = clamp_between(state.channel(kOpenness).position, 0.0, 1.0);
  IslandGeometry geometry;
  geometry.edge = state.edge;
  geometry.expanded = state.expanded;
  // The controls stay invisible up to an openness of 0.65 and then fade in: 0.825 gives half
  // opacity.
  geometry.control_opacity = clamp_between((o - 0.65) / 0.35, 0.0, 1.0);
  geometry.contours.push_back(build_island_outline(state));
  if (geometry.control_opacity > 0.0) {
    // Pager, gap and close button take 128 + 8 + 28 = 164, centred below the body. For a width of
    // 440 the pager starts at 154 and the close button at 290.
    GeometryRect pager{16 + (w - 164) / 2, 16 + h + 8, 128, 28};
    GeometryRect close{pager.x + 136, pager.y, 28, 28};
    geometry.contours.push_back(island_shape::build_rounded_outline(pager, 14, 3));
    geometry.contours.push_back(island_shape::close_control_outline(close.x + 14, close.y + 14));
    geometry.pager = pager;
    geometry.close = close;
  }
  // Takes the outline's built-in offset of 16 back out. With x at 100, a window left of 99 and
  // scale 1, dx is -15, so an outline point at 16 lands on 1, where the body starts.
  const double dx = x - b.left / s - 16.0;
  const double dy = y - b.top / s - 16.0;
  for (auto& contour : geometry.contours) {
    for (auto& point : contour) shift_point(point, dx, dy);
  }
  if (geometry.pager) geometry.pager = GeometryRect{geometry.pager->x + dx, geometry.pager->y + dy, 128, 28};
  if (geometry.close) geometry.close = GeometryRect{geometry.close->x + dx, geometry.close->y + dy, 28, 28};
  geometry.body = {x - b.left / s, y - b.top / s, w, h};
  geometry.width = (static_cast<double>(b.right) - b.left) / s;
  geometry.height = (static_cast<double>(b.bottom) - b.top) / s;

  const auto records = presentation_records(app);
  const PresentationServices steps = records->services();
  // The settings step is skipped while the scale equals the one last applied.
  if (const auto applied = records->applied_webview_scale(); !applied || !(*applied == s)) {
    // Through the UI thread's dispatch, which runs it at once on the UI thread itself.
    auto reply = app.ui_thread().call([&] { return steps.configure_webview_settings(app, window, s); });
    // The outer result tells whether the call could run on the UI thread, the inner one whether
    // the settings step itself succeeded.
    if (!reply) return tl::unexpected(reply.error());
    if (!*reply) return tl::unexpected(reply->error());
    // Recorded only after success, so a failed step is tried again on the next frame.
    records->set_applied_webview_scale(s);
  }

  // Material choice.
  const json::MaterialKind requested = state.requested_material;
  const json::MaterialKind previous = state.effective_material;
  std::optional<std::string> reason;
  bool spanning = false;
  // Black needs no fallback, so neither the reason nor the monitors are looked up for it.
  if (requested != json::MaterialKind::black) {
    reason = steps.solid_colour_fallback_reason();
    if (requested == json::MaterialKind::liquid) {
      // Starts from inverted infinite bounds, so the first point sets all four sides. The
      // controls' outlines count as well as the body's.
      double xl = std::numeric_limits<double>::infinity(), yt = xl, xr = -xl, yb = -xl;
      for (const auto& contour : geometry.contours) {
        for (const auto& p : contour) {
          xl = std::min(xl, p.x * s);
          yt = std::min(yt, p.y * s);
          xr = std::max(xr, p.x * s);
          yb = std::max(yb, p.y * s);
        }
      }
      // The points are relative to the window, so its position is added, in 64 bits, to get screen
      // pixels for the monitor test.
      const std::int64_t left = std::int64_t{island_shape::round_to_i32(std::floor(xl))} + b.left;
      const std::int64_t top = std::int64_t{island_shape::round_to_i32(std::floor(yt))} + b.top;
      const std::int64_t right = std::int64_t{island_shape::round_to_i32(std::ceil(xr))} + b.left;
      const std::int64_t bottom = std::int64_t{island_shape::round_to_i32(std::ceil(yb))} + b.top;
      spanning = count_monitors_spanned(state.monitors, island_shape::saturate_i32(left),
                                        island_shape::saturate_i32(top), island_shape::saturate_i32(right - left),
                                        island_shape::saturate_i32(bottom - top)) >= 2;
    }
  }
  json::MaterialKind chosen = requested;
  if (requested != json::MaterialKind::black) {
    // A fallback reason outranks spanning and turns glass and liquid alike into black. Spanning
    // alone only turns liquid into glass.
    if (reason) {
      chosen = json::MaterialKind::black;
    } else if (requested == json::MaterialKind::liquid && spanning) {
      chosen = json::MaterialKind::glass;
    }
  }

  // Region and shadow.
  const bool settled = previous != json::MaterialKind::black && chosen != json::MaterialKind::black &&
                       !steps.has_material_failure();
  const auto& cw = state.channel(kWidth);
  const auto& ch = state.channel(kHeight);
  // Remaining distance counts twelvefold beside velocity, so a channel far from its target is
  // treated as fast before it has gathered speed. A gap of 10 counts as 120.
  const double speed = std::max({12.0 * std::fabs(cw.target - cw.position), std::fabs(cw.velocity),
                                 12.0 * std::fabs(ch.target - ch.position), std::fabs(ch.velocity), 0.0});
  const double base = requested == json::MaterialKind::liquid ? 0.5 : 1.0;
  // The strength falls as the motion gets faster. At a speed of 60 it is half the base, 0.25 for
  // liquid, and at 120 it is a fifth.
  const double moving_strength = base / (1.0 + (speed / 60.0) * (speed / 60.0));
  const auto& feedback = state.control_feedback.current;
  // Unless the last frame already had a non-black material and this one can keep it, the shape is
  // drawn solid and at full strength.
  island_shape::MotionShadowStyle style{settled ? moving_strength : 1.0, feedback.scale, feedback.tint, feedback.cross,
                                        feedback.focus, !settled, state.effective_theme == json::Theme::light};
  // Copies the last rectangle before the cache is overwritten below.
  const std::optional<RegionRect> presented =
      cache.valid ? std::optional<RegionRect>(RegionRect{cache.left, cache.top, cache.right, cache.bottom}) : std::nullopt;
  // A failure returns before the cache changes, so the next frame still compares with the
  // rectangle last shown.
  if (auto shown = island_shape::present_motion_region(*handle, geometry, s, b, presented, style); !shown) return shown;
  const bool moved = !presented || !(*presented == b);
  state.presentation.valid = true;
  state.presentation.left = b.left;
  state.presentation.top = b.top;
  state.presentation.right = b.right;
  state.presentation.bottom = b.bottom;
  state.presentation.origin_valid = true;
  // Remembers the island's own corner besides the window's, computed as in frame_rect, so a later
  // drag can tell how far the island has moved.
  state.presentation.origin_x = minus(lower(x, s), 1);
  state.presentation.origin_y = minus(lower(y, s), 1);
  if (moved) {
    if (auto notified = steps.notify_webview_position_changed(window); !notified) return notified;
  }

  const bool light = state.effective_theme == json::Theme::light;
  // The backdrop step has the last word on the material. Its answer is stored and becomes the
  // previous material of the next frame.
  const json::MaterialKind effective =
      steps.apply_island_backdrop(*handle, geometry, s, chosen, b.left, b.top, light, feedback.scale);
  state.effective_material = effective;
  std::optional<std::string> fallback;
  // Only one text is reported: the reason found beforehand comes first, then a material failure,
  // then spanning.
  if (reason) {
    fallback = reason;
  } else if (const auto failure = chosen != json::MaterialKind::black ? steps.material_failure_text() : std::nullopt) {
    fallback = std::string(chosen == json::MaterialKind::liquid ? kLiquidFailurePrefix : kGlassFailurePrefix) +
               *failure + std::string(kFailureSuffix);
  } else if (effective == json::MaterialKind::glass && spanning) {
    fallback = std::string(kSpanningFallbackText);
  }
  // An animation frame that alters neither material nor text ends early without an event, unless
  // the caller asks for an announcement.
  const bool changed = announce || effective != previous || fallback != state.fallback_text;
  state.fallback_text = fallback;

  // The region was drawn before the backdrop's answer was known. When glass first replaces black,
  // the shape was drawn solid, but the backdrop now reports glass, so it is drawn again with the
  // moving strength.
  if (settled != (effective != json::MaterialKind::black)) {
    const bool black = effective == json::MaterialKind::black;
    style.solid = black;
    style.strength = black ? 1.0 : moving_strength;
    // Passes b as the presented rectangle too, since the window is already there.
    if (auto again = island_shape::present_motion_region(*handle, geometry, s, b, b, style); !again) return again;
  }
  if (!changed) return {};

  // Counts reported frames only. It must rise before the frame is built, because both the frame
  // and the layout's generation take it from the state.
  state.frame_count += 1;
  const double native_ms = elapsed_ms(started, clock);
  MotionFrame frame = build_motion_frame(state);
  frame.material = effective;
  frame.requested_material = requested;
  frame.native_ms = native_ms;
  frame.bounds_ms = bounds_ms;
  // Holds whatever was not spent on the bounds: 5 ms in total with 1.5 ms for the bounds gives 3.5
  // ms, material work included.
  frame.region_shadow_ms = native_ms - bounds_ms;
  frame.resized = resized;

  IslandLayout layout;
  layout.hwnd = static_cast<std::int64_t>(handle->value);
  // Handing the geometry over is possible only here, after its last use for drawing.
  layout.geometry = std::move(geometry);
  layout.scale = s;
  layout.x = b.left;
  layout.y = b.top;
  layout.monitor = state.monitor_index;
  layout.monitors = state.labels;
  layout.generation = state.frame_count;
  layout.motion = std::move(frame);

  const auto island = app.try_state<Island>();
  if (!island) return base::fail(kIslandUnavailableText);
  bool status_changed = false;
  {
    // The guard lives in its own block, so the events below are sent without the island lock being
    // held.
    auto guard = island->lock();
    if (!guard) return base::fail(kIslandUnavailableText);
    const auto& stored = **guard;
    // Compared before the new layout replaces the stored one. A first layout, or one stored
    // without motion, counts as a change.
    status_changed = !stored || !stored->motion || stored->motion->material != layout.motion->material ||
                     stored->motion->requested_material != layout.motion->requested_material ||
                     stored->motion->fallback != layout.motion->fallback;
    **guard = layout;
  }
  if (status_changed) {
    std::string status;
    write_material_status(status, {effective, requested, state.fallback_text});
    (void)app.emit_json("appearance-material-status", status);
  }
  std::string payload;
  write_island_layout(payload, layout);
  // This event's failure fails the frame, unlike that of the status event above, whose result is
  // dropped.
  if (auto emitted = app.emit_json("island-layout", payload); !emitted) return tl::unexpected(emitted.error());
  return {};
}

}  // namespace quillet::island
