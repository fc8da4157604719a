// Spring integration in closed form (one exponential per step for all channels) and the
// close control's easing; both run on every frame of the pump.
#include "island/spring.hpp"

#include <algorithm>
#include <cmath>

namespace quillet::island {
namespace {

// Both limits must hold: a channel crossing its target at speed is close but not settled.
bool channel_settled(const SpringChannel& c) {
  // Written so that a NaN fails the test.
  return std::abs(c.position - c.target) < kSettlePosition && std::abs(c.velocity) < kSettleVelocity;
}

bool all_settled(const Channels& channels) {
  return std::all_of(channels.begin(), channels.end(), channel_settled);
}

// One axis of a cubic Bézier whose end points are 0 and 1, so the first point's term drops out.
double bezier_axis(double s, double p1, double p2) {
  const double u = 1.0 - s;
  return 3.0 * u * u * s * p1 + 3.0 * u * s * s * p2 + s * s * s;
}

// Returning `to` itself avoids a division by zero and ends exactly on the value.
double ease_channel(double from, double to, double elapsed, double duration, double (*ease)(double)) {
  if (duration == 0.0 || elapsed >= duration) return to;
  return from + (to - from) * ease(elapsed / duration);
}

double scale_bezier(double t) { return cubic_bezier_ease(0.23, 1.0, 0.32, 1.0, t); }
double tint_bezier(double t) { return cubic_bezier_ease(0.25, 0.1, 0.25, 1.0, t); }

}  // namespace

// Velocity is cleared too, or the next step would carry the channel off its target.
void snap_channels(MotionState& state) {
  for (auto& c : state.channels) {
    c.position = c.target;
    c.velocity = 0.0;
  }
}

double ease_out_cubic(double t) {
  const double u = 1.0 - t;
  return 1.0 - u * u * u;
}

// Halves the range of s until x(s) meets t, then returns y(s). This needs x1 and x2 within 0..1,
// so that x never falls as s grows.
double cubic_bezier_ease(double x1, double y1, double x2, double y2, double t) {
  if (!(t > 0.0)) return 0.0;  // also NaN
  if (t >= 1.0) return 1.0;
  double lo = 0.0;
  double hi = 1.0;
  for (int i = 0; i < 16; ++i) {
    const double mid = (lo + hi) / 2.0;
    if (bezier_axis(mid, x1, x2) < t) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return bezier_axis((lo + hi) / 2.0, y1, y2);
}

void step_eased_animation(ControlFeedback& feedback, double dt) {
  feedback.elapsed += dt > 0.0 ? dt : 0.0;
  const double e = feedback.elapsed;
  feedback.current.scale = ease_channel(feedback.from.scale, feedback.to.scale, e, feedback.duration[0],
                                        feedback.ease_out_cubic_scale ? ease_out_cubic : scale_bezier);
  feedback.current.tint = ease_channel(feedback.from.tint, feedback.to.tint, e, feedback.duration[1], tint_bezier);
  feedback.current.cross = ease_channel(feedback.from.cross, feedback.to.cross, e, feedback.duration[2], tint_bezier);
  feedback.current.focus = feedback.to.focus;
}

void integrate_motion_springs(MotionState& state, double dt) {
  // Comes before the early return and takes the unscaled dt, so the control eases even when the
  // springs snap.
  step_eased_animation(state.control_feedback, dt);
  if (state.reduced_motion || !state.animations) {
    snap_channels(state);
    return;
  }
  const double h = dt * state.animation_speed;
  if (h > 0.0 && std::isfinite(h)) {
    const double e = std::exp(-kSpringOmega * h);
    for (auto& c : state.channels) {
      // d and k hold the state before the step; both updates below need those old values.
      const double d = c.position - c.target;
      const double k = kSpringOmega * d + c.velocity;
      c.position = (d + h * k) * e + c.target;
      c.velocity = (c.velocity - kSpringOmega * k * h) * e;
    }
  }
  // Also runs when the step was refused. One unsettled channel keeps all of them from snapping.
  if (all_settled(state.channels)) snap_channels(state);
}

// A held gesture counts as animating even with every spring at rest.
bool is_motion_animating(const MotionState& state) {
  return state.gesture.has_value() || !all_settled(state.channels);
}

}  // namespace quillet::island
