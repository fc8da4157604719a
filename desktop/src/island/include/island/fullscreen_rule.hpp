// The full-screen rule: when another program's window counts as covering the island's monitor,
// over the facts the desktop model reports of that window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "island/lifecycle.hpp"
#include "platform/monitors.hpp"

namespace quillet::island {

inline constexpr std::uint32_t kCaptionStyle = 0x00C00000;  // WS_CAPTION
inline constexpr std::int32_t kFullscreenEdgeSlack = 2;      // pixels, each edge

// What the desktop reports of one window; none of a window that does not exist.
struct DesktopWindowFacts {
  WindowId window = 0;
  std::uint32_t process = 0;
  std::uint32_t thread = 0;  // 0: the owner thread is unknown
  bool visible = false;
  bool iconic = false;
  bool zoomed = false;
  bool cloaked = false;
  std::string class_name;
  std::uint32_t style = 0;
  std::optional<std::uint64_t> monitor;       // the monitor nearest to the window
  std::optional<platform::PixelRect> monitor_rect;  // that monitor's whole rectangle
  std::optional<platform::PixelRect> frame;   // extended frame bounds, else the window rectangle
};

// The rule's checks in order; the first that fails answers none. `own_process` is this
// program's id, `island_monitor` the monitor the island is on.
std::optional<FullscreenMatch> detect_fullscreen_foreground(const std::optional<DesktopWindowFacts>& window,
                                                            std::uint32_t own_process,
                                                            std::optional<std::uint64_t> island_monitor);

}  // namespace quillet::island
