// What the animation decoders of both systems share: the running limits every frame passes and
// the codec halves (giflib on Linux, WIC on Windows, libwebp on both).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/try.hpp"
#include "icons/animation.hpp"
#include "icons/still_icon.hpp"

namespace quillet::icons::detail {

inline constexpr std::string_view kGifUnreadableText = "GIF 数据无法读取";
inline constexpr std::string_view kWebpUnreadableText = "WebP 数据无法读取";

using Frames = std::vector<IconFrame>;

// The running totals of one animation and the checks each new frame passes.
class FrameCollector {
 public:
  bool full() const { return frames_.size() >= kMaxFrames; }

  // `canvas` is the whole 8-bit RGBA canvas after the frame was drawn.
  tl::expected<void, std::string> add(const image::Image& canvas, std::uint32_t delay) {
    delay = std::max(delay, kShortestDelay);
    if (!within_icon_limits({canvas.width, canvas.height})) return base::fail(kCanvasOversizedText);
    pixels_ += std::uint64_t{canvas.width} * canvas.height;
    duration_ = delay > UINT32_MAX - duration_ ? UINT32_MAX : duration_ + delay;
    if (pixels_ > kMaxTotalPixels || duration_ > kMaxDuration) return base::fail(kAnimationTooLongText);
    image::Image scaled = QUILLET_TRY(fit_icon_box(canvas));
    if (!frames_.empty() &&
        (scaled.width != frames_.front().image.width || scaled.height != frames_.front().image.height)) {
      return base::fail(kFrameSizeChangedText);
    }
    frames_.push_back(IconFrame{std::move(scaled), delay});
    return {};
  }

  tl::expected<Frames, std::string> finish() {
    if (frames_.empty()) return base::fail(kNoFramesText);
    return std::move(frames_);
  }

 private:
  Frames frames_;
  std::uint64_t pixels_ = 0;
  std::uint32_t duration_ = 0;
};

// The canvas of a WebP file and whether it is animated, as WebPGetFeatures reads them.
struct WebpCanvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool animated = false;
};

tl::expected<WebpCanvas, std::string> read_webp_canvas(std::string_view bytes);
tl::expected<Frames, std::string> decode_gif(std::string_view bytes);
tl::expected<Frames, std::string> decode_animated_webp(std::string_view bytes);

}  // namespace quillet::icons::detail
