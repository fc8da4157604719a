// The transition rules: where each edge and the floating form put the island, and how large
// the expanded island may be on the current work area.
#include "island/targets.hpp"

#include <algorithm>
#include <cmath>

#include "island/monitors.hpp"

namespace quillet::island {

// Turns an edge, the floating flag and the expanded flag into target values for the motion
// channels. transition_motion is the centre: it re-docks a collapsing floating island, settles the
// flags, clamps the expanded size, and only then writes targets, because each step reads what the
// one before left in the shared MotionState. Positions and velocities stay untouched there, so a
// change of target mid-flight continues smoothly. When the bounds cross, the clamp lets the lower
// one win, which keeps the island's top left in sight on a tiny work area.
double clamp_between(double value, double lo, double hi) {
  // fmin and fmax answer the other operand for a NaN one.
  return std::fmax(std::fmin(value, std::fmax(lo, hi)), lo);
}

ExpandedLimits expanded_limits(const Rect& work) {
  // The inner fmax keeps the limit from falling below the minimum, so the later clamp has ordered
  // bounds. A work area 700 high gives 700 - 68 = 632.
  return {std::fmin(kMaxExpandedWidth, std::fmax(kMinExpandedWidth, work.width - 32.0)),
          std::fmin(kMaxExpandedHeight, std::fmax(kMinExpandedHeight, work.height - 68.0))};
}

void clamp_expanded_size(MotionState& state) {
  // The clamped size replaces the stored one, so a size cut down on a small monitor does not grow
  // back on a larger one.
  const auto limits = expanded_limits(state.work_rect);
  state.expanded_width = clamp_between(state.expanded_width, kMinExpandedWidth, limits.max_width);
  state.expanded_height = clamp_between(state.expanded_height, kMinExpandedHeight, limits.max_height);
}

double floating_x_in_work_area(const MotionState& state, double x) {
  const Rect& a = state.work_rect;
  // The expanded width is the right one here because collapsing ends floating.
  return clamp_between(x, a.x + kEdgeMargin, a.x + a.width - state.expanded_width - kEdgeMargin);
}

double floating_y_in_work_area(const MotionState& state, double y) {
  const Rect& a = state.work_rect;
  return clamp_between(y, a.y + kEdgeMargin, a.y + a.height - state.expanded_height - kExpandedBottomMargin);
}

void place_channels(MotionState& state, double x, double y) {
  // Position and target are equal and the velocity is zero, so the channel is at rest at once.
  state.channel(kX) = {x, 0.0, x};
  state.channel(kY) = {y, 0.0, y};
}

double clamp_side_y(const Rect& work, double y, double height, bool expanded) {
  const double inset = expanded ? kExpandedBottomMargin : kEdgeMargin;
  return clamp_between(y, work.y + kEdgeMargin, work.y + work.height - height - inset);
}

void store_dock_memory(MotionState& state) {
  // Monitor, edge and side_y must be final before this call. The side_y kept is the requested one,
  // not the clamped target.
  state.dock_memory = DockMemory{state.current_monitor().name, state.edge, state.side_y};
}

namespace {

// A floating island that collapses goes back to where it was docked, or to the top of the
// fallback monitor when that monitor is gone.
void return_to_dock(MotionState& state) {
  std::optional<std::size_t> remembered;
  if (state.dock_memory) remembered = find_monitor_entry(state.monitors, state.dock_memory->monitor);
  const std::size_t index = remembered.value_or(state.fallback_monitor_index);
  // The monitor is selected first, because the fallback side_y below is measured from
  // state.work_rect.
  if (index != state.monitor_index) select_motion_monitor(state, index, kKeepPhysicalPosition);
  if (remembered) {
    state.edge = state.dock_memory->edge;
    state.side_y = state.dock_memory->side_y;
  } else {
    state.edge = json::Edge::top;
    state.side_y = state.work_rect.y + 160.0;
  }
  // This also overwrites a memory that named a vanished monitor, so the island does not jump back
  // when that monitor returns.
  store_dock_memory(state);
}

void set_weights(MotionState& state, double top, double left, double right) {
  state.channel(kTopWeight).target = top;
  state.channel(kLeftWeight).target = left;
  state.channel(kRightWeight).target = right;
}

}  // namespace

void transition_motion(MotionState& state, bool expanded, std::optional<json::Edge> edge) {
  // This must run while floating is still set and before the size is clamped, since it may change
  // the work area.
  if (!edge && !expanded && state.floating) return_to_dock(state);
  if (edge) {
    state.edge = *edge;
    state.floating = false;
  }
  state.expanded = expanded;
  if (!expanded) state.floating = false;
  clamp_expanded_size(state);
  if (edge) store_dock_memory(state);

  const bool side = state.edge != json::Edge::top;
  double width = state.expanded_width;
  double height = state.expanded_height;
  if (!expanded) {
    if (!side) {
      width = state.compact_width;
      height = state.compact_height;
    } else if (state.link_prompt) {
      width = kLinkPromptWidth;
      height = kLinkPromptHeight;
    } else {
      // On a side the bar stands upright: a 248 x 32 bar with side length 80 becomes 32 x 80.
      width = state.compact_height;
      height = state.side_length;
    }
  }
  state.channel(kWidth).target = width;
  state.channel(kHeight).target = height;
  state.channel(kOpenness).target = expanded ? 1.0 : 0.0;

  const Rect& m = state.monitor_rect;
  if (state.floating) {
    // Floating has no docking point, so the target becomes the present position.
    state.channel(kX).target = state.channel(kX).position;
    state.channel(kY).target = state.channel(kY).position;
    set_weights(state, 0.0, 0.0, 0.0);
  } else if (!side) {
    // The top edge centres on the monitor itself, not on its work area.
    state.channel(kX).target = m.x + (m.width - width) / 2.0;
    state.channel(kY).target = m.y;
    set_weights(state, 1.0, 0.0, 0.0);
  } else {
    const bool left = state.edge == json::Edge::left;
    state.channel(kX).target = left ? m.x : m.x + m.width - width;
    state.channel(kY).target = clamp_side_y(state.work_rect, state.side_y, height, expanded);
    set_weights(state, 0.0, left ? 1.0 : 0.0, left ? 0.0 : 1.0);
  }
  // The id moves on with every call, even when the targets come out the same, so holders of an
  // older id can tell that it is stale.
  state.transition_id += 1;
}

std::string_view edge_name(json::Edge edge) {
  switch (edge) {
    case json::Edge::left:
      return "left";
    case json::Edge::right:
      return "right";
    case json::Edge::top:
      break;
  }
  return "top";
}

WindowMemory build_window_memory(const MotionState& state) {
  WindowMemory memory;
  memory.monitor = state.current_monitor().name;
  memory.edge = std::string(edge_name(state.edge));
  memory.floating = state.floating;
  // Targets rather than positions are saved, so a save during an animation records where the
  // island will rest.
  memory.x = state.channel(kX).target;
  memory.y = state.channel(kY).target;
  memory.width = state.expanded_width;
  memory.height = state.expanded_height;
  memory.side_y = state.side_y;
  memory.dock = state.dock_memory;
  return memory;
}

}  // namespace quillet::island
