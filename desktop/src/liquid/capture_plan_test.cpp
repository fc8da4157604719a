/*
 * Checks the capture plan's arithmetic with fixed rectangles and hand-set times. The first test
 * carries one plan through its life: a tight first area, a wider one on the first move, the same
 * one on the next, and a tight one again after the delay. The others cover clipping, a change of
 * monitor, rounding and the fallbacks for finding a monitor.
 */
#include "liquid/capture_plan.hpp"
#include "platform/testing/monitors_model.hpp"

#include <gtest/gtest.h>

namespace quillet::liquid {
namespace {

using std::chrono::milliseconds;

// Two monitors side by side: the second starts at x 1920, where the first ends, and is less tall.
struct Monitors {
  platform::MonitorModel model;
  Monitors() {
    model.set_monitors({{"a", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                        {"b", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1.0}});
  }
};

TEST(CapturePlan, GrowsWhileMovingAndShrinksAfterTheDelay) {
  Monitors m;
  const base::Clock::SteadyTime t0{};
  CapturePlan plan = first_capture_plan(m.model, {1000, 500, 1100, 540}, t0);
  EXPECT_EQ(plan.area, (Rect{896, 384, 1280, 640}));
  EXPECT_EQ(plan.monitor, (Rect{0, 0, 1920, 1080}));

  // The first area is 384 wide but a move asks for 640, so the area is placed anew: 1010 - 192 =
  // 818 rounds down to 768.
  auto outcome = plan_backdrop_capture(plan, m.model, {1010, 500, 1110, 540}, t0 + milliseconds(10));
  EXPECT_TRUE(outcome.area_changed);
  EXPECT_EQ(plan.area, (Rect{768, 256, 1408, 896}));
  EXPECT_EQ(outcome.deadline, t0 + milliseconds(260));

  outcome = plan_backdrop_capture(plan, m.model, {1020, 500, 1120, 540}, t0 + milliseconds(20));
  EXPECT_FALSE(outcome.area_changed);
  EXPECT_EQ(plan.area, (Rect{768, 256, 1408, 896}));
  EXPECT_EQ(outcome.deadline, t0 + milliseconds(270));

  EXPECT_FALSE(settle_backdrop_capture(plan, t0 + milliseconds(269)));
  EXPECT_TRUE(settle_backdrop_capture(plan, t0 + milliseconds(270)));
  EXPECT_EQ(plan.area, (Rect{896, 384, 1280, 640}));
  // Settling leaves the plan time alone; the last call returns false because the area is tight
  // already.
  EXPECT_EQ(plan.plan_time, t0 + milliseconds(20));
  EXPECT_FALSE(settle_backdrop_capture(plan, t0 + milliseconds(900)));
}

TEST(CapturePlan, ClipsToTheMonitorAndPlansAfreshOnAnother) {
  Monitors m;
  const base::Clock::SteadyTime t0{};
  EXPECT_EQ(tight_capture_rect({1850, 1000, 1920, 1080}, {0, 0, 1920, 1080}), (Rect{1664, 896, 1920, 1080}));
  EXPECT_EQ(tight_capture_rect({0, 0, 10, 10}, {0, 0, 1920, 1080}), (Rect{0, 0, 128, 128}));
  CapturePlan plan = first_capture_plan(m.model, {1000, 500, 1100, 540}, t0);
  // Mostly on the second monitor: its own grid, no old extent kept.
  const auto outcome = plan_backdrop_capture(plan, m.model, {1900, 100, 2400, 200}, t0);
  EXPECT_EQ(plan.monitor, (Rect{1920, 0, 3200, 1024}));
  EXPECT_EQ(plan.area, (Rect{1920, 0, 2944, 640}));
  EXPECT_TRUE(outcome.deadline.has_value());
}

TEST(CapturePlan, ContentAndMonitorRectangles) {
  IslandGeometry g;
  g.contours = {{{0.2, 0.5}, {100.1, 0.5}, {100.1, 40.2}}};
  EXPECT_EQ(content_rect(g, 1.5, 100, -20), (Rect{100, -20, 251, 41}));
  EXPECT_EQ(floor128(-1), -128);
  EXPECT_EQ(floor128(-128), -128);
  EXPECT_EQ(floor128(255), 128);
  Monitors m;
  // This lies 400 pixels from the first monitor along both axes, and farther from the second.
  EXPECT_EQ(monitor_rect(m.model, {-500, -500, -400, -400}), (Rect{0, 0, 1920, 1080}));
  m.model.fail_listing("gone");
  EXPECT_EQ(monitor_rect(m.model, {5, 6, 7, 8}), (Rect{5, 6, 7, 8}));
}

}  // namespace
}  // namespace quillet::liquid
