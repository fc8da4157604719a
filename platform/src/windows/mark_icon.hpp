// The program's mark as an icon handle, for the notification area and the windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

namespace platform::windows {

// The mark's pixels at the size made nearest to `size` (16 or 32), and that size.
std::span<const std::uint32_t> mark_pixels(int size, int& made);

// A new icon of those pixels (the caller destroys it), or null when the system cannot make one.
HICON make_mark_icon(int size);

}  // namespace platform::windows
