// Gesture start, the per-frame pointer step with its release rules, and the cancel.
#include "island/gestures.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "island/monitors.hpp"
#include "island/spring.hpp"
#include "island/targets.hpp"
#include "base/try.hpp"

namespace quillet::island {
namespace {

// Turns polled pointer readings into changes of one shared MotionState. A successful start may
// store a record of the pointer and island geometry; each tracking call then measures the whole
// displacement from that record, so steps don't accumulate error, and moves or resizes the island.
// Once the button is up, the same call applies the last step and then settles the outcome: click,
// docking or pull-back. Cancelling writes the recorded state back instead. Pointer pixels are
// divided by a monitor's scale before they meet the island's DIP geometry.
constexpr std::array<std::string_view, 8> kResizeKinds = {"n", "s", "e", "w", "ne", "nw", "se", "sw"};

bool is_resize_kind(std::string_view kind) {
  for (auto k : kResizeKinds) {
    if (k == kind) return true;
  }
  return false;
}

// The far edges are excluded so that adjoining monitors don't both claim their shared border: with
// a monitor 1920 wide at x 0, x = 1920 belongs to the neighbour.
bool contains_half_open(const Rect& r, Point p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Far edges count here, so a pointer exactly on the right border has distance 0 and can still
// snap.
bool contains_inclusive(const Rect& r, Point p) {
  return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

// Making position and target equal leaves the springs nothing to cover, so the island follows the
// pointer without lag.
void pin(SpringChannel& c, double value) { c = {value, 0.0, value}; }

// The first entry whose rectangle holds the cursor in that entry's own DIP space.
std::optional<std::size_t> monitor_under(const MotionState& state, platform::PixelPoint cursor) {
  for (std::size_t i = 0; i < state.monitors.size(); ++i) {
    const auto& e = state.monitors[i];
    if (contains_half_open(e.monitor_rect, {cursor.x / e.scale, cursor.y / e.scale})) return i;
  }
  return std::nullopt;
}

// 24 DIP picks an edge (left, right, top in that order); a picked edge holds up to 40 DIP.
std::optional<json::Edge> next_snap_edge(std::optional<json::Edge> current, const Rect& m, Point p) {
  // Leaving the monitor's rectangle drops even a held edge.
  if (!contains_inclusive(m, p)) return std::nullopt;
  const double left = p.x - m.x;
  const double right = m.x + m.width - p.x;
  const double top = p.y - m.y;
  if (current) {
    const double held = *current == json::Edge::left ? left : *current == json::Edge::right ? right : top;
    // A pointer 30 DIP from the left keeps an already chosen left edge but wouldn't pick it
    // afresh. Past 40 the code falls through, so another edge can be picked in the same call.
    if (held <= kSnapHoldDistance) return current;
  }
  if (left <= kSnapDistance) return json::Edge::left;
  if (right <= kSnapDistance) return json::Edge::right;
  if (top <= kSnapDistance) return json::Edge::top;
  return std::nullopt;
}

// Returns true when the step ended the gesture (the side slide handles its own release).
bool step_move(MotionState& state, Point p, Point delta, bool left_down) {
  GestureRecord& g = *state.gesture;
  // Distance pulled away from the docked side, positive towards the screen's interior. Pushing
  // outwards is negative and keeps sliding; infinity means a top-docked island can't slide.
  const double away = g.start_edge == json::Edge::top    ? std::numeric_limits<double>::infinity()
                      : g.start_edge == json::Edge::left ? delta.x
                                                         : -delta.x;
  // Sliding ends for good once floating is set, so coming back within 24 DIP doesn't resume it.
  // Reaching another monitor also tears the island off, however short the pull.
  if (!state.floating && g.start_edge != json::Edge::top && away < kSnapDistance &&
      state.current_monitor().name == g.monitor_name) {
    const double height = state.expanded ? state.expanded_height : state.side_length;
    // Clamping starts from the raw displacement each time, so overshoot is forgotten: start y 300,
    // pressed at 320, pointer at 420 gives 400 even after a drag far below the screen.
    state.side_y = clamp_side_y(state.work_rect, g.start_y + delta.y, height, state.expanded);
    pin(state.channel(kY), state.side_y);
    if (!left_down) {
      store_dock_memory(state);
      state.gesture.reset();
    }
    // Also true while the button is held: the caller must then skip release(), which needs a
    // gesture that may just have been reset.
    return true;
  }
  if (!state.floating) {
    state.floating = true;
    // Runs once per tear-off and expands the island; the pins below come afterwards so that the
    // pointer decides x and y.
    transition_motion(state, true, std::nullopt);
  }
  pin(state.channel(kX), g.start_x + delta.x);
  pin(state.channel(kY), g.start_y + delta.y);
  state.snap_edge = next_snap_edge(state.snap_edge, state.monitor_rect, p);
  return false;
}

void step_resize(MotionState& state, Point delta) {
  const GestureRecord& g = *state.gesture;
  const Rect& a = state.work_rect;
  const bool east = g.kind.find('e') != std::string::npos;
  const bool west = g.kind.find('w') != std::string::npos;
  const bool north = g.kind.find('n') != std::string::npos;
  const bool south = g.kind.find('s') != std::string::npos;
  // The lower bound wins: when there is less room than the minimum size, the minimum is used.
  auto limit = [](double v, double lo, double hi) { return std::fmax(std::fmin(v, hi), lo); };
  // Room runs from the edge that stays put to the work area's margin. Dragging east from x 1500 in
  // a 1920-wide area leaves 1920 - 1500 - 16 = 404.
  const double max_width = limit(west ? g.start_x + g.start_width - a.x - kEdgeMargin
                                      : a.x + a.width - g.start_x - kEdgeMargin,
                                 kMinExpandedWidth, kMaxExpandedWidth);
  const double max_height = limit(north ? g.start_y + g.start_height - a.y - kEdgeMargin
                                        : a.y + a.height - g.start_y - kExpandedBottomMargin,
                                  kMinExpandedHeight, kMaxExpandedHeight);
  const double width_change = west ? -delta.x : east ? delta.x : 0.0;
  const double height_change = north ? -delta.y : south ? delta.y : 0.0;
  const double width = std::fmin(max_width, std::fmax(kMinExpandedWidth, g.start_width + width_change));
  const double height = std::fmin(max_height, std::fmax(kMinExpandedHeight, g.start_height + height_change));
  // The opposite edges stay where they were.
  pin(state.channel(kX), west ? g.start_x + (g.start_width - width) : g.start_x);
  // Uses the limited size, so the origin stops when the size does: start y 300, height 480,
  // dragged down 300 from the north gives height 280 and y 500.
  pin(state.channel(kY), north ? g.start_y + (g.start_height - height) : g.start_y);
  pin(state.channel(kWidth), width);
  pin(state.channel(kHeight), height);
  // Kept in step with the channels so the new size outlasts the gesture; a cancel restores the old
  // one.
  state.expanded_width = width;
  state.expanded_height = height;
}

void release(MotionState& state, Point p, bool changed) {
  // The record is taken out first, so the gesture is over on every path below.
  const GestureRecord g = std::move(*state.gesture);
  state.gesture.reset();
  // A resize needs no settling, since its last step pinned position and size.
  if (g.kind != "move") return;
  if (!g.moved) {
    if (!g.start_expanded) transition_motion(state, true, std::nullopt);  // a click
    return;
  }
  if (!changed) return;
  const auto snap = state.snap_edge;
  state.snap_edge.reset();
  if (snap) {
    // Set before the transition that docks the island: released at y 530, side_y is 490.
    state.side_y = p.y - kDockPointerOffset;
    transition_motion(state, false, snap);
    return;
  }
  // Stays floating; the springs pull it back inside the work area.
  clamp_expanded_size(state);
  // Only targets change, leaving positions for the springs to animate: an island at x -50 glides
  // to 16.
  state.channel(kWidth).target = state.expanded_width;
  state.channel(kHeight).target = state.expanded_height;
  state.channel(kX).target = floating_x_in_work_area(state, state.channel(kX).position);
  state.channel(kY).target = floating_y_in_work_area(state, state.channel(kY).position);
}

}  // namespace

tl::expected<void, std::string> start_motion_gesture(MotionState& state, std::string_view kind,
                                                     const platform::Pointer& pointer) {
  const bool move = kind == "move";
  if (!move && !is_resize_kind(kind)) return base::fail(kUnknownGestureText);
  // A resize takes its starting size from the live channels, so it must wait until they rest; a
  // move may begin mid-animation.
  if (state.gesture || (!move && (!state.floating || is_motion_animating(state)))) {
    return base::fail(kGestureUnavailableText);
  }
  const auto cursor = pointer.cursor_position();
  if (!cursor) return base::fail(kCannotReadPointerText);
  // The page's word of a press comes after it: where the system saw the press, the gesture
  // starts there, and a press released meanwhile (a quick drag or click) still counts.
  auto press = pointer.last_left_press();
  // One press starts at most one gesture; a serial already used is treated as no press.
  if (press && press->serial == state.gesture_press) press.reset();
  // Success here leaves state.gesture empty, so callers can't take success as proof that a gesture
  // began.
  if (!pointer.left_button_down() && !(press && press->released_at)) return {};

  const MonitorEntry& entry = state.current_monitor();
  GestureRecord g;
  g.kind = std::string(kind);
  g.monitor_name = entry.name;
  g.monitor_scale = entry.scale;
  g.monitor_rect = entry.monitor_rect;
  g.work_rect = entry.work_rect;
  // With a press at y 10 and the cursor already at 110, the first step covers the full 100 pixels.
  const platform::PixelPoint start = press ? press->at : *cursor;
  g.pointer_start = {start.x / state.scale, start.y / state.scale};
  if (press) {
    g.press = press->serial;
    state.gesture_press = press->serial;
  }
  g.start_x = state.channel(kX).position;
  g.start_y = state.channel(kY).position;
  g.start_width = state.channel(kWidth).position;
  g.start_height = state.channel(kHeight).position;
  g.start_openness = state.channel(kOpenness).position;
  g.start_top = state.channel(kTopWeight).position;
  g.start_left = state.channel(kLeftWeight).position;
  g.start_right = state.channel(kRightWeight).position;
  g.start_expanded_width = state.expanded_width;
  g.start_expanded_height = state.expanded_height;
  g.start_side_y = state.side_y;
  // Holds targets as well as positions, so a cancel also brings back an animation that was under
  // way.
  g.channel_snapshot = state.channels;
  g.start_floating = state.floating;
  g.start_expanded = state.expanded;
  g.start_edge = state.edge;
  state.gesture = std::move(g);
  state.transition_id += 1;
  return {};
}

void track_pointer_gesture(MotionState& state, const platform::Pointer& pointer) {
  if (!state.gesture) return;
  auto cursor = pointer.cursor_position();
  if (!cursor) {
    cancel_motion_gesture(state);
    return;
  }
  bool left_down = pointer.left_button_down();
  // The gesture's own press, once released, ends where the button came up (the pointer may
  // have gone on since, or a new press begun).
  if (state.gesture->press != 0) {
    // While this press is still held, the live reading stands. A different serial means it has
    // ended at an unreported place, so the current cursor serves as the release point.
    if (const auto press = pointer.last_left_press(); press && press->serial == state.gesture->press) {
      if (press->released_at) {
        cursor = *press->released_at;
        left_down = false;
      }
    } else if (press) {
      left_down = false;
    }
  }
  const bool move = state.gesture->kind == "move";
  if (move) {
    const auto under = monitor_under(state, *cursor);
    if (under && *under != state.monitor_index) {
      // Must precede the conversion below, because it changes state.scale: at scale 2, pixel 2000
      // becomes 1000 DIP.
      select_motion_monitor(state, *under, Point{double(cursor->x), double(cursor->y)});
    }
  }
  const Point p{cursor->x / state.scale, cursor->y / state.scale};
  const Point delta{p.x - state.gesture->pointer_start.x, p.y - state.gesture->pointer_start.y};
  // Latches: returning to the start can't turn a drag back into a click. An offset of (4, 3) is 5
  // DIP, still below the threshold of 6.
  if (std::hypot(delta.x, delta.y) >= kDragThreshold) state.gesture->moved = true;
  bool changed = false;
  if (state.gesture->moved) {
    if (move) {
      if (step_move(state, p, delta, left_down)) return;
    } else {
      step_resize(state, delta);
    }
    changed = true;
  }
  // Checked after the step, so a quick drag already released is moved and settled in one call.
  if (left_down) return;
  release(state, p, changed);
}

void cancel_motion_gesture(MotionState& state) {
  if (!state.gesture) return;
  const GestureRecord g = std::move(*state.gesture);
  state.gesture.reset();
  state.channels = g.channel_snapshot;
  state.monitor_rect = g.monitor_rect;
  state.work_rect = g.work_rect;
  state.scale = g.monitor_scale;
  state.side_y = g.start_side_y;
  state.edge = g.start_edge;
  state.expanded_width = g.start_expanded_width;
  state.expanded_height = g.start_expanded_height;
  state.floating = g.start_floating;
  state.expanded = g.start_expanded;
  // The monitor is found again by name, since the list may no longer match the old index; if it is
  // gone, the fallback index is used.
  std::optional<std::size_t> named;
  for (std::size_t i = 0; i < state.monitors.size(); ++i) {
    if (state.monitors[i].name == g.monitor_name) {
      named = i;
      break;
    }
  }
  state.monitor_index = named.value_or(state.fallback_monitor_index);
  state.snap_edge.reset();
  state.presentation.valid = false;
  state.transition_id += 1;
}

void apply_close_feedback(MotionState& state, bool hovered, bool pressed, bool focused) {
  if (!state.expanded || state.hidden) hovered = pressed = focused = false;
  // A press alone doesn't raise the level; it only shrinks the scale below.
  const double level = hovered || focused ? 1.0 : 0.0;
  const bool liquid = state.effective_material == json::MaterialKind::liquid;
  const bool black = state.effective_material == json::MaterialKind::black;

  FeedbackValues to{1.0, level, level, focused};
  std::array<double, 3> duration{};
  if (state.reduced_motion) {
    // Reduced motion keeps the scale at 1.0 and changes it instantly; only the black material
    // fades its levels.
    const double fade = state.animations && black ? 0.08 : 0.0;
    duration = {0.0, fade, fade};
  } else {
    double base = 0.16;
    // Pressed outranks hovered, giving 0.95 rather than 1.1.
    if (pressed) {
      to.scale = 0.95;
      base = 0.08;
    } else if (hovered || focused) {
      to.scale = 1.1;
    }
    if (state.animations) duration = {liquid ? 0.14 : base, black ? base : 0.0, black ? 0.12 : 0.0};
  }

  ControlFeedback& f = state.control_feedback;
  // Repeating the same feedback returns early, so a running animation keeps its elapsed time.
  if (f.to == to && f.duration == duration && f.ease_out_cubic_scale == liquid) return;
  // Starting from the current values avoids a jump when the target changes midway.
  f.from = f.current;
  f.to = to;
  f.duration = duration;
  f.ease_out_cubic_scale = liquid;
  f.elapsed = 0.0;
  step_eased_animation(f, 0.0);
}

}  // namespace quillet::island
