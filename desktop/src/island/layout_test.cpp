// The island prototype's layout on a running application: shapes, placement, errors, the
// stored generations, the emitted layout and the refresh after a scale change.
#include "island/layout.hpp"

#include <gtest/gtest.h>

#include "island/island.hpp"
#include "island_shape/native_shadow.hpp"
#include "app_fixture.hpp"
#include "test_fixtures.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/testing/native_window_model.hpp"

namespace quillet::island {
namespace {

using json::Edge;
using test_support::monitor;
using test_support::primary;

// Checks the prototype layout from the bare geometry up to the stored and emitted result. The
// fixture sets up three monitors before the application starts, and its compute helper runs the
// layout on the UI thread against the main window. The tests then compare the returned layout with
// the window's state, the native window, the stored copy and the events. Generations serve as a
// counter throughout: they show whether a call stored a layout or left the old one in place.
class IslandLayoutTest : public test_support::IslandApp {
 protected:
  void SetUp() override {
    // Each monitor serves a case: the first is plain 100 %, the second has no name and a
    // fractional scale, and the third is too small for the expanded shapes.
    platform::monitor_model().set_monitors({primary(), monitor("", {1920, 0, 3840, 2160}, {1920, 0, 3840, 2120}, 1.375),
                                              monitor("S", {0, 1080, 400, 400}, {0, 1080, 400, 400})});
    start({true, false});
  }
  // The application ends before its monitors change. The model is shared between tests, so it is
  // set back to the single primary monitor.
  void TearDown() override {
    IslandApp::TearDown();
    platform::monitor_model().set_monitors({primary()});
  }

