// The mip chain's box filter, shared by every back end so that each level holds the same bytes.
#include "platform/gpu.hpp"

namespace platform {

void downsample_level(const std::uint8_t* above, std::uint32_t above_width, std::uint32_t above_height,
                      std::uint8_t* level, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t pw = above_width, ph = above_height, w = width;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t y0 = std::min(2 * y, ph - 1), y1 = std::min(2 * y + 1, ph - 1);
    // Where both columns of a pair lie inside the level above, without clamping.
    const std::uint32_t pairs = std::min(w, pw / 2);
    const std::uint8_t* top = above + static_cast<std::size_t>(y0) * pw * 4;
    const std::uint8_t* bottom = above + static_cast<std::size_t>(y1) * pw * 4;
    std::uint8_t* out = level + static_cast<std::size_t>(y) * w * 4;
    for (std::uint32_t i = 0; i < pairs * 4; ++i) {
      const std::uint32_t at = (i / 4) * 8 + i % 4;
      out[i] = static_cast<std::uint8_t>((top[at] + top[at + 4] + bottom[at] + bottom[at + 4] + 2U) / 4);
    }
    for (std::uint32_t x = pairs; x < w; ++x) {
      const std::uint32_t x0 = std::min(2 * x, pw - 1), x1 = std::min(2 * x + 1, pw - 1);
      for (std::uint32_t c = 0; c < 4; ++c) {
        const unsigned sum = above[(y0 * pw + x0) * 4 + c] + above[(y0 * pw + x1) * 4 + c] +
                             above[(y1 * pw + x0) * 4 + c] + above[(y1 * pw + x1) * 4 + c];
        out[x * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
      }
    }
  }
}

}  // namespace platform
