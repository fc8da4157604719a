// Pointer gestures of the island: the move gesture (slide along a side, tear-off, snapping to
// an edge with hysteresis, docking or pull-back on release), resizes of a floating island,
// click-to-expand, the full cancel, and the close control's pointer feedback. The page only
// reports a gesture's start; each frame then polls the pointer.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "island/motion_state.hpp"
#include "platform/pointer.hpp"

namespace quillet::island {

inline constexpr std::string_view kUnknownGestureText = "Unknown gesture";
inline constexpr std::string_view kGestureUnavailableText = "Gesture unavailable";
inline constexpr std::string_view kCannotReadPointerText = "Cannot read pointer";

inline constexpr double kDragThreshold = 6.0;     // DIP before a press becomes a drag
inline constexpr double kSnapDistance = 24.0;     // DIP from an edge that chooses it (and tears off a side)
inline constexpr double kSnapHoldDistance = 40.0;  // DIP a chosen snap edge holds
inline constexpr double kDockPointerOffset = 40.0;  // sideY = pointer y - this on docking

// Records a gesture of `kind` at the current pointer. Succeeds without recording when the
// left button is already up (the press ended before the page's message arrived).
tl::expected<void, std::string> start_motion_gesture(MotionState& state, std::string_view kind,
                                                     const platform::Pointer& pointer);
// One pointer step of the recorded gesture, before the springs of the frame are integrated.
// An unreadable cursor cancels the gesture.
void track_pointer_gesture(MotionState& state, const platform::Pointer& pointer);
// Drops the gesture and restores the island as it was at its start (nothing without one).
void cancel_motion_gesture(MotionState& state);

// Close control feedback, counted only while the island is expanded and shown.
void apply_close_feedback(MotionState& state, bool hovered, bool pressed, bool focused);

}  // namespace quillet::island
