// How the hot keys, clipboard, typed keys and desktop open their X connection, wait on it, and
// outlive their X server.
#pragma once

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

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

// The display named, or the environment's for an empty name.
inline tl::expected<Display*, std::string> open_display(const std::string& display_name) {
  const char* name = display_name.empty() ? nullptr : display_name.c_str();
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return tl::unexpected(std::string("cannot open display ") + XDisplayName(name));
  return display;
}

// Waits until the connection's socket has data, `wake` (an eventfd) is written or `timeout_ms`
// passes, and empties `wake`. False when the server hung up: stop reading rather than let Xlib
// end the process from the reading thread.
inline bool wait_for_x(int x_socket, int wake, int timeout_ms = -1) {
  std::array<pollfd, 2> fds{{{x_socket, POLLIN, 0}, {wake, POLLIN, 0}}};
  if (::poll(fds.data(), fds.size(), timeout_ms) < 0) return true;
  if ((fds[1].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    (void)!::read(wake, &count, sizeof count);
  }
  return (fds[0].revents & (POLLHUP | POLLERR)) == 0;
}

}  // namespace platform::x11
