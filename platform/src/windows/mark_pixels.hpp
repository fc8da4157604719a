// The program's mark picture as pixels, drawn by the build (write_mark_pixels.cpp): straight-alpha
// 0xAARRGGBB, row by row from the top.
#pragma once

#include <cstdint>

namespace platform::windows {

extern const std::uint32_t kMark16[16 * 16];
extern const std::uint32_t kMark32[32 * 32];

}  // namespace platform::windows
