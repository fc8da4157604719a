// Hot keys on an X display: passive key grabs on the root window of one connection, whose
// presses reach each holder's handlers on the UI thread the holder registered from.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/global_shortcuts.hpp"

namespace platform {

// One connection to an X server and the thread that reads its key events, shared by every
// holder of the process, so that two holders cannot grab one combination.
class X11Keyboard;

// Opens `display_name` ("" for DISPLAY). Fails with Xlib's reason when the display does not open.
// The grabs follow a change of the keyboard map. When the server goes away, `on_lost` runs once
// on the reading thread and every later registration fails; the process goes on.
tl::expected<std::shared_ptr<X11Keyboard>, std::string> open_x11_keyboard(const std::string& display_name,
                                                                          std::function<void()> on_lost = {});

// A new holder of hot keys on `keyboard`, with none registered. Handlers run on the UI thread
// that was current when their shortcut was registered, or on the reading thread when none was.
std::shared_ptr<GlobalShortcuts> make_x11_global_shortcuts(std::shared_ptr<X11Keyboard> keyboard);

}  // namespace platform
