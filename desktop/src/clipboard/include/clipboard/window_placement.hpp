// Where the clipboard window stands: 12 × scale below and right of its anchor (the caret, else
// the pointer), on the anchor's monitor, kept inside that monitor's work area; and how the
// detail panel widens it to the right, to the left or over the list. The arithmetic is apart
// from the window calls so that it can be checked alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/window.hpp"
#include "platform/monitors.hpp"

namespace quillet::clipboard_history::window {

inline constexpr std::string_view kNoMonitorText = "没有可用显示器";
inline constexpr std::string_view kMonitorUnavailableText = "显示器不可用";

// Physical pixels, already rounded.
struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

enum class DetailSide { right, left, overlay };

struct LayoutRect {
  DetailSide side = DetailSide::right;
  WindowRect rect;
  friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

std::string_view side_name(DetailSide side);

// The first monitor containing the anchor, else the first one; "没有可用显示器" for none.
tl::expected<platform::MonitorInfo, std::string> anchor_monitor(std::span<const platform::MonitorInfo> monitors,
                                                                platform::PixelPoint anchor);
WindowRect clipboard_window_rect(const platform::MonitorInfo& monitor, platform::PixelPoint anchor);
// From the window's outer position; `detail_left` says the previous layout moved it left.
LayoutRect clipboard_layout_rect(const platform::MonitorInfo& monitor, platform::PixelPoint position,
                                 bool detail_left, bool expanded);

// Moves, then sizes, the window; the first failing call's text.
tl::expected<void, std::string> apply_window_rect(const framework::Window& window, const WindowRect& rect);
// Lays the window out on the monitor it stands on; "显示器不可用" when it stands on none.
tl::expected<LayoutRect, std::string> layout_clipboard_window(const framework::Window& window, bool detail_left,
                                                              bool expanded);
// On the system's monitors.
tl::expected<void, std::string> place_clipboard_window(const framework::Window& window, platform::PixelPoint anchor);

}  // namespace quillet::clipboard_history::window
