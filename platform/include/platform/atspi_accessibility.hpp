// Other programs' text carets on a Linux desktop, through the AT-SPI interfaces on the session's
// accessibility bus: the focused object of the foreground application stands for the focused
// element, and its Text interface's caret for the caret range. Every call into the other
// process is bounded; a missing bus, object or interface reads as nothing offered.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/accessibility.hpp"
#include "platform/desktop.hpp"

namespace platform {

// The window in front and the process that made it.
struct ForegroundApplication {
  DesktopWindowId window = 0;
  std::uint32_t process = 0;
};
using ForegroundProc = std::function<std::optional<ForegroundApplication>()>;

// The foreground window of `desktop` and its process, asked at each call.
ForegroundProc foreground_of(const Desktop& desktop);

// Finds the accessibility bus (AT_SPI_BUS_ADDRESS, else the session bus's org.a11y.Bus) and
// connects to it. Fails when there is none within `call_limit`.
tl::expected<std::unique_ptr<Accessibility>, std::string> open_atspi_accessibility(
    ForegroundProc foreground, std::chrono::milliseconds call_limit = std::chrono::milliseconds(250));

}  // namespace platform
