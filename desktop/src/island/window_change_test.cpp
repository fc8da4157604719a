// Size and dock changes from the settings window, their refusals and the side position.
#include "island/window_change.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "island/gestures.hpp"
#include "island/monitors.hpp"
#include "island/spring.hpp"
#include "island/targets.hpp"
#include "test_fixtures.hpp"
#include "platform/testing/pointer_model.hpp"

namespace quillet::island {
namespace {

using json::Edge;
using test_support::make_state;
using test_support::primary;
using test_support::right_hidpi;

// Calls apply_window_change on records from make_state and compares the fields afterwards. Refused
// changes must leave prompt, revision and channels alone; accepted ones must land at once, with
// position and target equal, so that nothing is left to animate. The dock test also feeds the
// stored side_y back through side_position_percent to show that the two formulas agree.
TEST(WindowChange, RefusalsLeaveTheRecordUnchanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    WindowChange change;
    std::string_view text;
  };
  // Each size is wrong in one dimension while the other is valid, so a dropped comparison shows up
  // as one failing case. The NaN rows fail if a check is rewritten as "below minimum or above
  // maximum", since both comparisons are false for NaN.
  const Case cases[] = {
      {window_change::Size{319, 400}, kSizeOutOfRangeText},
      {window_change::Size{641, 400}, kSizeOutOfRangeText},
      {window_change::Size{400, 279}, kSizeOutOfRangeText},
      {window_change::Size{400, 721}, kSizeOutOfRangeText},
      {window_change::Size{nan, 400}, kSizeOutOfRangeText},
      {window_change::Dock{"A", Edge::left, -0.1}, kSidePositionRangeText},
      {window_change::Dock{"A", Edge::left, 100.5}, kSidePositionRangeText},
      {window_change::Dock{"A", Edge::left, nan}, kSidePositionRangeText},
      {window_change::Dock{"A · 100%", Edge::left, 50}, kMonitorDisconnectedText},  // exact names only
      {window_change::Dock{"C", Edge::left, 50}, kMonitorDisconnectedText},
  };
  for (const auto& c : cases) {
    auto s = make_state({primary(), right_hidpi()});
    // Set beforehand, so that clearing the prompt before validation would be noticed.
    s.link_prompt = true;
    const auto before = s;
    const auto applied = apply_window_change(s, c.change);
    ASSERT_FALSE(applied) << c.text;
    EXPECT_EQ(applied.error(), c.text);
    EXPECT_TRUE(s.link_prompt);
    EXPECT_EQ(s.revision, before.revision);
    EXPECT_EQ(s.channels, before.channels);
  }

  auto s = make_state();
  platform::PointerModel pointer;
  pointer.set_left_button(true);
  ASSERT_TRUE(start_motion_gesture(s, "move", pointer));
  EXPECT_EQ(apply_window_change(s, window_change::Size{400, 400}).error(), kFinishDragFirstText);
}

TEST(WindowChange, SizeAppliesAtOnceAndKeepsAFloatingIslandInside) {
  auto s = make_state();
  s.floating = true;
  transition_motion(s, true, std::nullopt);
  place_channels(s, 1800, 900);
  s.link_prompt = true;
  ASSERT_TRUE(apply_window_change(s, window_change::Size{600, 700}));
  EXPECT_FALSE(s.link_prompt);
  EXPECT_EQ(s.revision, 1U);
  EXPECT_EQ(s.expanded_width, 600);
  EXPECT_EQ(s.expanded_height, 700);
  // At x 1800 a width of 600 would end at 2400 on a 1920 wide area, so x is pulled back to 1304.
  // In the same way y drops from 900 to 288.
  EXPECT_EQ(s.channels[kX], (SpringChannel{1920 - 600 - 16, 0, 1920 - 600 - 16}));
  EXPECT_EQ(s.channels[kY], (SpringChannel{1040 - 700 - 52, 0, 1040 - 700 - 52}));
  EXPECT_EQ(s.channels[kWidth], (SpringChannel{600, 0, 600}));
  EXPECT_FALSE(is_motion_animating(s));
}

TEST(WindowChange, DockMovesToTheMonitorEdgeAndSidePosition) {
  auto s = make_state({primary(), right_hidpi()});
  ASSERT_TRUE(apply_window_change(s, window_change::Dock{"B", Edge::right, 100}));
  EXPECT_EQ(s.monitor_index, 1U);
  EXPECT_EQ(s.edge, Edge::right);
  // B's work area in DIP: y 0, height 1040; side length 80.
  EXPECT_EQ(s.side_y, 16 + (1040 - 80 - 32));
  EXPECT_EQ(s.dock_memory, (DockMemory{"B", Edge::right, s.side_y}));
  EXPECT_EQ(s.channels[kX], (SpringChannel{960 + 1920 - 32, 0, 960 + 1920 - 32}));
  EXPECT_FALSE(is_motion_animating(s));
  EXPECT_DOUBLE_EQ(side_position_percent(s), 100);

  ASSERT_TRUE(apply_window_change(s, window_change::Dock{"A", Edge::left, 25}));
  // A quarter of the span of 928 is 232, which with the margin of 16 gives 248.
  EXPECT_EQ(s.side_y, 16 + 0.25 * (1040 - 80 - 32));
  EXPECT_DOUBLE_EQ(side_position_percent(s), 25);
  // Two accepted changes, one revision each.
  EXPECT_EQ(s.revision, 2U);
}

}  // namespace
}  // namespace quillet::island
