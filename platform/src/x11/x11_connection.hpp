// The one Xlib connection behind the desktop, monitors, pointer and refresh. Xlib is not made
// thread-safe: every call on it happens under `mutex`, and once the server went away (`lost`)
// nothing calls Xlib on it again, so a vanished display is a reported state, never an exit.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/monitors.hpp"

namespace platform::x11 {

struct Connection {
  // Its holder closes the display.
  explicit Connection(Display* display);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Under `mutex`: false once the server went away.
  bool usable() const { return !lost.load(); }

  Atom atom(const char* name) const;
  // A property of 32-bit items (CARDINAL, WINDOW, ATOM …) as longs; empty when absent.
  std::vector<long> longs(Window window, Atom property, Atom type) const;
  std::string text(Window window, Atom property) const;

  Display* display;
  Window root;
  int randr_event_base = 0;
  bool has_shape = false;
  mutable std::mutex mutex;
  std::atomic<bool> lost{false};
};

// The monitors, primary first, and the primary's refresh rate; an
// empty list when XRandR reports none. Called under the mutex.
struct Screen {
  std::vector<MonitorInfo> monitors;
  double refresh_rate = 0;
};
Screen read_screen(const Connection& c);

// Scale factor from the resources' Xft.dpi, else from the screen's own DPI in quarter steps.
double read_scale(const Connection& c);

// The nearest monitor to `point` (containing it, else the closest by distance to its bounds).
std::optional<MonitorInfo> nearest_monitor(const std::vector<MonitorInfo>& monitors, PixelPoint point);

// Window facts, each under the mutex. A window that does not exist answers none.
std::optional<DesktopWindow> read_window(const Connection& c, Window w);
// The child of the root that holds `w`.
Window top_level_of(const Connection& c, Window w);
// The program's window inside a window manager's frame (the frame itself when none is found).
DesktopWindowId client_of(const Connection& c, Window frame);
// Whether a point of the screen lies in the window's input shape.
bool takes_input(const Connection& c, Window w, PixelPoint point);
// Whether the window manager says it supports `hint` (_NET_SUPPORTED).
bool supported(const Connection& c, Atom hint);

}  // namespace platform::x11
