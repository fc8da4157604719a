// The settings window's placement on the UI thread: apply with its presentation rollback, the
// undo that yields to a later transition, and the controls' limits and side position.
#include "island/window_configure.hpp"

#include <gtest/gtest.h>

#include "island/motion_action.hpp"
#include "island/targets.hpp"
#include "island/window_change.hpp"
#include "motion_test_support.hpp"

namespace quillet::island {
namespace {

using test_support::MotionFixture;

// Runs configure and rollback through MotionFixture's UI thread and checks which expanded width
// survives. One test lets a toggle come between change and undo, one makes the presentation fail,
// and one builds the controls for hand-made work areas. The size is valid and differs from the
// fixture's own, so a change that was kept can be told from one that was undone.
const WindowChange kSize{window_change::Size{500.0, 400.0}};

TEST(WindowConfigure, RollbackRestoresOnlyWhileNoOtherTransitionHappened) {
  MotionFixture f;
  const auto before = f.state();
  auto outcome = f.on_ui([&] { return run_window_configure(f.app(), kSize); });
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(f.state().expanded_width, 500.0);
  EXPECT_EQ(outcome->snapshot.expanded_width, before.expanded_width);
  f.on_ui([&] { rollback_window_configure(f.app(), *outcome); });
  EXPECT_EQ(f.state().expanded_width, before.expanded_width);

  // The user toggled in between: the island stays where that left it.
  outcome = f.on_ui([&] { return run_window_configure(f.app(), kSize); });
  ASSERT_TRUE(outcome);
  // The toggle starts another transition, so the id stored in the outcome no longer matches and
  // the rollback below must do nothing.
  ASSERT_TRUE(f.on_ui([&] { return handle_motion_gesture(f.app(), *f.window, motion_action::Toggle{}); }));
  f.on_ui([&] { rollback_window_configure(f.app(), *outcome); });
  EXPECT_EQ(f.state().expanded_width, 500.0);
  EXPECT_TRUE(f.state().expanded);
}

TEST(WindowConfigure, FailedPresentationRestoresTheSnapshotAndRefusals) {
  MotionFixture f;
  const auto before = f.state();
  // The change itself is valid, so the record is already altered when the presentation fails.
  f.present_failure = "Cannot set island region";
  auto refused = f.on_ui([&] { return run_window_configure(f.app(), kSize); });
  EXPECT_EQ(refused.error(), "Cannot set island region");
  EXPECT_EQ(f.state().expanded_width, before.expanded_width);
  f.present_failure.reset();

  // An empty gesture is enough, since apply_window_change only asks whether one is set.
  f.on_ui([&] { (**f.motion->lock())->gesture.emplace(); });
  EXPECT_EQ(f.on_ui([&] { return run_window_configure(f.app(), kSize); }).error(), kFinishDragFirstText);
  // The state stays registered but holds no record, which gives the "not ready" texts and not the
  // "unavailable" ones.
  f.motion->clear();
  EXPECT_EQ(f.on_ui([&] { return run_window_configure(f.app(), kSize); }).error(), kMainWindowNotReadyText);
  EXPECT_EQ(read_window_controls(f.app()).error(), kWindowNotReadyText);
  EXPECT_FALSE(snapshot_motion_state(f.app()));
}

TEST(WindowControls, LimitsAndSidePositionFollowTheWorkArea) {
  struct Case {
    Rect work;
    double side_y;
    double max_width;
    double max_height;
    double side_position;
  };
  // In the second row side_y 0 lies above the margin, and the negative percentage is clamped to 0.
  // In the third the span 112 - 80 - 32 is 0 and is raised to 1, so half a DIP past the margin
  // reads as 50. In the fourth 294 is half of the span 588.
  const Case cases[] = {
      {{0, 0, 1000, 700}, 16.0, 640.0, 632.0, 0.0},    // 16 DIP below the top is 0 %
      {{0, 0, 300, 300}, 0.0, 320.0, 280.0, 0.0},
      {{0, 0, 1000, 112}, 16.5, 640.0, 280.0, 50.0},  // height = sideLength + 32: divided by 1
      {{0, 100, 1000, 700}, 100 + 16 + 294, 640.0, 632.0, 50.0},
      {{0, 0, 1000, 700}, 5000.0, 640.0, 632.0, 100.0},
  };
  for (const auto& c : cases) {
    auto state = test_support::make_state();
    state.work_rect = c.work;
    state.side_length = 80.0;
    state.side_y = c.side_y;
    const auto controls = build_window_controls(state);
    EXPECT_EQ(controls.max_width, c.max_width) << c.work.height;
    EXPECT_EQ(controls.max_height, c.max_height) << c.work.height;
    EXPECT_DOUBLE_EQ(controls.side_position, c.side_position) << c.side_y;
    EXPECT_EQ(controls.monitors, std::vector<std::string>{"A"});
  }
}

}  // namespace
}  // namespace quillet::island
