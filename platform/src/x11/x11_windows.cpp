// The facts of one window as the program asks them: its rectangle with the manager's frame,
// its process (ours for our children's windows too), class, states, owner and top level, and
// whether a point lies in its input shape. Each is read from the server when asked.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "x11_connection.hpp"

namespace platform::x11 {
namespace {

constexpr std::uint32_t kCaptionStyle = 0x00C00000;  // a title bar, as the window manager frames it

// The parent of a process, 0 when it is gone or unreadable.
std::uint32_t parent_of(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name may hold spaces and brackets: the fields follow its last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  unsigned parent = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %u", &state, &parent) != 2) return 0;
  return parent;
}

// Our own windows and our children's (the browser that shows our pages) are the program's.
std::uint32_t owning_process(std::uint32_t pid) {
  const auto own = static_cast<std::uint32_t>(::getpid());
  for (std::uint32_t p = pid, steps = 0; p > 1 && steps < 32; p = parent_of(p), ++steps) {
    if (p == own) return own;
  }
  return pid;
}

}  // namespace

// Under the mutex: whether a point of the screen lies in the window's input shape.
bool takes_input(const Connection& c, Window w, PixelPoint point) {
  if (!c.has_shape) return true;
  int x = 0, y = 0;
  Window child = None;
  if (!XTranslateCoordinates(c.display, c.root, w, point.x, point.y, &x, &y, &child)) return false;
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(c.display, w, ShapeInput, &count, &ordering);
  bool in = false;
  for (int i = 0; i < count && !in; ++i) {
    in = x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width && y < rects[i].y + rects[i].height;
  }
  if (rects != nullptr) XFree(rects);
  return in;
}

bool supported(const Connection& c, Atom hint) {
  const auto list = c.longs(c.root, c.atom("_NET_SUPPORTED"), XA_ATOM);
  return std::find(list.begin(), list.end(), static_cast<long>(hint)) != list.end();
}

Window top_level_of(const Connection& c, Window w) {
  for (int depth = 0; depth < 64; ++depth) {
    Window root_return = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(c.display, w, &root_return, &parent, &children, &count)) return w;
    if (children != nullptr) XFree(children);
    if (parent == c.root || parent == None) return w;
    w = parent;
  }
  return w;
}

// The program's window inside a window manager's frame: the first with WM_STATE, breadth first.
DesktopWindowId client_of(const Connection& c, Window frame) {
  const Atom wm_state = c.atom("WM_STATE");
  std::vector<Window> level{frame};
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (const Window w : level) {
      if (!c.longs(w, wm_state, wm_state).empty()) return w;
      Window root_return = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(c.display, w, &root_return, &parent, &children, &count)) continue;
      next.insert(next.end(), children, children + count);
      if (children != nullptr) XFree(children);
    }
    level = std::move(next);
  }
  return frame;
}

std::optional<DesktopWindow> read_window(const Connection& c, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(c.display, w, &a)) return std::nullopt;
  DesktopWindow out;
  out.id = w;
  int x = 0, y = 0;
  Window child = None;
  XTranslateCoordinates(c.display, w, c.root, 0, 0, &x, &y, &child);
  const auto extents = c.longs(w, c.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
  const long left = extents.size() == 4 ? extents[0] : 0;
  const long right = extents.size() == 4 ? extents[1] : 0;
  const long top = extents.size() == 4 ? extents[2] : 0;
  const long bottom = extents.size() == 4 ? extents[3] : 0;
  out.rect = {static_cast<std::int32_t>(x - left), static_cast<std::int32_t>(y - top),
              static_cast<std::int32_t>(a.width + left + right), static_cast<std::int32_t>(a.height + top + bottom)};

  // A window inside a program's window (its focus, say) belongs to that top level.
  const DesktopWindowId program = client_of(c, top_level_of(c, w));
  out.root = program == w ? 0 : program;
  auto pid = c.longs(w, c.atom("_NET_WM_PID"), XA_CARDINAL);
  if (pid.empty() && out.root != 0) pid = c.longs(static_cast<Window>(out.root), c.atom("_NET_WM_PID"), XA_CARDINAL);
  out.process = pid.empty() ? 0 : owning_process(static_cast<std::uint32_t>(pid[0]));
  // Linux has no window thread; the process's main thread stands for it, and any window that
  // exists has one.
  out.thread = out.process != 0 ? out.process : 1;

  XClassHint hint{};
  if (XGetClassHint(c.display, w, &hint)) {
    if (hint.res_class != nullptr) out.class_name = hint.res_class;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }

  bool fullscreen = false;
  bool vertical = false;
  bool horizontal = false;
  for (const long s : c.longs(w, c.atom("_NET_WM_STATE"), XA_ATOM)) {
    const auto atom = static_cast<Atom>(s);
    if (atom == c.atom("_NET_WM_STATE_HIDDEN")) out.iconic = true;
    if (atom == c.atom("_NET_WM_STATE_FULLSCREEN")) fullscreen = true;
    if (atom == c.atom("_NET_WM_STATE_MAXIMIZED_VERT")) vertical = true;
    if (atom == c.atom("_NET_WM_STATE_MAXIMIZED_HORZ")) horizontal = true;
  }
  const Atom wm_state = c.atom("WM_STATE");
  if (const auto state = c.longs(w, wm_state, wm_state); !state.empty() && state[0] == IconicState) {
    out.iconic = true;
  }
  out.zoomed = vertical && horizontal && !fullscreen;
  // A minimised window still counts as shown, as the system reports one.
  out.visible = a.map_state == IsViewable || out.iconic;
  // On another virtual desktop a window is hidden from the user without being minimised.
  const auto on_desktop = c.longs(w, c.atom("_NET_WM_DESKTOP"), XA_CARDINAL);
  const auto current = c.longs(c.root, c.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  // Xlib widens the 32-bit items with their sign: "every desktop" may read as -1.
  out.cloaked = !on_desktop.empty() && !current.empty() && static_cast<std::uint32_t>(on_desktop[0]) != 0xFFFFFFFFU &&
                static_cast<std::uint32_t>(on_desktop[0]) != static_cast<std::uint32_t>(current[0]);
  if (!fullscreen && top > 0) out.style |= kCaptionStyle;

  // The owner chain's end through WM_TRANSIENT_FOR.
  Window owner = w;
  for (int steps = 0; steps < 16; ++steps) {
    Window next = None;
    if (!XGetTransientForHint(c.display, owner, &next) || next == None || next == c.root || next == owner) break;
    owner = next;
  }
  out.root_owner = owner == w ? 0 : owner;
  return out;
}


}  // namespace platform::x11
