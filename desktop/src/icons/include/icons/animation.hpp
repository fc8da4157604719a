// The frames of an imported animated icon: GIF through giflib (composited here onto the whole
// canvas with each frame's disposal), animated WebP through libwebp's animation decoder, and any
// still picture or SVG drawing as one frame. Every running limit (frames, size, pixels,
// duration) is checked as each frame arrives, and each frame is reduced to the 256-pixel icon
// box at once, so an import never holds more than 120 small frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "image/image.hpp"

namespace quillet::icons {

inline constexpr std::size_t kMaxAnimationBytes = 8'388'608;
inline constexpr std::size_t kMaxFrames = 120;
inline constexpr std::uint32_t kShortestDelay = 20;
inline constexpr std::uint32_t kStillDelay = 100;
inline constexpr std::uint32_t kMaxDuration = 30'000;
inline constexpr std::uint64_t kMaxTotalPixels = 60'000'000;
inline constexpr std::uint64_t kGifDecoderBudget = 67'108'864;

inline constexpr std::string_view kAnimationTooLargeText = "图标素材须在 8 MB 以内";
inline constexpr std::string_view kCanvasOversizedText = "素材须在 400 万像素、单边 4096 像素以内";
inline constexpr std::string_view kTooManyFramesText = "动画最多支持 120 帧，请缩短后重试";
inline constexpr std::string_view kFrameUndecodableText = "动画数据不完整或无法解码";
inline constexpr std::string_view kAnimationTooLongText = "动画过长或分辨率过高，请缩小素材后重试";
inline constexpr std::string_view kFrameSizeChangedText = "动画画布尺寸不一致";
inline constexpr std::string_view kNoFramesText = "动画没有可显示的帧";

struct IconFrame {
  // 8-bit RGBA, at most 256 pixels a side.
  image::Image image;
  // Milliseconds, at least 20.
  std::uint32_t delay = kShortestDelay;
};

// At least one frame, all of one size, or the first limit the bytes break.
tl::expected<std::vector<IconFrame>, std::string> decode_icon_animation(std::string_view bytes);

}  // namespace quillet::icons
