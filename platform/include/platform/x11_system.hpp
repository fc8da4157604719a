// The desktop, monitors, pointer and display refresh of an X display, over one connection
// whose reading thread hears the changes: the active window (_NET_ACTIVE_WINDOW), the screen's
// configuration (XRandR), the top levels' and the watched windows' own changes, the pointer's
// raw button presses (XInput 2) and a compositing manager's coming and going (XFixes). What X
// has no word for (power notifications) stays the desktop model's.
#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/desktop.hpp"
#include "platform/monitors.hpp"
#include "platform/pointer.hpp"
#include "platform/vsync.hpp"

namespace platform {

// What every call answers once the server went away.
inline constexpr const char* kX11DisplayLostText = "the X display went away";
// The refresh assumed when the screen's mode gives no dot clock (Xvfb, some virtual screens).
inline constexpr double kX11FallbackRefreshRate = 60.0;

class X11System {
 public:
  virtual ~X11System() = default;

  virtual Desktop& desktop() = 0;
  virtual Monitors& monitors() = 0;
  virtual Pointer& pointer() = 0;
  virtual Vsync& vsync() = 0;

  // Refreshes a second of the primary monitor's mode, re-read on every screen change.
  virtual double refresh_rate() const = 0;
  // Tells every receiver of the desktop `what`, on the UI thread that made it; from any thread.
  virtual void broadcast(Broadcast what) = 0;
  // False once the server went away; every facility then fails or answers none.
  virtual bool connected() const = 0;
};

// Opens `display_name` ("" for DISPLAY) with its own connection and reading thread. Fails when
// the display does not open or has no XRandR.
tl::expected<std::unique_ptr<X11System>, std::string> open_x11_system(const std::string& display_name);

}  // namespace platform
