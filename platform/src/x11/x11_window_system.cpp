// The window model in front of an X display: every call goes to the model, then each window it
// touched that is bound to an X window is mirrored onto that window. One connection, guarded by
// one lock; an event thread hears the bound windows' moves, sizes and ends.
#include "platform/x11_window_system.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/pointer.hpp"
#include "platform/x11_errors.hpp"
#include "platform/testing/native_window_model.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Geometry {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

// What was last put on the X window, so that unchanged parts are not sent again.
struct Mirrored {
  std::optional<Geometry> geometry;
  std::optional<std::optional<std::vector<RegionRect>>> region;
  std::optional<bool> topmost, decorated, tool, visible;
};

// The extents of a bounding shape, as a shape change reports them (all 0 for none).
struct Extents {
  bool shaped = false;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Extents&, const Extents&) = default;
};

struct Bound {
  Window native = 0;
  PageWindowMoved moved;
  PageWindowHints hints;
  Mirrored mirrored;
  // The manager answers a request in steps (a move, then a size): a change is only taken as
  // one from outside once the window has been left alone for a moment.
  Clock::time_point asked;
  bool changed = false;
  // What was asked for lately: the browser, told the same places over its own channel, may
  // replay one late; that is put right, not taken for a move from outside.
  std::deque<std::pair<Geometry, Clock::time_point>> history;
  // When the model last showed the window: the browser, shown again over its own channel, puts
  // back the place it last knew, which is put right as well.
  std::optional<Clock::time_point> shown;
  // The extents of the shapes put on it lately, to tell another client's shape from ours.
  std::deque<Extents> shapes;
};

struct Lookup {
  PageWindowQuery query;
  std::function<void(bool)> found;
  PageWindowMoved moved;
  Clock::time_point deadline;
};

constexpr std::chrono::milliseconds kSettle{150};
constexpr std::chrono::milliseconds kReplayWindow{3000};

// The browser's windows come and go on their own: an error of this connection (a window gone
// under a call) is dropped, and a server gone is a state, not the end of the process; the other
// connections' go to the handlers there were before.
std::atomic<Display*> g_display{nullptr};
XIOErrorHandler g_previous_io = nullptr;

int on_io_error(Display* display) {
  if (display == g_display.load()) return 0;
  return g_previous_io != nullptr ? g_previous_io(display) : 0;
}

void on_lost(Display*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); }

// The frame bits that ask for a title bar.
constexpr std::uint32_t kCaptionBits = 0x00C00000;

