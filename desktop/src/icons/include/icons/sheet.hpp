// The sheet image of an animated icon: the visible content common to every frame, centred in
// 128-pixel cells (longer side 112), eight cells a row, encoded as one PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "icons/animation.hpp"

namespace quillet::icons {

inline constexpr std::uint32_t kCellSide = 128;
inline constexpr std::uint32_t kContentSide = 112;
inline constexpr std::uint32_t kMaxColumns = 8;
inline constexpr std::uint8_t kVisibleAlpha = 9;
inline constexpr std::size_t kMaxSheetBytes = 4'194'304;

inline constexpr std::string_view kFullyTransparentText = "素材完全透明，没有可显示的内容";
inline constexpr std::string_view kSheetTooLargeText = "动画素材过大，请缩短动画后重试";

struct SheetImage {
  std::string png;
  std::uint32_t columns = 0;
  std::vector<std::uint32_t> delays;
};

// `frames` is not empty and its images share one size.
tl::expected<SheetImage, std::string> make_icon_sheet(const std::vector<IconFrame>& frames);

}  // namespace quillet::icons
