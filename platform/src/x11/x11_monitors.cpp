// The monitors of an X screen through XRandR: each RandR monitor's bounds, its part of the
// window manager's work area, the desktop's scale and the primary's refresh rate.
#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "x11_connection.hpp"

namespace platform::x11 {
namespace {

// The common part of two rectangles, or an empty one when they only touch or lie apart. Edges are
// summed in 64 bits because x + width may pass the 32-bit range. A work area {0, 30, 3200, 1050}
// and a monitor {1920, 0, 1280, 1024} give {1920, 30, 1280, 994}.
PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  const std::int64_t x0 = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t y0 = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1 - x0),
          static_cast<std::int32_t>(y1 - y0)};
}

// The current desktop's work area, when the window manager publishes one.
std::optional<PixelRect> work_area(const Connection& c) {
  const auto areas = c.longs(c.root, c.atom("_NET_WORKAREA"), XA_CARDINAL);
  // Each desktop has four values: x, y, width, height. Fewer than four make no rectangle.
  if (areas.size() < 4) return std::nullopt;
  const auto current = c.longs(c.root, c.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  // One rectangle per desktop; a current desktop past them (or unset) takes the first.
  std::size_t desktop = current.empty() ? 0 : static_cast<std::uint32_t>(current[0]);
  // With eight values there are two desktops: index 1 starts at areas[4], and index 2 falls back
  // to 0.
  if (desktop >= areas.size() / 4) desktop = 0;
  const auto* a = &areas[desktop * 4];
  return PixelRect{static_cast<std::int32_t>(a[0]), static_cast<std::int32_t>(a[1]), static_cast<std::int32_t>(a[2]),
                   static_cast<std::int32_t>(a[3])};
}

// Frames per second from the mode's timings, or 0 when they are incomplete. A dot clock of
// 148500000 with totals of 2200 by 1125 gives 60. Double scan sends every line twice, which halves
// the rate; an interlaced field has half the lines, which doubles it.
double mode_rate(const XRRModeInfo& mode) {
  double lines = mode.vTotal;
  if ((mode.modeFlags & RR_DoubleScan) != 0) lines *= 2;
  if ((mode.modeFlags & RR_Interlace) != 0) lines /= 2;
  if (mode.dotClock == 0 || mode.hTotal == 0 || lines <= 0) return 0;
  return static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * lines);
}

// The refresh of the first lit CRTC among a monitor's outputs.
double refresh_of(const Connection& c, XRRScreenResources* resources, const XRRMonitorInfo& monitor) {
  for (int o = 0; o < monitor.noutput; ++o) {
    XRROutputInfo* output = XRRGetOutputInfo(c.display, resources, monitor.outputs[o]);
    if (output == nullptr) continue;
    // Copied out because the next line frees the structure; the CRTC's mode below is treated the
    // same way.
    const RRCrtc crtc_id = output->crtc;
    XRRFreeOutputInfo(output);
    if (crtc_id == None) continue;
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(c.display, resources, crtc_id);
    if (crtc == nullptr) continue;
    const RRMode mode = crtc->mode;
    XRRFreeCrtcInfo(crtc);
    // A CRTC names its mode by id only; the timings are in the resources' list. If the id is not
    // there, the next output is tried.
    for (int m = 0; m < resources->nmode; ++m) {
      if (resources->modes[m].id == mode) return mode_rate(resources->modes[m]);
    }
  }
  return 0;
}

}  // namespace

Connection::Connection(Display* d) : display(d), root(DefaultRootWindow(d)) {}


// False creates the atom if the server lacks it, so a property nobody has set simply reads as
// empty.
Atom Connection::atom(const char* name) const { return XInternAtom(display, name, False); }

// Reads a list of 32-bit values. The result is empty when the property is missing, has another
// type or format, or cannot be read, so callers check the size. At most 1024 values are read,
// enough for 256 work area rectangles.
std::vector<long> Connection::longs(Window window, Atom property, Atom type) const {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual, &format, &count, &after, &data) !=
      Success) {
    return out;
  }
  if (data != nullptr && format == 32 && actual == type) {
    // Xlib hands out format 32 data as C longs, which are 8 bytes wide on 64-bit Linux, so the
    // items must not be read as 32-bit integers.
    const auto* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + count);
  }
  // Outside the check above, since data of an unwanted format must be freed too.
  if (data != nullptr) XFree(data);
  return out;
}

std::string Connection::text(Window window, Atom property) const {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length is in 4-byte units, so up to 16384 bytes are read. Any type is taken, as long as
  // the items are bytes.
  if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &actual, &format, &count, &after,
                         &data) != Success) {
    return out;
  }
  if (data != nullptr && format == 8) out.assign(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return out;
}

