// The automation profile's stand-in for other programs' windows: an end-to-end run writes lines
// to the program's standard input, and the desktop model shows what they describe, so that the
// island's reactions to the desktop can be driven on the real program. Never started in the
// production profile.
//   "fullscreen"  a borderless window of another program covers the first monitor and becomes
//                 the foreground window
//   "close"       that window is destroyed
#pragma once

#include <memory>
#include <string_view>

#include "framework/app.hpp"
#include "platform/console.hpp"
#include "platform/desktop.hpp"
#include "platform/monitors.hpp"

namespace quillet {

inline constexpr platform::DesktopWindowId kAutomationWindow = 0xA0701;

// Applies one line to the model; false for a line it does not know.
bool apply_automation_line(platform::DesktopModel& desktop, const platform::MonitorModel& monitors,
                           std::string_view line);

// Reads standard input until the returned reader is dropped and applies each line on the UI
// thread; null when standard input cannot be read.
std::unique_ptr<platform::InputLines> watch_automation_desktop(const framework::AppHandle& app);

}  // namespace quillet
