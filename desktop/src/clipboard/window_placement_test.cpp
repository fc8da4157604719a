// The clipboard window's placement beside its anchor and the detail panel's three layouts.
#include <gtest/gtest.h>

#include <vector>

#include "clipboard/window_placement.hpp"

namespace quillet::clipboard_history::window {
namespace {

// Checks the pure rectangle functions with made-up monitors, so no real window or display is
// needed. Tables of named cases cover scaling, clamping at the edges and the panel's three
// layouts, and a separate test covers the choice of monitor.
platform::MonitorInfo monitor(platform::PixelRect bounds, platform::PixelRect work, double scale) {
  return {"", bounds, work, scale};
}

// The work area is 40 pixels shorter than the bounds, so a result clamped to the wrong one of the
// two shows up as a different y.
const auto kWide = monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0);

TEST(ClipboardPlacement, BesideTheAnchorInsideTheWorkArea) {
  struct Case {
    const char* what;
    platform::MonitorInfo monitor;
    platform::PixelPoint anchor;
    WindowRect expected;
  };
  // Near the bottom, 1030 + 12 = 1042 is pulled up to 1040 - 440 = 600. In the small area the
  // window shrinks to 300 by 400, which leaves 0, 0 as its only position.
  const Case cases[] = {
      {"scaled", monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5), {100, 200}, {118, 218, 558, 660}},
      {"near the right edge", kWide, {1910, 100}, {1548, 112, 372, 440}},
      {"near the bottom", kWide, {50, 1030}, {62, 600, 372, 440}},
      {"small work area", monitor({0, 0, 300, 400}, {0, 0, 300, 400}, 1.0), {250, 350}, {0, 0, 300, 400}},
      {"work area not at the origin", monitor({-1920, 0, 1920, 1080}, {-1880, 0, 1880, 1080}, 1.0), {-1900, 5},
       {-1880, 17, 372, 440}},
  };
  for (const auto& c : cases) EXPECT_EQ(clipboard_window_rect(c.monitor, c.anchor), c.expected) << c.what;
}

TEST(ClipboardPlacement, TheAnchorsMonitorElseTheFirst) {
  const auto right = monitor({1920, 0, 1280, 1024}, {1920, 0, 1280, 984}, 1.0);
  const std::vector<platform::MonitorInfo> both = {kWide, right};
  EXPECT_EQ(anchor_monitor(both, {2000, 10}).value(), right);
  // This point lies below the work area, which ends at 1040, but inside the bounds.
  EXPECT_EQ(anchor_monitor(both, {1919, 1079}).value(), kWide);
  // x = 1920 is just past the first monitor's exclusive edge, so the second one owns it.
  EXPECT_EQ(anchor_monitor(both, {1920, 1000}).value(), right);
  EXPECT_EQ(anchor_monitor(both, {1930, 2000}).value(), kWide);  // between monitors
  EXPECT_EQ(anchor_monitor({}, {0, 0}).error(), kNoMonitorText);
}

TEST(ClipboardLayout, RightLeftOrOverTheList) {
  struct Case {
    const char* what;
    platform::MonitorInfo monitor;
    platform::PixelPoint position;
    bool detail_left;
    bool expanded;
    LayoutRect expected;
  };
  // 500 pixels hold the 372 list but not the 660 needed with the panel, whichever side it is on.
  const auto narrow = monitor({0, 0, 500, 1080}, {0, 0, 500, 1040}, 1.0);
  // At 1.25 the list is 465 wide and the panel 360, together 825, and the height is 550.
  const auto scaled = monitor({0, 0, 3000, 1600}, {0, 0, 3000, 1560}, 1.25);
  // The closing and reopening cases start from the window's corner at 1260, where the panel is on
  // the left. Both find the list at 1260 + 288 = 1548, so toggling the panel does not make the
  // list drift.
  const Case cases[] = {
      {"room on the right", kWide, {100, 100}, false, true, {DetailSide::right, {100, 100, 660, 440}}},
      {"scaled panel", scaled, {100, 100}, false, true, {DetailSide::right, {100, 100, 825, 550}}},
      {"room on the left only", kWide, {1548, 100}, false, true, {DetailSide::left, {1260, 100, 660, 440}}},
      {"room on neither side", narrow, {0, 100}, false, true, {DetailSide::overlay, {0, 100, 372, 440}}},
      {"closing after a left move", kWide, {1260, 100}, true, false, {DetailSide::right, {1548, 100, 372, 440}}},
      {"reopening after a left move", kWide, {1260, 100}, true, true, {DetailSide::left, {1260, 100, 660, 440}}},
      {"pushed back inside", kWide, {1800, 900}, false, false, {DetailSide::right, {1548, 600, 372, 440}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clipboard_layout_rect(c.monitor, c.position, c.detail_left, c.expanded), c.expected) << c.what;
}

}  // namespace
}  // namespace quillet::clipboard_history::window
