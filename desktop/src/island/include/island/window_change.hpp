// The settings window's immediate size and dock changes of the island, applied without
// animation, and the side position the settings window shows for the current placement.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "island/motion_state.hpp"
#include "records/island.hpp"

namespace quillet::island {

inline constexpr std::string_view kFinishDragFirstText = "请先结束窗口拖动，再修改位置或尺寸";
inline constexpr std::string_view kSizeOutOfRangeText = "便笺尺寸超出可用范围";
inline constexpr std::string_view kSidePositionRangeText = "侧边位置必须在 0% 至 100% 之间";
inline constexpr std::string_view kMonitorDisconnectedText = "所选屏幕已断开，请重新选择";

// Applies a size or dock change at once (revision += 1). A refused change leaves the record
// untouched.
tl::expected<void, std::string> apply_window_change(MotionState& state, const WindowChange& change);

// The dock rule's inverse: where sideY sits between the top and bottom limits, in percent.
double side_position_percent(const MotionState& state);

}  // namespace quillet::island
