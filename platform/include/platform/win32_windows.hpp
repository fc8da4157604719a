// The Win32 backends of the window facilities, for the choice: the program's top-level windows as
// real HWNDs, the monitors with their DPI, the pointer, the display refresh and the display and
// power settings.
//
// The window system keeps the model's semantics (return values, the subclass chain heard
// synchronously, deferred batches applied at their end) and repeats each call on the window's
// HWND; what the system owns is read back from it (visibility, minimised, the z-order of the
// program's windows). A window moved, sized or destroyed from outside is queued and applied to
// the model after the window call that saw it, so its chain hears it then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/monitors.hpp"
#include "platform/native_window.hpp"
#include "platform/pointer.hpp"
#include "platform/system_settings.hpp"
#include "platform/vsync.hpp"

namespace platform {

class WindowModel;

class Win32Windows : public WindowSystem {
 public:
  // The HWND behind a window (0 for an unknown or destroyed one), for hosting and for tests.
  virtual std::uintptr_t native(WindowHandle window) const = 0;
  // Applies what came from outside so far (the window thread does this on its own too).
  virtual void drain_outside() = 0;
};

// The HWNDs live on a thread of their own that pumps their messages, whatever thread calls.
tl::expected<std::unique_ptr<Win32Windows>, std::string> open_win32_windows(WindowModel& model);

namespace windows {

// A monitor as the system reports it: scale from the monitor's DPI (96 = 1.0; an unreadable or
// zero DPI reads as 96), sizes from the two rectangles, taken as they are.
MonitorInfo monitor_info_of(std::string name, const PixelRect& bounds, const PixelRect& work, unsigned dpi,
                            bool primary);

// Per-monitor awareness for a process started without the manifest that declares it; nothing
// when the process is already aware. True when the process is then per-monitor aware.
bool ensure_per_monitor_dpi_awareness();

// The visible frame the compositor reports for a window (DWMWA_EXTENDED_FRAME_BOUNDS), else its
// window rectangle; none for a window that is gone.
std::optional<PixelRect> frame_bounds(std::uintptr_t hwnd);
// Whether the compositor cloaks the window (DWMWA_CLOAKED); false where it cannot say.
bool is_cloaked(std::uintptr_t hwnd);

Monitors& win32_monitors();
Pointer& win32_pointer();
// Paced by the compositor (DwmFlush), and never faster than the display's refresh rate.
Vsync& win32_vsync();
SystemSettings& win32_settings();

}  // namespace windows
}  // namespace platform
