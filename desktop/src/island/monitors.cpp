// Monitor entries, labels and the moves of the motion record between monitors.
#include "island/monitors.hpp"

#include <charconv>
#include <cmath>

#include "island/gestures.hpp"
#include "island/targets.hpp"
#include "base/try.hpp"

namespace quillet::island {
namespace {

// Turns the platform's physical-pixel monitor data into DIP entries and labels, and carries a
// MotionState from one monitor to another. A changed display list goes through relayout_motion and
// a return to a saved record through restore_motion_placement; both look a monitor up by name, let
// select_motion_monitor convert the coordinates, then transition and snap. The selection reads the
// old scale and rectangle from the record before replacing them, so callers must not update those
// fields first.
constexpr std::string_view kLabelSeparator = " · ";

// to_chars writes the shortest form and no terminator, so written.ptr marks the end: 1.25 gives
// "125%", 1.375 gives "137.5%".
std::string scale_percent(double scale) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, scale * 100.0);
  return std::string(buffer, written.ptr) + "%";
}

std::string label(std::string_view name, double scale) {
  return std::string(name.empty() ? "Display" : name) + std::string(kLabelSeparator) + scale_percent(scale);
}

// Scales are used as divisors, so NaN, infinity, zero and negative values become 1.0 here.
double usable_scale(double scale) { return std::isfinite(scale) && scale > 0.0 ? scale : 1.0; }

// The origin is divided as well as the size: at scale 1.5, x -1920 and width 2880 become -1280 and
// 1920.
Rect dip_rect(const platform::PixelRect& r, double scale) {
  return {r.x / scale, r.y / scale, r.width / scale, r.height / scale};
}

void scale_channel(SpringChannel& c, double ratio) {
  c.position *= ratio;
  c.velocity *= ratio;
  c.target *= ratio;
}

}  // namespace

MonitorEntry monitor_entry(const platform::MonitorInfo& monitor) {
  const double scale = usable_scale(monitor.scale);
  std::string name = monitor.name;
  // The made-up name uses the physical origin, so it does not depend on the scale, but it changes
  // when a nameless display is moved.
  if (name.empty()) name = "display-" + std::to_string(monitor.bounds.x) + "-" + std::to_string(monitor.bounds.y);
  return {std::move(name), scale, dip_rect(monitor.bounds, scale), dip_rect(monitor.work_area, scale)};
}

tl::expected<WindowMonitors, std::string> list_window_monitors(const platform::Monitors& model,
                                                               platform::PixelPoint window_origin) {
  auto current = model.monitor_from_point(window_origin);
  if (!current) return tl::unexpected(current.error());
  auto monitors = model.monitors();
  if (!monitors) return tl::unexpected(monitors.error());
  if (monitors->empty()) return base::fail(kNoAttachedDisplayText);
  WindowMonitors out;
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    const auto& monitor = (*monitors)[i];
    // The current monitor is recognised by the top-left corner of its physical bounds. The lookup
    // can succeed without yielding a monitor, hence the test of *current.
    if (*current && out.current == 0 && monitor.bounds.x == (*current)->bounds.x &&
        monitor.bounds.y == (*current)->bounds.y) {
      out.current = i;
    }
    out.entries.push_back(monitor_entry(monitor));
  }
  return out;
}

std::vector<std::string> label_monitors(std::span<const platform::MonitorInfo> monitors) {
  std::vector<std::string> out;
  for (const auto& m : monitors) out.push_back(label(m.name, m.scale));
  return out;
}

std::vector<std::string> label_monitor_entries(std::span<const MonitorEntry> entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(label(e.name, e.scale));
  return out;
}

std::vector<std::string> clone_monitor_names(std::span<const MonitorEntry> entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Accepts a bare name or a whole label, so a remembered "DELL · 125%" still finds "DELL" after its
// scale has changed. The part before the first separator must equal the name completely; "DELL2 ·
// 125%" does not match.
bool monitor_name_matches(std::string_view name, std::string_view remembered) {
  if (remembered == name) return true;
  const auto separator = remembered.find(kLabelSeparator);
  return separator != std::string_view::npos && remembered.substr(0, separator) == name;
}

std::optional<std::size_t> find_monitor_entry(std::span<const MonitorEntry> entries, std::string_view remembered) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (monitor_name_matches(entries[i].name, remembered)) return i;
  }
  return std::nullopt;
}

