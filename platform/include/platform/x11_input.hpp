// Keyboard input on an X display: the keys held (the server's keymap), the focused top-level
// window, and key presses typed with XTest into whatever window has the focus. The system's key
// codes (Ctrl, V, digits…) are looked up in the server's current keyboard map at each call, so a
// change of layout is followed.
#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/input.hpp"

namespace platform {

// Opens `display_name` ("" for DISPLAY) with its own connection. Fails when the display does not
// open or the server has no XTest.
tl::expected<std::unique_ptr<Input>, std::string> open_x11_input(const std::string& display_name);

}  // namespace platform