class X11WindowSystem final : public X11Windows {
 public:
  X11WindowSystem(Display* display, WindowModel& model, int shape_event)
      : display_(display), model_(model), shape_event_(shape_event) {
    const char* names[] = {"_NET_WM_STATE",          "_NET_WM_STATE_ABOVE",        "_NET_WM_STATE_SKIP_TASKBAR",
                           "_NET_WM_STATE_SKIP_PAGER", "_MOTIF_WM_HINTS",          "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_USER_TIME",
                           "_NET_WM_PID",            "_NET_WM_NAME",               "UTF8_STRING",
                           "_NET_FRAME_EXTENTS",     "_NET_RESTACK_WINDOW"};
    Atom atoms[std::size(names)];
    XInternAtoms(display_, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
    state_ = atoms[0];
    above_ = atoms[1];
    skip_taskbar_ = atoms[2];
    skip_pager_ = atoms[3];
    motif_ = atoms[4];
    type_ = atoms[5];
    utility_ = atoms[6];
    normal_ = atoms[7];
    user_time_ = atoms[8];
    pid_ = atoms[9];
    net_name_ = atoms[10];
    utf8_ = atoms[11];
    frame_extents_ = atoms[12];
    restack_ = atoms[13];
    XSetIOErrorExitHandler(display_, on_lost, &lost_);
    thread_ = std::thread([this] { run(); });
  }

  ~X11WindowSystem() override {
    stop_ = true;
    thread_.join();
    // Xlib would write once more to a connection that is gone.
    if (!lost_) XCloseDisplay(display_);
    x11::release_connection(display_);
  }

  // ---- the model, then the mirror ----

  bool shows_window_pictures() const override { return false; }
  bool register_class(std::string_view name) override { return model_.register_class(name); }
  WindowHandle create_window(const WindowSpec& spec) override { return model_.create_window(spec); }
  bool destroy_window(WindowHandle window) override {
    const bool destroyed = model_.destroy_window(window);
    if (destroyed) unbind(window);
    return destroyed;
  }
  bool is_window(WindowHandle window) const override { return model_.is_window(window); }
  std::uint32_t style(WindowHandle window) const override { return model_.style(window); }
  std::uint32_t ex_style(WindowHandle window) const override { return model_.ex_style(window); }
  void set_style(WindowHandle window, std::uint32_t style) override {
    model_.set_style(window, style);
    mirror(window);
  }
  void set_ex_style(WindowHandle window, std::uint32_t ex_style) override {
    model_.set_ex_style(window, ex_style);
    mirror(window);
  }
  bool set_window_pos(WindowHandle window, ZPlace place, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height, std::uint32_t flags) override {
    const bool done = model_.set_window_pos(window, place, x, y, width, height, flags);
    if (done) mirror(window);
    if (done && !(flags & kNoZOrder)) restack();
    return done;
  }
  void show_window(WindowHandle window, bool show) override {
    model_.show_window(window, show);
    mirror(window);
  }
  bool is_visible(WindowHandle window) const override { return model_.is_visible(window); }
  bool is_iconic(WindowHandle window) const override { return model_.is_iconic(window); }
  bool set_window_region(WindowHandle window, RegionHandle region, bool redraw) override {
    const bool done = model_.set_window_region(window, region, redraw);
    if (done) mirror(window);
    return done;
  }
  bool update_layered_window(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t height, DcHandle source, std::int32_t source_x,
                             std::int32_t source_y) override {
    const bool done = model_.update_layered_window(window, x, y, width, height, source, source_x, source_y);
    if (done) mirror(window);
    return done;
  }
  bool set_attribute(WindowHandle window, std::uint32_t attribute, std::uint32_t value) override {
    return model_.set_attribute(window, attribute, value);
  }
  bool set_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t id, std::uintptr_t reference) override {
    return model_.set_subclass(window, proc, id, reference);
  }
  bool remove_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t id) override {
    return model_.remove_subclass(window, proc, id);
  }
  std::intptr_t def_subclass_proc(WindowHandle window, WindowMessage message, std::uintptr_t wparam,
                                  std::intptr_t lparam) override {
    return model_.def_subclass_proc(window, message, wparam, lparam);
  }
  DeferBatch begin_defer(int expected) override { return model_.begin_defer(expected); }
  bool defer(DeferBatch batch, WindowHandle window, ZPlace place, std::int32_t x, std::int32_t y,
             std::int32_t width, std::int32_t height, std::uint32_t flags) override {
    const bool done = model_.defer(batch, window, place, x, y, width, height, flags);
    if (done) {
      std::lock_guard lock(mutex_);
      batches_[batch.value].push_back(window);
    } else {
      std::lock_guard lock(mutex_);
      batches_.erase(batch.value);
    }
    return done;
  }
  bool end_defer(DeferBatch batch) override {
    std::vector<WindowHandle> windows;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = batches_.find(batch.value); found != batches_.end()) {
        windows = std::move(found->second);
        batches_.erase(found);
      }
    }
    const bool done = model_.end_defer(batch);
    if (done) {
      for (const auto window : windows) mirror(window);
      restack();
    }
    return done;
  }
  std::vector<WindowHandle> z_order() const override { return model_.z_order(); }

  // ---- binding ----

  void bind_native(WindowHandle window, std::uint64_t native, PageWindowMoved moved,
                   PageWindowHints hints) override {
    {
      std::lock_guard lock(mutex_);
      if (native == 0 || lost_) {
        bound_.erase(window.value);
        return;
      }
      Bound& entry = bound_[window.value];
      entry = Bound{};
      entry.native = static_cast<Window>(native);
      entry.moved = std::move(moved);
      entry.hints = hints;
      entry.asked = Clock::now();
      XSelectInput(display_, entry.native, StructureNotifyMask);
      XShapeSelectInput(display_, entry.native, ShapeNotifyMask);
    }
    mirror(window);
  }

  void set_page_label(WindowHandle window, std::string_view label) override {
    std::optional<Page> page;
    {
      std::lock_guard lock(mutex_);
      labels_.insert_or_assign(std::string(label), window);
      if (const auto found = pages_.find(label); found != pages_.end()) page = found->second;
    }
    if (page) bind_native(window, page->native, page->moved, page->hints);
  }

  void find_page_window(PageWindowQuery query, std::function<void(bool found)> found,
                        PageWindowMoved moved) override {
    std::lock_guard lock(mutex_);
    const auto deadline = Clock::now() + query.wait;
    lookups_.push_back({std::move(query), std::move(found), std::move(moved), deadline});
  }

  bool places_page_window(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return labels_.find(label) != labels_.end();
  }

  void drag_page_window(std::string_view label) override {
    // The page's word comes after the press: the drag starts where the button went down, and
    // one already released moves the window by the whole way at once.
    const auto press = system_pointer().last_left_press();
    std::lock_guard lock(mutex_);
    const auto page = pages_.find(label);
    if (lost_ || page == pages_.end() || labels_.find(label) != labels_.end()) return;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask)) return;
    if ((mask & Button1Mask) == 0 && !(press && press->released_at)) return;
    const auto at = outer_geometry_locked(page->second.native);
    if (!at) return;
    if (press) {
      x = press->at.x;
      y = press->at.y;
    }
    drag_ = Drag{page->second.native, x, y, *at, page->second.moved, press ? press->serial : 0};
  }

  void forget_page_window(std::string_view label) override {
    std::optional<WindowHandle> window;
    {
      std::lock_guard lock(mutex_);
      pages_.erase(std::string(label));
      if (const auto found = labels_.find(label); found != labels_.end()) window = found->second;
    }
    if (window) unbind(*window);
  }

 private:
  void unbind(WindowHandle window) {
    std::lock_guard lock(mutex_);
    bound_.erase(window.value);
  }

  // Sends a state change as a client does for its mapped window; a window the manager does not
  // hold takes the property itself.
  void change_state_locked(Window native, bool mapped, bool add, Atom first, Atom second) {
    if (mapped) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = native;
      event.xclient.message_type = state_;
      event.xclient.format = 32;
      event.xclient.data.l[0] = add ? 1 : 0;
      event.xclient.data.l[1] = static_cast<long>(first);
      event.xclient.data.l[2] = static_cast<long>(second);
      event.xclient.data.l[3] = 1;
      XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &event);
      return;
    }
    std::vector<Atom> states = read_atoms_locked(native, state_);
    for (const Atom atom : {first, second}) {
      if (atom == None) continue;
      std::erase(states, atom);
      if (add) states.push_back(atom);
    }
    XChangeProperty(display_, native, state_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
  }

  // A page window without a window of the program's own takes the web view's decorations,
  // stacking and taskbar settings alone; the browser keeps its place and size. Undecorated, its
  // page's own title bar drags it (drag_page_window).
  void apply_hints_locked(Window native, const PageWindowHints& hints) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, native, &attributes) == 0) return;
    const bool mapped = attributes.map_state != IsUnmapped;
    if (!hints.decorated) {
      const long motif[5] = {2, 0, 0, 0, 0};  // flags: decorations; none
      XChangeProperty(display_, native, motif_, motif_, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(motif), 5);
    }
    if (hints.above) change_state_locked(native, mapped, true, above_, None);
    if (hints.skip_taskbar) change_state_locked(native, mapped, true, skip_taskbar_, skip_pager_);
    XFlush(display_);
  }

  std::vector<Atom> read_atoms_locked(Window native, Atom property) {
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, native, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        const auto* values = reinterpret_cast<const Atom*>(data);
        atoms.assign(values, values + count);
      }
      XFree(data);
    }
    return atoms;
  }

  // The bound windows in the model's order, each directly beneath the one before it, as a
  // pager asks the manager for it (the manager stacks its frames).
  void restack() {
    const auto order = model_.z_order();
    std::lock_guard lock(mutex_);
    if (lost_) return;
    Window above = 0;
    for (const auto window : order) {
      const auto found = bound_.find(window.value);
      if (found == bound_.end()) continue;
      const Window native = found->second.native;
      if (above != 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = native;
        event.xclient.message_type = restack_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = static_cast<long>(above);
        event.xclient.data.l[2] = Below;
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
      }
      above = native;
    }
    XFlush(display_);
  }

  void mirror(WindowHandle window) {
    const auto record = model_.record(window);
    std::lock_guard lock(mutex_);
    const auto found = bound_.find(window.value);
    if (found == bound_.end() || !record || lost_) return;
    Bound& bound = found->second;
    Mirrored& was = bound.mirrored;
    const Window native = bound.native;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, native, &attributes) == 0) return;
    const bool mapped = attributes.map_state != IsUnmapped;

    const bool decorated = (record->style & kCaptionBits) != 0 || bound.hints.decorated;
    const bool tool = (record->ex_style & kExToolWindow) != 0 || bound.hints.skip_taskbar;
    const bool topmost = record->topmost || bound.hints.above;
    const bool visible = record->visible && !record->iconic;
    if (was.decorated != decorated) {
      // flags: decorations; functions, input mode and status unused.
      const long hints[5] = {2, 0, decorated ? 1 : 0, 0, 0};
      XChangeProperty(display_, native, motif_, motif_, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(hints), 5);
      was.decorated = decorated;
    }
    if (was.tool != tool) {
      const Atom type = tool ? utility_ : normal_;
      XChangeProperty(display_, native, type_, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&type), 1);
    }
    if (visible && !mapped) {
      // The manager reads the states when it takes the window; it drops them on a withdraw.
      std::vector<Atom> states = read_atoms_locked(native, state_);
      std::erase_if(states, [&](Atom a) { return a == above_ || a == skip_taskbar_ || a == skip_pager_; });
      if (topmost) states.push_back(above_);
      if (tool) states.insert(states.end(), {skip_taskbar_, skip_pager_});
      XChangeProperty(display_, native, state_, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
      was.tool = tool;
      was.topmost = topmost;
      // Shown without the focus: a user time of zero asks the manager not to activate it.
      const long zero = 0;
      XChangeProperty(display_, native, user_time_, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&zero), 1);
      XMapWindow(display_, native);
      // A manager still letting go of the window from a withdraw just before may drop the
      // property: the requests, queued behind the map, come to it once it holds the window.
      if (topmost) change_state_locked(native, true, true, above_, None);
      if (tool) change_state_locked(native, true, true, skip_taskbar_, skip_pager_);
      // The manager places a window it takes again: it is put back where the model has it.
      was.geometry.reset();
      bound.shown = Clock::now();
      was.visible = true;
    }
    if (was.tool != tool) {
      change_state_locked(native, mapped, tool, skip_taskbar_, skip_pager_);
      was.tool = tool;
    }
    if (was.topmost != topmost) {
      change_state_locked(native, mapped, topmost, above_, None);
      was.topmost = topmost;
    }
    const Geometry geometry{record->rect.left, record->rect.top, record->rect.right - record->rect.left,
                            record->rect.bottom - record->rect.top};
    if (was.geometry != geometry && geometry.width > 0 && geometry.height > 0) {
      XMoveResizeWindow(display_, native, geometry.x, geometry.y, static_cast<unsigned>(geometry.width),
                        static_cast<unsigned>(geometry.height));
      bound.asked = Clock::now();
      bound.history.emplace_back(geometry, bound.asked);
      while (bound.history.size() > 256 || bound.asked - bound.history.front().second > kReplayWindow) {
        bound.history.pop_front();
      }
      was.geometry = geometry;
    }
    if (was.region != record->region) {
      if (!record->region) {
        XShapeCombineMask(display_, native, ShapeBounding, 0, 0, None, ShapeSet);
        XShapeCombineMask(display_, native, ShapeInput, 0, 0, None, ShapeSet);
      } else {
        std::vector<XRectangle> rects;
        rects.reserve(record->region->size());
        for (const auto& r : *record->region) {
          if (r.right <= r.left || r.bottom <= r.top) continue;
          rects.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                           static_cast<unsigned short>(r.right - r.left), static_cast<unsigned short>(r.bottom - r.top)});
        }
        for (const int kind : {ShapeBounding, ShapeInput}) {
          XShapeCombineRectangles(display_, native, kind, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                                  Unsorted);
        }
      }
      was.region = record->region;
      bound.shapes.push_back(extents_of(record->region));
      if (bound.shapes.size() > 16) bound.shapes.pop_front();
    }
    // Hidden when the model hides a window it showed: a page window the model has not shown yet
    // is left as the browser shows it (its visibility is the framework's until then).
    if (visible) was.visible = true;
    if (!visible && was.visible == true) {
      if (mapped) XWithdrawWindow(display_, native, DefaultScreen(display_));
      was.visible = false;
    }
    XFlush(display_);
  }

  // ---- the event thread ----

  static Extents extents_of(const std::optional<std::vector<RegionRect>>& region) {
    if (!region) return {};
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (const auto& r : *region) {
      if (r.right <= r.left || r.bottom <= r.top) continue;
      left = any ? std::min(left, r.left) : r.left;
      top = any ? std::min(top, r.top) : r.top;
      right = any ? std::max(right, r.right) : r.right;
      bottom = any ? std::max(bottom, r.bottom) : r.bottom;
      any = true;
    }
    return Extents{true, left, top, right - left, bottom - top};
  }

  std::optional<std::string> read_text_locked(Window native, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, native, property, 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
      return std::nullopt;
    }
    std::optional<std::string> text;
    if (format == 8) text.emplace(reinterpret_cast<const char*>(data), count);
    XFree(data);
    return text;
  }

  std::optional<std::int64_t> read_pid_locked(Window native) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, native, pid_, 0, 1, False, XA_CARDINAL, &actual, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
      return std::nullopt;
    }
    std::optional<std::int64_t> pid;
    if (format == 32 && count == 1) pid = static_cast<std::int64_t>(*reinterpret_cast<const unsigned long*>(data));
    XFree(data);
    return pid;
  }

  // The window of `process` titled `title`: a top-level window, or the client inside a
  // manager's frame.
  Window search_locked(Window parent, int depth, const PageWindowQuery& query) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, parent, &root, &up, &children, &count) == 0) return 0;
    Window match = 0;
    for (unsigned int i = 0; i < count && match == 0; ++i) {
      const Window child = children[i];
      if (read_pid_locked(child) == query.process && read_text_locked(child, net_name_, utf8_) == query.title) {
        match = child;
      } else if (depth < 2) {
        match = search_locked(child, depth + 1, query);
      }
    }
    if (children != nullptr) XFree(children);
    return match;
  }

  struct Found {
    std::function<void(bool)> done;
    bool bound;
    std::optional<WindowHandle> window;
    Window native;
    PageWindowMoved moved;
    PageWindowHints hints;
  };

  void look_up(std::vector<Found>& answers) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto it = lookups_.begin(); it != lookups_.end();) {
      // Without the server nothing is found: the page goes on in the browser's window as it is.
      const Window native = lost_ ? 0 : search_locked(DefaultRootWindow(display_), 0, it->query);
      if (lost_) it->deadline = now;
      if (native == 0 && now < it->deadline) {
        ++it;
        continue;
      }
      Found answer{std::move(it->found), native != 0, std::nullopt, native, it->moved, it->query.hints};
      if (native != 0) {
        pages_.insert_or_assign(it->query.label, Page{native, it->moved, it->query.hints});
        if (const auto label = labels_.find(it->query.label); label != labels_.end()) {
          answer.window = label->second;
        } else {
          apply_hints_locked(native, it->query.hints);
        }
      }
      answers.push_back(std::move(answer));
      it = lookups_.erase(it);
    }
  }

  struct Outside {
    WindowHandle window;
    Geometry geometry;
    PageWindowMoved moved;
  };

  void drain(std::vector<Outside>& outside, std::vector<WindowHandle>& retaken) {
    std::lock_guard lock(mutex_);
    while (!lost_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == DestroyNotify) {
        const Window gone = event.xdestroywindow.window;
        std::erase_if(bound_, [&](const auto& entry) { return entry.second.native == gone; });
        std::erase_if(pages_, [&](const auto& entry) { return entry.second.native == gone; });
        continue;
      }
      // A bounding shape none of ours gives way to the model's region: the browser sets its own
      // again when a window manager takes the window anew (a restart, a replacing one).
      if (shape_event_ >= 0 && event.type == shape_event_ + ShapeNotify) {
        const auto& change = reinterpret_cast<const XShapeEvent&>(event);
        if (change.kind != ShapeBounding) continue;
        const Extents now = change.shaped ? Extents{true, change.x, change.y, static_cast<std::int32_t>(change.width),
                                                    static_cast<std::int32_t>(change.height)}
                                          : Extents{};
        for (auto& [handle, bound] : bound_) {
          if (bound.native != change.window || !bound.mirrored.region) continue;
          if (std::find(bound.shapes.begin(), bound.shapes.end(), now) != bound.shapes.end()) continue;
          bound.mirrored.region.reset();
          retaken.push_back(WindowHandle{handle});
        }
        continue;
      }
      if (event.type != ConfigureNotify) continue;
      for (auto& [handle, bound] : bound_) {
        if (bound.native == event.xconfigure.window) bound.changed = true;
      }
    }
    const auto settled = Clock::now() - kSettle;
    for (auto& [handle, bound] : bound_) {
      if (lost_) break;
      if (!bound.changed || bound.asked > settled) continue;
      bound.changed = false;
      const auto geometry = outer_geometry_locked(bound.native);
      if (!geometry || bound.mirrored.geometry == geometry) continue;
      const bool replayed = std::any_of(bound.history.begin(), bound.history.end(),
                                        [&](const auto& entry) { return entry.first == *geometry; }) ||
                            (bound.shown && Clock::now() - *bound.shown < kReplayWindow);
      if (replayed && bound.mirrored.geometry) {
        const Geometry& want = *bound.mirrored.geometry;
        XMoveResizeWindow(display_, bound.native, want.x, want.y, static_cast<unsigned>(want.width),
                          static_cast<unsigned>(want.height));
        bound.asked = Clock::now();
        continue;
      }
      bound.mirrored.geometry = geometry;
      outside.push_back({WindowHandle{handle}, *geometry, bound.moved});
    }
  }

  // Where the window is: its frame's corner (as a move asks for it) and its own size.
  std::optional<Geometry> outer_geometry_locked(Window native) {
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_, native, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
    if (!XTranslateCoordinates(display_, native, root, 0, 0, &x, &y, &child)) return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, native, frame_extents_, 0, 4, False, XA_CARDINAL, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && count == 4) {
        const auto* extents = reinterpret_cast<const unsigned long*>(data);
        x -= static_cast<int>(extents[0]);
        y -= static_cast<int>(extents[2]);
      }
      XFree(data);
    }
    return Geometry{x, y, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  }

  // One step of a title-bar drag: the window follows the pointer; once the button is up its
  // place goes to the page's window as a move from outside does.
  void step_drag() {
    std::optional<Outside> ended;
    {
      std::lock_guard lock(mutex_);
      if (!drag_ || lost_) return;
      Window root = 0, child = 0;
      int x = 0, y = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
      const Drag& d = *drag_;
      // Its own press released ends the drag where the button came up.
      if (d.press != 0) {
        const auto press = system_pointer().last_left_press();
        if (!press || press->serial != d.press) {
          mask &= ~static_cast<unsigned>(Button1Mask);
        } else if (press->released_at) {
          x = press->released_at->x;
          y = press->released_at->y;
          mask &= ~static_cast<unsigned>(Button1Mask);
        }
      }
      const int left = d.start.x + x - d.pointer_x;
      const int top = d.start.y + y - d.pointer_y;
      XMoveWindow(display_, d.native, left, top);
      XFlush(display_);
      if ((mask & Button1Mask) != 0) return;
      ended = Outside{WindowHandle{}, Geometry{left, top, d.start.width, d.start.height}, d.moved};
      drag_.reset();
    }
    if (ended->moved) ended->moved(ended->geometry.x, ended->geometry.y, ended->geometry.width, ended->geometry.height);
  }

  void run() {
    const int fd = ConnectionNumber(display_);
    while (!stop_) {
      pollfd poll_fd{fd, POLLIN, 0};
      const bool dragging = [&] {
        std::lock_guard lock(mutex_);
        return drag_.has_value();
      }();
      if (lost_ || ::poll(&poll_fd, 1, dragging ? 8 : 20) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      step_drag();
      std::vector<Found> answers;
      look_up(answers);
      for (auto& answer : answers) {
        if (answer.window) bind_native(*answer.window, answer.native, answer.moved, answer.hints);
        if (answer.done) answer.done(answer.bound);
      }
      std::vector<Outside> outside;
      std::vector<WindowHandle> retaken;
      drain(outside, retaken);
      for (const auto window : retaken) mirror(window);
      if (!retaken.empty()) restack();
      // The model's window follows, as the system tells a window of its move; not mirrored
      // back, since the X window is already there.
      for (const auto& move : outside) {
        model_.set_window_pos(move.window, ZPlace::none(), move.geometry.x, move.geometry.y, move.geometry.width,
                              move.geometry.height, kNoZOrder | kNoActivate);
        if (move.moved) move.moved(move.geometry.x, move.geometry.y, move.geometry.width, move.geometry.height);
      }
    }
  }

  Display* display_;
  WindowModel& model_;
  int shape_event_;
  Atom state_, above_, skip_taskbar_, skip_pager_, motif_, type_, utility_, normal_, user_time_, pid_, net_name_,
      utf8_, frame_extents_, restack_;

  mutable std::mutex mutex_;  // the connection and everything below
  std::map<std::uint64_t, Bound> bound_;
  std::map<std::uint64_t, std::vector<WindowHandle>> batches_;
  std::map<std::string, WindowHandle, std::less<>> labels_;
  struct Page {
    Window native;
    PageWindowMoved moved;
    PageWindowHints hints;
  };
  std::map<std::string, Page, std::less<>> pages_;
  std::vector<Lookup> lookups_;
  struct Drag {
    Window native;
    int pointer_x, pointer_y;
    Geometry start;
    PageWindowMoved moved;
    std::uint64_t press;  // the system's serial of its press, 0 when unknown
  };
  std::optional<Drag> drag_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};  // the server went away: nothing calls Xlib on it again
  std::thread thread_;
};

}  // namespace

tl::expected<std::unique_ptr<X11Windows>, std::string> open_x11_windows(const std::string& display_name,
                                                                         WindowModel& model) {
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return tl::unexpected(std::string("cannot open the X display"));
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    return tl::unexpected(std::string("the X display has no SHAPE extension"));
  }
  x11::adopt_connection(display);
  if (g_display.exchange(display) == nullptr) {
    g_previous_io = XSetIOErrorHandler(on_io_error);
  }
  return std::make_unique<X11WindowSystem>(display, model, event_base);
}

}  // namespace platform
