// The full-screen rule over a window's reported facts.
#include "island/fullscreen_rule.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

namespace quillet::island {
namespace {

// The task bars and the desktop cover the monitor without being a program's full screen.
constexpr std::array<std::string_view, 4> kShellClasses = {"Shell_TrayWnd", "Shell_SecondaryTrayWnd", "Progman",
                                                            "WorkerW"};

bool within_slack(std::int64_t a, std::int64_t b) { return std::llabs(a - b) <= kFullscreenEdgeSlack; }

// Each edge of the frame within the slack of the same edge of the monitor.
bool covers(const platform::PixelRect& f, const platform::PixelRect& m) {
  return within_slack(f.x, m.x) && within_slack(f.y, m.y) && within_slack(std::int64_t{f.x} + f.width, std::int64_t{m.x} + m.width) &&
         within_slack(std::int64_t{f.y} + f.height, std::int64_t{m.y} + m.height);
}

}  // namespace

std::optional<FullscreenMatch> detect_fullscreen_foreground(const std::optional<DesktopWindowFacts>& window,
                                                            std::uint32_t own_process,
                                                            std::optional<std::uint64_t> island_monitor) {
  if (!window || window->window == 0) return std::nullopt;
  const DesktopWindowFacts& w = *window;
  if (w.thread == 0 || w.process == own_process) return std::nullopt;
  if (!w.visible || w.iconic || w.zoomed) return std::nullopt;
  for (const auto shell : kShellClasses) {
    if (w.class_name == shell) return std::nullopt;
  }
  if (w.cloaked) return std::nullopt;
  if (!island_monitor || !w.monitor || *island_monitor != *w.monitor) return std::nullopt;
  if (!w.monitor_rect || !w.frame) return std::nullopt;
  if ((w.style & kCaptionStyle) != 0) return std::nullopt;
  if (!covers(*w.frame, *w.monitor_rect)) return std::nullopt;
  return FullscreenMatch{w.window, w.process, w.thread};
}

}  // namespace quillet::island
