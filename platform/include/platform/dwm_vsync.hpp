// The desktop compositor's refresh on Windows: `wait` is DwmFlush, which returns at the next
// composition of the desktop; without a compositor (DWM off, dwmapi missing, or a flush that
// fails) it fails at once and the caller paces itself. Windows only.
#pragma once

#include "platform/vsync.hpp"

namespace platform::windows {

Vsync& dwm_vsync();

}  // namespace platform::windows
