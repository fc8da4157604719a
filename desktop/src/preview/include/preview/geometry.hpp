// The preview window's geometry: the desktop as the page lays its card out on it (monitors in
// the preview's logical units), moving and sizing the window to a rectangle of physical
// pixels, and moving it with the mouse from a press the pointer hook recorded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "framework/app.hpp"
#include "json/record.hpp"
#include "platform/monitors.hpp"

namespace quillet::preview {

inline constexpr std::string_view kNoDisplayText = "显示器不可用";
inline constexpr std::string_view kNotOnUiThreadText = "预览必须在 UI 线程准备";
inline constexpr std::string_view kBadRegionText = "无效的预览区域";
inline constexpr std::string_view kPreviewClosedText = "预览已关闭";

// The system's drag threshold in pixels, horizontal and vertical.
inline constexpr std::array<std::int32_t, 2> kDragThreshold{4, 4};

// [x, y, width, height] of a monitor and of its work area; a float that is not finite is
// written as null.
struct PreviewDisplay {
  std::vector<double> bounds;
  std::vector<double> work;
};

inline auto json_form(json::Tag<PreviewDisplay>) {
  return json::record<PreviewDisplay>("PreviewDisplay", json::member("bounds", &PreviewDisplay::bounds),
                                      json::member("work", &PreviewDisplay::work));
}

struct PreviewPreparation {
  double width = 0;
  double height = 0;
  double dpi = 1;
  std::vector<std::int32_t> origin;
  std::vector<std::int32_t> drag_threshold;
  std::vector<PreviewDisplay> displays;
};

inline auto json_form(json::Tag<PreviewPreparation>) {
  using P = PreviewPreparation;
  return json::record<P>("PreviewPreparation", json::member("width", &P::width), json::member("height", &P::height),
                         json::member("dpi", &P::dpi), json::member("origin", &P::origin),
                         json::member("dragThreshold", &P::drag_threshold), json::member("displays", &P::displays));
}

// Rectangles [x, y, width, height] in physical pixels.
using PixelBox = std::vector<std::int32_t>;

// The monitors in logical units of `scale`, relative to `origin`.
std::vector<PreviewDisplay> scale_points_to_ratios(std::span<const platform::MonitorInfo> monitors,
                                                   platform::PixelPoint origin, double scale);
// The union of the monitors and its displays; "显示器不可用" without monitors.
tl::expected<PreviewPreparation, std::string> describe_desktop(std::span<const platform::MonitorInfo> monitors,
                                                               double scale);

// UI thread; the caller's label is checked first.
tl::expected<PreviewPreparation, std::string> preview_prepare(const framework::AppHandle& app, std::string_view caller);
tl::expected<std::optional<PixelBox>, std::string> preview_region(const framework::AppHandle& app,
                                                                  std::string_view caller, std::uint64_t token,
                                                                  const std::vector<std::int32_t>& bounds);
tl::expected<std::optional<std::uint64_t>, std::string> preview_press(const framework::AppHandle& app,
                                                                      std::string_view caller);
// UI thread: starts the window's move for press `press` once the cursor left the threshold.
tl::expected<std::optional<PixelBox>, std::string> drag_preview_window(const framework::AppHandle& app,
                                                                       std::string_view caller, std::uint64_t token,
                                                                       std::uint64_t press);
// Asynchronous: `drag_preview_window` on the UI thread.
asio::awaitable<tl::expected<std::optional<PixelBox>, std::string>> preview_drag(framework::AppHandle app,
                                                                                 std::string caller,
                                                                                 std::uint64_t token,
                                                                                 std::uint64_t press);

}  // namespace quillet::preview
