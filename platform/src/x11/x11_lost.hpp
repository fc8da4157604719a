// How the hot keys, clipboard and typed keys outlive their X server.
#pragma once

#include <X11/Xlib.h>

#include <atomic>

#include "platform/x11_errors.hpp"

namespace platform::x11 {

// Xlib would end the process when the server goes away; the connection's `lost` flag is set
// instead, and its later calls return at once.
// Xlib's own first handler ends the process too, for every connection: ours returns, so that
// each connection's exit handler decides (Xlib's default one still ends the process).
inline void mark_lost_on_io_error(Display* display, std::atomic<bool>* lost) {
  static const bool quiet = [] {
    XSetIOErrorHandler([](Display*) { return 0; });
    return true;
  }();
  (void)quiet;
  adopt_connection(display);
  XSetIOErrorExitHandler(
      display, [](Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, lost);
}

}  // namespace platform::x11
