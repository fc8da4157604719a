// The Win32 host of pages shown in the browser's windows: the browser's top-level window of a
// page, found among its process's windows by its title, becomes a child of the program's own
// top-level window of that label, fills that
// window's client area and follows its size; moving, showing and hiding the label's window
// carry the page along.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/page_windows.hpp"

namespace platform::windows {

// The HWND behind one of the program's windows (0 for none).
using NativeWindowOf = std::function<std::uintptr_t(WindowHandle)>;

// The host with a thread of its own that watches the labels' windows for size changes. By
// default a window handle's value is taken as its HWND.
std::unique_ptr<PageWindowHost> make_win32_page_window_host(NativeWindowOf native = {});

}  // namespace platform::windows