// An index past the list leaves the record untouched. Without an anchor the island keeps its
// physical place and size; with one, given in physical pixels, it keeps its DIP size and its DIP
// distance to that point.
void select_motion_monitor(MotionState& state, std::size_t index, std::optional<Point> pointer_anchor) {
  if (index >= state.monitors.size()) return;
  const MonitorEntry& entry = state.monitors[index];
  const double old_scale = state.scale;
  const double new_scale = entry.scale;
  if (!pointer_anchor) {
    // Physical length is DIP times scale, so going from scale 1.0 to 1.5 turns 1950 DIP into 1300.
    // Openness is no length and stays out of the loop below.
    const double ratio = old_scale / new_scale;
    for (Channel c : {kX, kY, kWidth, kHeight}) scale_channel(state.channel(c), ratio);
    if (state.gesture) {
      state.gesture->start_x *= ratio;
      state.gesture->start_y *= ratio;
      state.gesture->pointer_start.x *= ratio;
      state.gesture->pointer_start.y *= ratio;
    }
  } else {
    // The shift is the change in the anchor's own DIP position. For x 1950 and scales 1.0 to 1.5
    // it is 1300 - 1950 = -650.
    const Point shift{pointer_anchor->x / new_scale - pointer_anchor->x / old_scale,
                      pointer_anchor->y / new_scale - pointer_anchor->y / old_scale};
    state.channel(kX).position += shift.x;
    state.channel(kX).target += shift.x;
    state.channel(kY).position += shift.y;
    state.channel(kY).target += shift.y;
    if (state.gesture) {
      state.gesture->start_x += shift.x;
      state.gesture->start_y += shift.y;
      state.gesture->pointer_start.x += shift.x;
      state.gesture->pointer_start.y += shift.y;
    }
  }
  // Keeps the distance from the monitor's top edge, which needs the old monitor_rect and so has to
  // run before it is replaced.
  state.side_y = state.side_y - state.monitor_rect.y + entry.monitor_rect.y;
  state.scale = entry.scale;
  state.monitor_rect = entry.monitor_rect;
  state.work_rect = entry.work_rect;
  state.monitor_index = index;
  state.snap_edge.reset();
  state.presentation.valid = false;
}

void relayout_motion(MotionState& state, std::vector<MonitorEntry> entries, std::size_t fallback_index) {
  // Equality includes the order of entries, so a reordered list is laid out again. An empty list
  // keeps the last known monitors.
  if (entries == state.monitors || entries.empty()) return;
  if (fallback_index >= entries.size()) fallback_index = 0;
  cancel_motion_gesture(state);

  // Needs the old and the new list side by side, so it runs before the entries are moved into the
  // record. With the remembered monitor at y 0 before and y 100 after, side_y 500 becomes 600.
  if (state.dock_memory) {
    const auto old_index = find_monitor_entry(state.monitors, state.dock_memory->monitor);
    const auto new_index = find_monitor_entry(entries, state.dock_memory->monitor);
    if (!new_index) {
      state.dock_memory.reset();
    } else if (old_index) {
      state.dock_memory->side_y += entries[*new_index].monitor_rect.y - state.monitors[*old_index].monitor_rect.y;
    }
  }

  // Copies taken before the list and rectangle are replaced. The targets are read, not the
  // positions, so an unfinished animation counts as arrived.
  const std::string old_name = state.current_monitor().name;
  const Rect old_m = state.monitor_rect;
  const double old_x = state.channel(kX).target;
  const double old_y = state.channel(kY).target;

  state.monitors = std::move(entries);
  state.fallback_monitor_index = fallback_index;
  state.labels = label_monitor_entries(state.monitors);
  // The old index may be out of range of the new list until the selection below.
  state.monitor_index = fallback_index;

  std::optional<std::size_t> same;
  for (std::size_t i = 0; i < state.monitors.size(); ++i) {
    if (state.monitors[i].name == old_name) {
      same = i;
      break;
    }
  }
  select_motion_monitor(state, same.value_or(fallback_index), kKeepPhysicalPosition);
  if (!same) state.edge = json::Edge::top;
  clamp_expanded_size(state);

  // Keeps the DIP offset from the monitor's corner, then limits it to the work area. The offset
  // comes from the targets saved before the selection rescaled the channels.
  if (state.floating) {
    const Rect& m = state.monitor_rect;
    place_channels(state, floating_x_in_work_area(state, old_x - old_m.x + m.x),
                   floating_y_in_work_area(state, old_y - old_m.y + m.y));
  }
  transition_motion(state, state.expanded, std::nullopt);
  snap_channels(state);
}

void restore_motion_placement(MotionState& state, const MotionState& saved) {
  if (!state.monitors.empty()) {
    std::optional<std::size_t> named;
    // The saved index belongs to the saved list, which may differ from the present one, so it is
    // resolved to a name first.
    if (saved.monitor_index < saved.monitors.size()) {
      const auto& saved_name = saved.monitors[saved.monitor_index].name;
      for (std::size_t i = 0; i < state.monitors.size(); ++i) {
        if (state.monitors[i].name == saved_name) {
          named = i;
          break;
        }
      }
    }
    // Comes before the fields are copied, because the selection rewrites side_y and the channels
    // and would otherwise alter the saved values.
    select_motion_monitor(state, named.value_or(state.fallback_monitor_index), kKeepPhysicalPosition);
  }
  state.expanded_width = saved.expanded_width;
  state.expanded_height = saved.expanded_height;
  state.side_y = saved.side_y;
  state.edge = saved.edge;
  state.floating = saved.floating;
  state.dock_memory = saved.dock_memory;
  state.revision = saved.revision;
  place_channels(state, saved.channel(kX).target, saved.channel(kY).target);
  transition_motion(state, saved.expanded, std::nullopt);
  snap_channels(state);
}

}  // namespace quillet::island
