// The island's monitors: the entry list of a window (DIP rectangles per monitor), labels and
// name matching, and the placement operations that move the record between monitors or
// follow a changed monitor list.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "island/motion_state.hpp"
#include "platform/monitors.hpp"

namespace quillet::island {

inline constexpr std::string_view kNoAttachedDisplayText = "No attached display";

struct WindowMonitors {
  std::vector<MonitorEntry> entries;
  std::size_t current = 0;  // the entry holding the window
};

// The attached monitors in the platform's order as entries (a nameless monitor is named
// "display-X-Y" after its physical origin), and the index of the monitor nearest to the
// window's physical origin (0 when none matches). "No attached display" for an empty list.
tl::expected<WindowMonitors, std::string> list_window_monitors(const platform::Monitors& model,
                                                               platform::PixelPoint window_origin);
// One monitor in DIP: its physical values divided by its scale (a scale that is not a
// positive finite number counts as 1).
MonitorEntry monitor_entry(const platform::MonitorInfo& monitor);

// "<name> · <scale x 100>%", the name "Display" when the platform gives none.
std::vector<std::string> label_monitors(std::span<const platform::MonitorInfo> monitors);
std::vector<std::string> label_monitor_entries(std::span<const MonitorEntry> entries);
std::vector<std::string> clone_monitor_names(std::span<const MonitorEntry> entries);
// True when `remembered` is `name`, or a label whose part before its first " · " is `name`.
bool monitor_name_matches(std::string_view name, std::string_view remembered);
// The first entry `remembered` matches.
std::optional<std::size_t> find_monitor_entry(std::span<const MonitorEntry> entries, std::string_view remembered);

// Anchor of a monitor change: none keeps the physical position (DIP values scale by
// old / new scale); a pointer (physical pixels) stays under the pointer.
inline constexpr std::optional<Point> kKeepPhysicalPosition = std::nullopt;

// Makes entry `index` current; an invalid index changes nothing.
void select_motion_monitor(MotionState& state, std::size_t index, std::optional<Point> pointer_anchor);
// Follows a new monitor list: an identical list changes nothing; otherwise the gesture is
// cancelled, the island stays on its monitor by name (else the fallback, at the top) and is
// placed at once, without animation.
void relayout_motion(MotionState& state, std::vector<MonitorEntry> entries, std::size_t fallback_index);
// Puts back the placement of `saved`, a copy taken before a change that could not be kept.
void restore_motion_placement(MotionState& state, const MotionState& saved);

}  // namespace quillet::island