  tl::expected<IslandLayout, std::string> compute(Edge edge, bool expanded, std::optional<std::uint64_t> index = {}) {
    return on_ui([&] { return compute_island_layout(handle(), *main_, edge, expanded, index); });
  }
  std::vector<std::string> emitted() { return take_events(); }
};

TEST_F(IslandLayoutTest, PrototypeShapesArePlacedOnTheirMonitorEdge) {
  EXPECT_EQ(read_island_layout(handle()).error(), kStartPrototypeText);

  // Start: top, collapsed, on the window's own monitor.
  const auto start = compute(Edge::top, false);
  ASSERT_TRUE(start) << start.error();
  // The body of 248 by 32 plus 16 on each side and 16 below.
  EXPECT_EQ(start->geometry.width, 280);
  EXPECT_EQ(start->geometry.height, 48);
  EXPECT_EQ(start->x, (1920 - 280) / 2);
  EXPECT_EQ(start->y, 0);
  EXPECT_EQ(start->generation, 1u);
  EXPECT_EQ(start->monitor, 0u);
  EXPECT_EQ(start->monitors, (std::vector<std::string>{"A · 100%", "Display · 138%", "S · 100%"}));
  EXPECT_EQ(start->geometry.contours.size(), 1u);
  EXPECT_FALSE(start->geometry.pager.has_value());
  EXPECT_EQ(main_->state()->inner_size, (framework::Size{280, 48}));

  // The region and the shadow are on the native window.
  const auto native = native_window_handle(*main_);
  ASSERT_TRUE(native);
  EXPECT_EQ(static_cast<std::uint64_t>(start->hwnd), native->value);
  EXPECT_TRUE(platform::window_model().record(*native)->region.has_value());
  EXPECT_TRUE(on_ui([] { return island_shape::passive_shadow_handle(); }).has_value());

  // Left, expanded, at 100 % on 1920 x 1080: 456 x 548 at the left edge, vertically centred.
  const auto left = compute(Edge::left, true, 0);
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(left->geometry.width, 456);
  EXPECT_EQ(left->geometry.height, 548);
  EXPECT_EQ(left->x, 0);
  // The height is 16 + 480 + 52 = 548, and (1080 - 548) / 2 = 266.
  EXPECT_EQ(left->y, 266);
  EXPECT_EQ(left->generation, 2u);
  ASSERT_EQ(left->geometry.contours.size(), 3u);
  EXPECT_EQ(left->geometry.pager->x, (440 - 164) / 2.0);
  EXPECT_EQ(left->geometry.control_opacity, 1);

  // Right, collapsed, on the 137.5 % monitor: round(48 × 1.375) = 66 wide at its right edge.
  const auto right = compute(Edge::right, false, 1);
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(right->x, 1920 + 3840 - 66);
  // The scaled height is 112 × 1.375 = 154, which leaves 1003 pixels above.
  EXPECT_EQ(right->y, (2160 - 154) / 2);
  EXPECT_EQ(right->scale, 1.375);
  EXPECT_EQ(right->generation, 3u);

  EXPECT_EQ(read_island_layout(handle())->generation, 3u);
  const auto events = emitted();
  // One event for each of the three computed layouts; reading the stored one emits nothing.
  ASSERT_EQ(events.size(), 3u);
  std::string expected;
  write_island_layout(expected, *right);
  EXPECT_EQ(events.back(), "island-layout " + expected);
  EXPECT_EQ(expected.find("\"motion\""), std::string::npos);
}

TEST_F(IslandLayoutTest, RefusalsLeaveTheStoredLayout) {
  ASSERT_TRUE(compute(Edge::top, false));
  EXPECT_EQ(compute(Edge::top, false, 5).error(), kMonitorUnavailableText);
  // A 400 x 400 display: the expanded shapes do not fit, the collapsed ones do.
  EXPECT_EQ(compute(Edge::top, true, 2).error(), kDisplayTooSmallText);
  // This shape is 456 by 548, over 400 both ways. Collapsed it is 48 by 112, which is why the
  // later call on the same display succeeds.
  EXPECT_EQ(compute(Edge::left, true, 2).error(), kDisplayTooSmallText);
  // Three refusals later the first layout is still the stored one.
  EXPECT_EQ(read_island_layout(handle())->generation, 1u);
  EXPECT_TRUE(compute(Edge::left, false, 2));
  platform::monitor_model().fail_listing("monitors unavailable");
  EXPECT_EQ(compute(Edge::top, false).error(), "monitors unavailable");
  // Cleared here because the shared model would otherwise carry the failure into later tests.
  platform::monitor_model().fail_listing(std::nullopt);
}

TEST_F(IslandLayoutTest, ScaleChangeRecomputesWithoutTakingTheLockTwice) {
  ASSERT_TRUE(compute(Edge::left, true, 0));
  // The refresh is left to the UI thread; the empty call after it gives that work time to finish
  // before the layout is read.
  schedule_island_refresh(handle(), *main_);
  (void)handle().ui_thread().call([] {});
  const auto layout = read_island_layout(handle());
  ASSERT_TRUE(layout);
  // Exactly one recomputation. Edge and expansion come from the stored layout, as the refresh is
  // given neither.
  EXPECT_EQ(layout->generation, 2u);
  EXPECT_EQ(layout->geometry.edge, Edge::left);
  EXPECT_TRUE(layout->geometry.expanded);
}

TEST_F(IslandLayoutTest, OpeningTheMainWindowLaysThePrototypeOut) {
  // No layout is asked for here: opening the window must itself produce the first one, collapsed
  // at the top.
  ASSERT_TRUE(init_motion(handle(), *main_, {}));
  const auto layout = read_island_layout(handle());
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(layout->geometry.edge, Edge::top);
  EXPECT_FALSE(layout->geometry.expanded);
  EXPECT_EQ(layout->x, (1920 - 280) / 2);
  EXPECT_EQ(layout->generation, 1u);
}

TEST(PrototypeGeometry, SixShapes) {
  struct Case {
    Edge edge;
    bool expanded;
    GeometryRect body;
    double width, height;
  };
  // Bodies on the left start at x = 0, against the screen edge; on the right they start at 16, so
  // the free margin faces the screen's middle.
  const Case cases[] = {
      {Edge::top, false, {16, 0, 248, 32}, 280, 48},     {Edge::top, true, {16, 0, 440, 480}, 472, 532},
      {Edge::left, false, {0, 16, 32, 80}, 48, 112},     {Edge::left, true, {0, 16, 440, 480}, 456, 548},
      {Edge::right, false, {16, 16, 32, 80}, 48, 112},   {Edge::right, true, {16, 16, 440, 480}, 456, 548},
  };
  for (const auto& c : cases) {
    const auto g = prototype_geometry(c.edge, c.expanded);
    EXPECT_EQ(g.body.x, c.body.x);
    EXPECT_EQ(g.body.y, c.body.y);
    EXPECT_EQ(g.body.width, c.body.width);
    EXPECT_EQ(g.body.height, c.body.height);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    EXPECT_EQ(g.contours.size(), c.expanded ? 3u : 1u);
  }
  // The docked top: flared shoulders from (16, 0), square at the screen edge, mirrored.
  const auto top = prototype_geometry(Edge::top, false);
  const auto& outline = top.contours[0];
  EXPECT_EQ(outline.front().x, 16);
  EXPECT_EQ(outline.front().y, 0);
  // The last point mirrors the first: 2 × 16 + 248 - 16 = 264.
  EXPECT_DOUBLE_EQ(outline.back().x, 16 + 248);
  EXPECT_DOUBLE_EQ(outline.back().y, 0);
  // The left half and its mirror together, so a change in how finely the curves are sampled shows
  // up here.
  EXPECT_EQ(outline.size(), 100u);
}

}  // namespace
}  // namespace quillet::island
