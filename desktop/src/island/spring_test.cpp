// The spring steps, the settle snap and the close control's easing.
#include "island/spring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillet::island {
namespace {

// Every channel rests at 0 with its target at 100, far outside the settle limits, so a single step
// cannot end in a snap.
MotionState far_from_target() {
  MotionState state;
  for (auto& c : state.channels) c = {0.0, 0.0, 100.0};
  return state;
}

TEST(Spring, OneStepAtOmega22IsTheClosedForm) {
  auto state = far_from_target();
  integrate_motion_springs(state, 1.0 / 60.0);
  for (const auto& c : state.channels) {
    // With d = -100, v = 0 and h = 1/60, k is -2200 and the decay is exp(-22/60), about 0.693. The
    // position is (-100 - 36.667) * 0.693 + 100, about 5.284.
    EXPECT_NEAR(c.position, 5.284448588, 1e-8);
    EXPECT_NEAR(c.velocity, 559.05276687, 1e-7);
    EXPECT_EQ(c.target, 100.0);
  }
  // animationSpeed scales the step: two 1/60 s steps at speed 1 equal one at speed 2.
  auto twice = far_from_target();
  integrate_motion_springs(twice, 1.0 / 60.0);
  integrate_motion_springs(twice, 1.0 / 60.0);
  auto fast = far_from_target();
  fast.animation_speed = 2.0;
  integrate_motion_springs(fast, 1.0 / 60.0);
  // The closed form is exact for any step length, so splitting a step changes only the rounding.
  // An approximate integrator would fail this tolerance.
  EXPECT_NEAR(fast.channels[kX].position, twice.channels[kX].position, 1e-9);
  EXPECT_NEAR(fast.channels[kX].velocity, twice.channels[kX].velocity, 1e-9);
}

TEST(Spring, ConvergesAndSettlesExactlyOnTheTarget) {
  auto state = far_from_target();
  int frames = 0;
  // The cap of 600 frames ends the loop if the spring does not converge; the check below then
  // fails instead of the test hanging.
  while (is_motion_animating(state) && frames < 600) {
    integrate_motion_springs(state, 1.0 / 60.0);
    ++frames;
  }
  EXPECT_LT(frames, 120);  // critically damped: no long ringing
  // Exact equality is possible only because the settle snap writes the target into the position;
  // the decay by itself would leave a small remainder.
  for (const auto& c : state.channels) EXPECT_EQ(c, (SpringChannel{100.0, 0.0, 100.0}));
}

TEST(Spring, StepsThatAreNotPositiveAndFiniteMoveNothing) {
  struct Case {
    double dt;
    double speed;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The cases cover both factors, since the guard looks at the product of dt and speed. An
  // infinite step is refused because the decay would be 0 and infinity times 0 gives NaN.
  for (const Case c : {Case{0.0, 1.0}, Case{-0.5, 1.0}, Case{nan, 1.0}, Case{inf, 1.0}, Case{0.016, 0.0},
                       Case{0.016, nan}, Case{0.016, -1.0}}) {
    auto state = far_from_target();
    state.animation_speed = c.speed;
    integrate_motion_springs(state, c.dt);
    EXPECT_EQ(state.channels[kX], (SpringChannel{0.0, 0.0, 100.0})) << c.dt << " " << c.speed;
  }
}

TEST(Spring, SettleSnapNeedsEveryChannelClose) {
  MotionState state;
  // Both values lie just inside the settle limits: 0.00009 from the target, at a speed of 0.0019.
  for (auto& c : state.channels) c = {10.00009, 0.0019, 10.0};
  auto one_far = state;
  one_far.channels[kRightWeight] = {0.5, 0.0, 1.0};
  // A step of 0 skips the integration, so any change seen here comes from the snap alone.
  integrate_motion_springs(state, 0.0);
  for (const auto& c : state.channels) EXPECT_EQ(c, (SpringChannel{10.0, 0.0, 10.0}));
  EXPECT_FALSE(is_motion_animating(state));
  integrate_motion_springs(one_far, 0.0);
  EXPECT_EQ(one_far.channels[kX].position, 10.00009);
  EXPECT_TRUE(is_motion_animating(one_far));
}

TEST(Spring, NaNChannelAndGestureCountAsAnimating) {
  MotionState state;
  EXPECT_FALSE(is_motion_animating(state));
  // Comparisons with NaN are false, so such a channel cannot pass as settled.
  state.channels[kY].position = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(is_motion_animating(state));
  MotionState dragging;
  dragging.gesture = GestureRecord{};
  EXPECT_TRUE(is_motion_animating(dragging));
}

TEST(Spring, ReducedMotionOrNoAnimationsSnapsButTheControlStillEases) {
  for (const bool reduced : {true, false}) {
    auto state = far_from_target();
    state.reduced_motion = reduced;
    // Sets animations equal to reduced, so each pass has just one reason to snap: reduced motion
    // in the first, switched-off animations in the second.
    state.animations = !reduced ? false : true;
    state.control_feedback.to.tint = 1.0;
    // A step of 0.1 is half of the tint's 0.2, which leaves the tint between its ends.
    state.control_feedback.duration = {0.0, 0.2, 0.0};
    integrate_motion_springs(state, 0.1);
    EXPECT_EQ(state.channels[kX], (SpringChannel{100.0, 0.0, 100.0}));
    EXPECT_GT(state.control_feedback.current.tint, 0.0);
    EXPECT_LT(state.control_feedback.current.tint, 1.0);
  }
}

TEST(Easing, CurvesMatchTheirReferenceValues) {
  EXPECT_NEAR(cubic_bezier_ease(0.25, 0.1, 0.25, 1.0, 0.5), 0.8024, 1e-3);
  EXPECT_GT(cubic_bezier_ease(0.23, 1.0, 0.32, 1.0, 0.5), 0.9);
  EXPECT_EQ(cubic_bezier_ease(0.25, 0.1, 0.25, 1.0, 0.0), 0.0);
  EXPECT_EQ(cubic_bezier_ease(0.25, 0.1, 0.25, 1.0, -1.0), 0.0);
  EXPECT_EQ(cubic_bezier_ease(0.25, 0.1, 0.25, 1.0, 1.0), 1.0);
  EXPECT_EQ(cubic_bezier_ease(0.25, 0.1, 0.25, 1.0, std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_DOUBLE_EQ(ease_out_cubic(0.5), 0.875);
}

TEST(Easing, ControlAnimationRunsEachChannelOverItsDuration) {
  ControlFeedback f;
  f.from = {1.0, 0.0, 0.0, false};
  f.to = {0.95, 1.0, 1.0, true};
  f.duration = {0.08, 0.16, 0.12};
  f.ease_out_cubic_scale = true;
  step_eased_animation(f, 0.04);
  // Halfway through 0.08 the cubic gives 0.875, so the scale is 1 - 0.05 * 0.875 = 0.95625. The
  // tint, with twice the duration, is only a quarter through.
  EXPECT_DOUBLE_EQ(f.current.scale, 1.0 - 0.05 * ease_out_cubic(0.5));
  EXPECT_NEAR(f.current.tint, cubic_bezier_ease(0.25, 0.1, 0.25, 1.0, 0.25), 1e-12);
  EXPECT_TRUE(f.current.focus);  // the focus flag follows at once
  step_eased_animation(f, -5.0);  // ignored
  EXPECT_DOUBLE_EQ(f.elapsed, 0.04);
  step_eased_animation(f, 0.04);
  // Elapsed time is now 0.08, which equals the scale's duration, so the end value is returned as
  // it is. The tint is only halfway through its 0.16.
  EXPECT_EQ(f.current.scale, 0.95);  // its duration is over
  EXPECT_LT(f.current.tint, 1.0);
  step_eased_animation(f, 1.0);
  EXPECT_EQ(f.current, f.to);
}

}  // namespace
}  // namespace quillet::island
