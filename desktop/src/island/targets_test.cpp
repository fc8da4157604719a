// The target table of transitions, the size rules, side clamps, re-docking and the clamp helper.
#include "island/targets.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "test_fixtures.hpp"

namespace quillet::island {
namespace {

using json::Edge;
using test_support::make_state;
using test_support::monitor;
using test_support::primary;

// Checks the transition rules on plain motion records, with no window or pump involved. Each test
// builds a record with make_state, changes the few fields that matter, calls transition_motion or
// a size helper, and compares targets, flags and dock memory. The comparisons are exact, which
// works because the chosen sizes give whole-number results. Targets gathers the channel targets in
// one value, so that a table row can state a whole outcome.
struct Targets {
  double x, y, width, height, openness, top, left, right;
};

Targets targets_of(const MotionState& s) {
  auto t = [&](Channel c) { return s.channels[c].target; };
  return {t(kX), t(kY), t(kWidth), t(kHeight), t(kOpenness), t(kTopWeight), t(kLeftWeight), t(kRightWeight)};
}

TEST(Transition, TargetTableForEveryEdgeAndFloating) {
  // Monitor 1920 x 1080, work area 1920 x 1040; expanded 440 x 480; sideY 300.
  struct Case {
    const char* name;
    bool expanded;
    Edge edge;
    bool link_prompt;
    Targets want;
  };
  // The x values follow from the widths: (1920 - 440) / 2 = 740 and (1920 - 248) / 2 = 836 at the
  // top, 1920 - 440 = 1480, 1920 - 32 = 1888 and 1920 - 300 = 1620 on the right. The link prompt
  // changes the size on the sides only.
  const Case cases[] = {
      {"expanded top", true, Edge::top, false, {740, 0, 440, 480, 1, 1, 0, 0}},
      {"collapsed top", false, Edge::top, false, {836, 0, 248, 32, 0, 1, 0, 0}},
      {"collapsed top, prompt", false, Edge::top, true, {836, 0, 248, 32, 0, 1, 0, 0}},
      {"expanded left", true, Edge::left, false, {0, 300, 440, 480, 1, 0, 1, 0}},
      {"collapsed left", false, Edge::left, false, {0, 300, 32, 80, 0, 0, 1, 0}},
      {"collapsed left, prompt", false, Edge::left, true, {0, 300, 300, 80, 0, 0, 1, 0}},
      {"expanded right", true, Edge::right, false, {1480, 300, 440, 480, 1, 0, 0, 1}},
      {"collapsed right", false, Edge::right, false, {1888, 300, 32, 80, 0, 0, 0, 1}},
      {"collapsed right, prompt", false, Edge::right, true, {1620, 300, 300, 80, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    auto s = make_state();
    // 300 lies inside the side clamp for both sizes, so it reaches the y target unchanged.
    s.side_y = 300;
    s.link_prompt = c.link_prompt;
    const auto before = s.transition_id;
    transition_motion(s, c.expanded, c.edge);
    const auto t = targets_of(s);
    EXPECT_EQ(t.x, c.want.x) << c.name;
    EXPECT_EQ(t.y, c.want.y) << c.name;
    EXPECT_EQ(t.width, c.want.width) << c.name;
    EXPECT_EQ(t.height, c.want.height) << c.name;
    EXPECT_EQ(t.openness, c.want.openness) << c.name;
    EXPECT_EQ((std::array{t.top, t.left, t.right}), (std::array{c.want.top, c.want.left, c.want.right})) << c.name;
    EXPECT_EQ(s.transition_id, before + 1) << c.name;
    // The memory holds the edge asked for and side_y even for the top edge, where side_y does not
    // affect the target.
    EXPECT_EQ(s.dock_memory, (DockMemory{"A", c.edge, 300})) << c.name;
  }

  // Floating keeps the current position; positions and velocities are never touched.
  auto s = make_state();
  s.floating = true;
  s.expanded = true;
  // The old targets 1 and 2 differ from the positions, so the check below proves that the targets
  // were replaced by 500 and 200.
  s.channels[kX] = {500, 7, 1};
  s.channels[kY] = {200, -3, 2};
  transition_motion(s, true, std::nullopt);
  const auto t = targets_of(s);
  EXPECT_EQ((std::array{t.x, t.y, t.width, t.height, t.openness, t.top, t.left, t.right}),
            (std::array<double, 8>{500, 200, 440, 480, 1, 0, 0, 0}));
  EXPECT_EQ(s.channels[kX].velocity, 7);
  EXPECT_TRUE(s.floating);
}

TEST(Transition, SideYStaysInsideTheWorkArea) {
  struct Case {
    double side_y;
    bool expanded;
    double want;
  };
  // Work area y 0..1040: expanded 480 with inset 52, collapsed 80 with inset 16.
  for (const Case c : {Case{-50, true, 16}, Case{900, true, 508}, Case{900, false, 900}, Case{1100, false, 944},
                       Case{std::numeric_limits<double>::quiet_NaN(), false, 944}}) {
    auto s = make_state();
    s.side_y = c.side_y;
    transition_motion(s, c.expanded, Edge::left);
    EXPECT_EQ(s.channels[kY].target, c.want) << c.side_y;
  }
  // A short work area: the side length exceeds it, the top still stays 16 below its top.
  auto s = make_state();
  // The bounds cross here: the lower is 100 + 16 = 116 and the upper 100 + 60 - 80 - 16 = 64, so
  // the lower wins.
  s.work_rect = {0, 100, 800, 60};
  s.side_y = 500;
  transition_motion(s, false, Edge::right);
  EXPECT_EQ(s.channels[kY].target, 116);
}

TEST(Transition, ExpandedSizeFollowsTheWorkArea) {
  auto s = make_state({monitor("W", {0, 0, 1000, 740}, {0, 0, 1000, 700})});
  // 1000 - 32 = 968 exceeds the greatest width and is capped at 640, while 700 - 68 = 632 stays as
  // the height limit.
  EXPECT_EQ(expanded_limits(s.work_rect).max_width, 640);
  EXPECT_EQ(expanded_limits(s.work_rect).max_height, 632);
  s.expanded_width = 900;
  s.expanded_height = 900;
  // With no edge given and the island expanded, the call still clamps the stored size before it
  // sets targets.
  transition_motion(s, true, std::nullopt);
  EXPECT_EQ(s.expanded_width, 640);
  EXPECT_EQ(s.expanded_height, 632);
  // A size below the minimum is raised to it.
  s.expanded_width = 100;
  s.expanded_height = std::numeric_limits<double>::quiet_NaN();
  transition_motion(s, true, std::nullopt);
  EXPECT_EQ(s.expanded_width, 320);
  EXPECT_EQ(s.expanded_height, 632);  // NaN takes the bound
}

TEST(Transition, CollapsingAFloatingIslandReturnsToItsDock) {
  const auto a = primary();
  const auto b = monitor("B", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040});
  struct Case {
    const char* name;
    std::optional<DockMemory> memory;
    std::size_t want_monitor;
    Edge want_edge;
    double want_side_y;
  };
  // Both rows without a usable memory end at the top of monitor 0 with side_y 0 + 160.
  const Case cases[] = {
      {"remembered", DockMemory{"B · 100%", Edge::right, 333}, 1, Edge::right, 333},
      {"no memory", std::nullopt, 0, Edge::top, 160},
      {"detached", DockMemory{"Gone", Edge::left, 333}, 0, Edge::top, 160},
  };
  for (const auto& c : cases) {
    auto s = make_state({a, b});
    s.floating = true;
    s.expanded = true;
    s.dock_memory = c.memory;
    transition_motion(s, false, std::nullopt);
    EXPECT_EQ(s.monitor_index, c.want_monitor) << c.name;
    EXPECT_EQ(s.edge, c.want_edge) << c.name;
    EXPECT_EQ(s.side_y, c.want_side_y) << c.name;
    EXPECT_FALSE(s.floating) << c.name;
    // The memory is rewritten in each case, so the detached monitor's name is gone afterwards.
    EXPECT_EQ(s.dock_memory, (DockMemory{s.monitors[c.want_monitor].name, c.want_edge, c.want_side_y})) << c.name;
  }
}

TEST(ClampBetween, NeverUndefined) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v, lo, hi, want;
  };
  // With crossed bounds 10 and 0 the answer is 10, the lower bound. A NaN upper bound collapses
  // the range onto the lower one, so 5 becomes 0, and a NaN lower bound leaves only the upper one
  // in force, so 5 stays.
  for (const Case c : {Case{5, 0, 10, 5}, Case{-1, 0, 10, 0}, Case{11, 0, 10, 10}, Case{5, 10, 0, 10},
                       Case{nan, 0, 10, 10}, Case{5, 0, nan, 0}, Case{5, nan, 10, 5}, Case{inf, 0, 10, 10},
                       Case{-inf, 0, 10, 0}}) {
    EXPECT_EQ(clamp_between(c.v, c.lo, c.hi), c.want) << c.v << " " << c.lo << " " << c.hi;
  }
}

TEST(WindowMemory, BuiltFromTargetsAndFlags) {
  auto s = make_state();
  s.side_y = 222;
  transition_motion(s, true, Edge::right);
  const auto memory = build_window_memory(s);
  EXPECT_EQ(memory.monitor, "A");
  EXPECT_EQ(memory.edge, "right");
  EXPECT_FALSE(memory.floating);
  // No pump has run, so 1480 and 222 can only come from the targets, not from positions on the way
  // there.
  EXPECT_EQ(memory.x, 1480);
  EXPECT_EQ(memory.y, 222);
  EXPECT_EQ(memory.width, 440);
  EXPECT_EQ(memory.height, 480);
  EXPECT_EQ(memory.side_y, 222);
  EXPECT_EQ(memory.dock, (DockMemory{"A", Edge::right, 222}));
}

}  // namespace
}  // namespace quillet::island