double read_scale(const Connection& c) {
  constexpr double kBaseDpi = 96.0;
  // The resources as the root's property holds them now, not as Xlib cached them at open.
  const std::string resources = c.text(c.root, XA_RESOURCE_MANAGER);
  if (!resources.empty()) {
    XrmDatabase database = XrmGetStringDatabase(resources.c_str());
    char* type = nullptr;
    XrmValue value{};
    double dpi = 0;
    if (database != nullptr && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
      // The value points into the database, so it is parsed before the database is destroyed.
      dpi = std::strtod(value.addr, nullptr);
    }
    if (database != nullptr) XrmDestroyDatabase(database);
    // Accepts 48 to 480 DPI: 144 gives 1.5, and 48 gives 0.5. Text that is no number parses as 0
    // and falls through to the measured size.
    if (std::isfinite(dpi) && dpi >= kBaseDpi / 2 && dpi <= kBaseDpi * 5) return dpi / kBaseDpi;
  }
  // Without a setting, the screen's millimetres; near 96 DPI is 100 %, and the rest takes the
  // quarter steps a desktop offers rather than an odd factor from a rounded size.
  const int screen = DefaultScreen(c.display);
  const int mm = DisplayWidthMM(c.display, screen);
  if (mm <= 0) return 1.0;
  const double dpi = DisplayWidth(c.display, screen) * 25.4 / mm;
  // 1920 pixels over 344 mm are about 141.8 DPI, or 1.48 times the base, which rounds to 1.5.
  // Unlike the setting, a measured size never scales below 1.
  return std::clamp(std::round(dpi / kBaseDpi * 4) / 4, 1.0, 5.0);
}

Screen read_screen(const Connection& c) {
  Screen screen;
  int count = 0;
  // True asks for active monitors only.
  XRRMonitorInfo* list = XRRGetMonitors(c.display, c.root, True, &count);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(c.display, c.root);
  for (int i = 0; list != nullptr && i < count; ++i) {
    const XRRMonitorInfo& m = list[i];
    if (m.width <= 0 || m.height <= 0) continue;
    MonitorInfo info;
    if (char* name = XGetAtomName(c.display, m.name)) {
      info.name = name;
      XFree(name);
    }
    info.bounds = {m.x, m.y, m.width, m.height};
    info.primary = m.primary != 0;
    const double rate = resources != nullptr ? refresh_of(c, resources, m) : 0;
    // The first monitor sets the rate and the primary replaces it, unless the primary's is unknown
    // (0) and a known one is already there. This must run before the push_back below, as an empty
    // list is what marks the first monitor.
    if ((info.primary || screen.monitors.empty()) && (rate > 0 || screen.refresh_rate <= 0)) screen.refresh_rate = rate;
    screen.monitors.push_back(std::move(info));
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  if (list != nullptr) XRRFreeMonitors(list);
  if (screen.monitors.empty()) {
    // Every output off: the screen itself is still where windows are.
    const int s = DefaultScreen(c.display);
    // The empty work area and the scale of 1.0 are placeholders that the loop below overwrites.
    screen.monitors.push_back(MonitorInfo{"", {0, 0, DisplayWidth(c.display, s), DisplayHeight(c.display, s)}, {}, 1.0, true});
  }
  const auto area = work_area(c);
  const double scale = read_scale(c);
  for (auto& info : screen.monitors) {
    info.work_area = info.bounds;
    // A work area that misses the monitor (struts of another one) leaves it whole.
    if (area) {
      // The published area spans the whole desktop, so each monitor gets the part that lies on it.
      if (const auto clipped = intersect(*area, info.bounds); clipped.width > 0) info.work_area = clipped;
    }
    info.scale = scale;
  }
  // The primary goes to the front, and the others keep the server's order.
  std::stable_partition(screen.monitors.begin(), screen.monitors.end(), [](const auto& m) { return m.primary; });
  return screen;
}

// The monitor holding the point, or else the one at the least straight-line distance; none for an
// empty list. On a tie the earlier monitor stays, because only a smaller distance replaces it.
std::optional<MonitorInfo> nearest_monitor(const std::vector<MonitorInfo>& monitors, PixelPoint point) {
  auto axis = [](std::int64_t v, std::int64_t lo, std::int64_t hi) -> std::int64_t {
    if (v < lo) return lo - v;
    // The far edge is outside: on a monitor spanning 0 to 1920, x = 1919 is at distance 0 and x =
    // 1920 at distance 1.
    if (v >= hi) return v - hi + 1;
    return 0;
  };
  std::optional<MonitorInfo> nearest;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (const auto& m : monitors) {
    const std::int64_t dx = axis(point.x, m.bounds.x, std::int64_t{m.bounds.x} + m.bounds.width);
    const std::int64_t dy = axis(point.y, m.bounds.y, std::int64_t{m.bounds.y} + m.bounds.height);
    if (dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      nearest = m;
    }
  }
  return nearest;
}

}  // namespace platform::x11
