// Prints what the X server does to one window as it happens, for the island benchmarks: every
// move or size (ConfigureNotify) and every change of its bounding shape (ShapeNotify), each
// with the wall-clock instant it was read, in milliseconds, one line each:
//   <ms> configure <x> <y> <width> <height>
//   <ms> shape <x> <y> <width> <height>
// "ready" comes first, once the window is watched. Ends when its standard input closes.
//   DISPLAY=:N x11_window_watch <window id>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x11_window_watch <window id>\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x11_window_watch: no display\n");
    return 1;
  }
  int shape_event = 0, shape_error = 0;
  if (!XShapeQueryExtension(display, &shape_event, &shape_error)) {
    std::fprintf(stderr, "x11_window_watch: no SHAPE\n");
    return 1;
  }
  XSelectInput(display, window, StructureNotifyMask);
  XShapeSelectInput(display, window, ShapeNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      const double at = now_ms();
      if (event.type == ConfigureNotify && event.xconfigure.window == window) {
        std::printf("%.3f configure %d %d %d %d\n", at, event.xconfigure.x, event.xconfigure.y, event.xconfigure.width,
                    event.xconfigure.height);
      } else if (event.type == shape_event + ShapeNotify) {
        const auto& shape = reinterpret_cast<const XShapeEvent&>(event);
        if (shape.kind == ShapeBounding) {
          std::printf("%.3f shape %d %d %u %u\n", at, shape.x, shape.y, shape.width, shape.height);
        }
      } else if (event.type == DestroyNotify) {
        return 0;
      }
    }
    std::fflush(stdout);
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      char buffer[64];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return 0;
    }
  }
}
