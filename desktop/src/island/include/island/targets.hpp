// Target geometry: the expanded size rules, the work-area margins, `transition_motion` with
// its target table, the dock memory and the window memory built from the record.
#pragma once

#include <optional>

#include "island/motion_state.hpp"
#include "records/settings.hpp"

namespace quillet::island {

inline constexpr double kMinExpandedWidth = 320.0;
inline constexpr double kMaxExpandedWidth = 640.0;
inline constexpr double kMinExpandedHeight = 280.0;
inline constexpr double kMaxExpandedHeight = 720.0;
inline constexpr double kEdgeMargin = 16.0;          // sides and top of the work area
inline constexpr double kExpandedBottomMargin = 52.0;
inline constexpr double kLinkPromptWidth = 300.0;
inline constexpr double kLinkPromptHeight = 80.0;

// min(value, max(lo, hi)), then max with lo: the upper bound is raised to the lower one first,
// and a NaN value or bound gives way to the other operand, so no input is undefined.
double clamp_between(double value, double lo, double hi);

struct ExpandedLimits {
  double max_width = kMaxExpandedWidth;
  double max_height = kMaxExpandedHeight;
};
// min(640, max(320, A.width - 32)) x min(720, max(280, A.height - 68)).
ExpandedLimits expanded_limits(const Rect& work);
// Clamps expandedWidth and expandedHeight into [320, maxWidth] x [280, maxHeight].
void clamp_expanded_size(MotionState& state);

// A floating island's position kept inside the work area: 16 DIP from the sides and top,
// 52 from the bottom, for the expanded size.
double floating_x_in_work_area(const MotionState& state, double x);
double floating_y_in_work_area(const MotionState& state, double y);
// Pins channels x and y at a position (position := target := value, velocity 0).
void place_channels(MotionState& state, double x, double y);

// A side-docked top: clamp(y, A.y + 16, max(A.y + 16, A.y + A.height - height - inset)),
// inset 52 expanded and 16 collapsed.
double clamp_side_y(const Rect& work, double y, double height, bool expanded);

// Sets flags, dock memory and spring targets for expanded or collapsed at `edge` (none: keep
// the current edge; a floating island that collapses returns to its dock memory). Positions
// and velocities stay: the springs carry the island. transitionId += 1.
void transition_motion(MotionState& state, bool expanded, std::optional<json::Edge> edge);

// dock memory := {name of the current entry, sideY, edge}.
void store_dock_memory(MotionState& state);

std::string_view edge_name(json::Edge edge);
WindowMemory build_window_memory(const MotionState& state);

}  // namespace quillet::island
