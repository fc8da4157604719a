// Where the search window stands: beside the island's search entry, above it when it fits, in
// the work area of the entry's monitor with a margin, sized for the normal or the details
// layout. The arithmetic is separate from the window queries so that it can be checked alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "platform/monitors.hpp"
#include "records/search_window.hpp"

namespace quillet::search_window {

inline constexpr std::string_view kAppearanceUnavailableText = "外观暂不可用";
inline constexpr std::string_view kIslandNotReadyText = "便笺尚未就绪";
inline constexpr std::string_view kWindowRectText = "无法定位搜索窗口";
inline constexpr std::string_view kBadAnchorText = "无效搜索入口位置";
inline constexpr std::string_view kEntryOriginText = "无法定位搜索入口";
inline constexpr std::string_view kMonitorText = "无法定位搜索屏幕";

// A rectangle by its edges, in physical pixels.
struct Edges {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// The search entry on the screen, in physical pixels, not yet rounded.
struct EntryRect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// Float to 32-bit signed, toward zero, saturating; NaN gives 0.
std::int32_t trunc_i32(double value);

// The entry's screen rectangle from the page's anchor (CSS pixels of the client area at scale
// `scale`, whose origin is `client_origin`); "无效搜索入口位置" for a value that is not finite,
// 1,000,000 or more in size, or an empty entry.
tl::expected<EntryRect, std::string> entry_on_screen(const Anchor& anchor, platform::PixelPoint client_origin,
                                                      double scale);

// Size and place for the layout: beside `entry` when given, else centred under the island's top
// (`from_island`) or where the reference window stands; then kept in `work` with the margin.
Placement place_in_work_area(bool details, bool from_island, const std::optional<EntryRect>& entry,
                             const Edges& reference, const Edges& work, double scale);

// Sizes and moves the search window. The reference is the island window when `from_island`,
// else the search window itself; its scale is the island layout's or the search window's.
tl::expected<void, std::string> place_search_window(const framework::AppHandle& app, const framework::Window& island,
                                                    const framework::Window& search, bool details, bool from_island,
                                                    const std::optional<Anchor>& anchor);

}  // namespace quillet::search_window
