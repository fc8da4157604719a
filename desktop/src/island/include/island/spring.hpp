// The motion record's time steps: the critically damped springs with their settle snap, and
// the eased animation of the close control with its easing curves.
#pragma once

#include "island/motion_state.hpp"

namespace quillet::island {

inline constexpr double kSpringOmega = 22.0;  // angular frequency, per second
inline constexpr double kSettlePosition = 0.0001;
inline constexpr double kSettleVelocity = 0.002;

// One frame of `dt` seconds: the control animation with the raw dt, then the springs with
// dt x animationSpeed (skipped unless positive and finite), then the settle snap.
void integrate_motion_springs(MotionState& state, double dt);
// Advances the control animation by `dt` seconds (a negative or NaN dt counts as 0).
void step_eased_animation(ControlFeedback& feedback, double dt);
// True while a gesture is recorded or any channel fails the settle test (NaN fails it).
bool is_motion_animating(const MotionState& state);

// CSS cubic-bezier(x1, y1, x2, y2) at t, solved by a fixed 16-step bisection.
double cubic_bezier_ease(double x1, double y1, double x2, double y2, double t);
double ease_out_cubic(double t);

}  // namespace quillet::island
