// The full-screen rule, one fact changed per case from a borderless window that covers the
// island's monitor.
#include "island/fullscreen_rule.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quillet::island {
namespace {

// Checks detect_fullscreen_foreground with a table of cases: each takes a fresh covering() window,
// applies its change and states whether the result still counts as full screen. Two calls after
// the loop cover an absent window and an unknown island monitor.
constexpr std::uint32_t kOwnProcess = 10;

// Has to pass every check, or a refusing case could succeed for the wrong reason. The monitor
// starts at x = 1920, so its right edge is 1920 + 2560 = 4480.
DesktopWindowFacts covering() {
  DesktopWindowFacts w;
  w.window = 42;
  w.process = 77;
  w.thread = 78;
  w.visible = true;
  w.class_name = "GameWindow";
  w.style = 0x80000000;  // WS_POPUP
  w.monitor = 1;
  w.monitor_rect = platform::PixelRect{1920, 0, 2560, 1440};
  w.frame = platform::PixelRect{1920, 0, 2560, 1440};
  return w;
}

TEST(FullscreenRule, EachCheckCanRefuse) {
  struct Case {
    std::string name;
    std::function<void(DesktopWindowFacts&)> change;
    bool counts;
  };
  // Edges are compared, not sizes: {1922, 2, 2556, 1436} ends at 4478 and 1438, 2 px inside on
  // each side, while {1923, 0, 2557, 1440} still ends at 4480 and fails on the left edge alone. In
  // the last two cases 0x00C00000 is WS_CAPTION and 0x00800000 is WS_BORDER, one of its two bits,
  // so a partial overlap already refuses.
  const std::vector<Case> cases = {
      {"borderless, covering", [](DesktopWindowFacts&) {}, true},
      {"2 px off every edge", [](DesktopWindowFacts& w) { w.frame = platform::PixelRect{1922, 2, 2556, 1436}; }, true},
      {"2 px outside every edge", [](DesktopWindowFacts& w) { w.frame = platform::PixelRect{1918, -2, 2564, 1444}; }, true},
      {"3 px off the left", [](DesktopWindowFacts& w) { w.frame = platform::PixelRect{1923, 0, 2557, 1440}; }, false},
      {"3 px short at the bottom", [](DesktopWindowFacts& w) { w.frame = platform::PixelRect{1920, 0, 2560, 1437}; }, false},
      {"no window", [](DesktopWindowFacts& w) { w.window = 0; }, false},
      {"no owner thread", [](DesktopWindowFacts& w) { w.thread = 0; }, false},
      {"this program's window", [](DesktopWindowFacts& w) { w.process = kOwnProcess; }, false},
      {"invisible", [](DesktopWindowFacts& w) { w.visible = false; }, false},
      {"minimised", [](DesktopWindowFacts& w) { w.iconic = true; }, false},
      {"maximised", [](DesktopWindowFacts& w) { w.zoomed = true; }, false},
      {"task bar", [](DesktopWindowFacts& w) { w.class_name = "Shell_TrayWnd"; }, false},
      {"second task bar", [](DesktopWindowFacts& w) { w.class_name = "Shell_SecondaryTrayWnd"; }, false},
      {"desktop", [](DesktopWindowFacts& w) { w.class_name = "Progman"; }, false},
      {"desktop worker", [](DesktopWindowFacts& w) { w.class_name = "WorkerW"; }, false},
      {"class names compare case-sensitively", [](DesktopWindowFacts& w) { w.class_name = "progman"; }, true},
      {"cloaked", [](DesktopWindowFacts& w) { w.cloaked = true; }, false},
      {"another monitor", [](DesktopWindowFacts& w) { w.monitor = 2; }, false},
      {"monitor unknown", [](DesktopWindowFacts& w) { w.monitor_rect.reset(); }, false},
      {"rectangle unknown", [](DesktopWindowFacts& w) { w.frame.reset(); }, false},
      {"captioned", [](DesktopWindowFacts& w) { w.style |= 0x00C00000; }, false},
      {"a border without a title still counts as caption", [](DesktopWindowFacts& w) { w.style |= 0x00800000; }, false},
  };
  for (const auto& c : cases) {
    DesktopWindowFacts w = covering();
    c.change(w);
    // The island's monitor is 1, the same as in covering(), so only the "another monitor" case
    // differs.
    const auto match = detect_fullscreen_foreground(w, kOwnProcess, 1);
    EXPECT_EQ(match.has_value(), c.counts) << c.name;
    if (match) {
      // No case that counts changes the process or thread, so 77 and 78 must come through as set
      // in covering().
      EXPECT_EQ(*match, (FullscreenMatch{w.window, 77, 78})) << c.name;
    }
  }
  EXPECT_FALSE(detect_fullscreen_foreground(std::nullopt, kOwnProcess, 1));
  EXPECT_FALSE(detect_fullscreen_foreground(covering(), kOwnProcess, std::nullopt));
}

}  // namespace
}  // namespace quillet::island
