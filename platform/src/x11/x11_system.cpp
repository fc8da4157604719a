// The desktop, monitors, pointer and refresh of one X connection, and the thread that reads its
// events: screen changes become display-change broadcasts, the root's active window the
// foreground events, and each window that was ever in front is watched for its own changes.
// Handlers run on the UI thread that registered them, as a window's messages would reach it.
#include "platform/x11_system.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/Xrandr.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "base/try.hpp"
#include "platform/testing/desktop_model.hpp"
#include "platform/testing/pointer_model.hpp"
#include "platform/ui_thread.hpp"
#include "x11_connection.hpp"
#include "x11_lost.hpp"
#include "x11_presses.hpp"
#include "platform/x11_errors.hpp"

namespace platform {
namespace {

using x11::Connection;

// Our ids stay clear of the desktop model's, which keeps the registrations X has no word for.
constexpr HookId kFirstHookId = HookId{1} << 40;

// Our connections, whose lost server is a state the facilities report.
std::mutex g_displays_mutex;
std::set<Display*> g_displays;

// A lost connection of ours is a state the facilities report: Xlib's own handler would end the
// process before the connection's exit handler below could say otherwise.
XIOErrorHandler g_previous_io_handler = nullptr;

int on_io_error(Display* display) {
  {
    std::lock_guard lock(g_displays_mutex);
    if (g_displays.count(display) != 0) return 0;
  }
  return g_previous_io_handler != nullptr ? g_previous_io_handler(display) : 0;
}

void on_connection_lost(Display*, void* connection) { static_cast<Connection*>(connection)->lost.store(true); }

class System final : public X11System, public Desktop, public Monitors, public Pointer, public Vsync {
 public:
  System(Display* display, int wake, int randr_event_base, int input_opcode, int fixes_event_base,
         std::unique_ptr<x11::PressRecorder> presses)
      : c_(display),
        wake_(wake),
        input_opcode_(input_opcode),
        fixes_event_base_(fixes_event_base),
        presses_(std::move(presses)) {
    c_.randr_event_base = randr_event_base;
    {
      std::lock_guard lock(g_displays_mutex);
      // Once for the process: the handlers stay and pass other connections' errors on.
      static const bool installed = [] {
        g_previous_io_handler = XSetIOErrorHandler(on_io_error);
        return true;
      }();
      (void)installed;
      g_displays.insert(display);
    }
    x11::adopt_connection(display);
    XSetIOErrorExitHandler(display, on_connection_lost, &c_);
    XSelectInput(display, c_.root, PropertyChangeMask | SubstructureNotifyMask);
    XRRSelectInput(display, c_.root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    int shape_event = 0;
    int shape_error = 0;
    c_.has_shape = XShapeQueryExtension(display, &shape_event, &shape_error) != 0;
    if (fixes_event_base_ >= 0) {
      // A compositing manager holds this selection while it runs: its coming and going is the
      // composition's change.
      const std::string manager = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
      XFixesSelectSelectionInput(display, c_.root, c_.atom(manager.c_str()),
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    }
    active_ = read_active();
    if (active_ != 0) watch(active_);
    screen_ = x11::read_screen(c_);
    XFlush(display);
    reader_ = std::thread([this] { read_events(); });
  }

  ~System() override {
    stop_.store(true);
    poke();
    reader_.join();
    // Still ours while it closes, so that a server gone meanwhile is no exit either. A lost
    // connection is left unclosed: Xlib would write to it once more.
    if (c_.usable()) XCloseDisplay(c_.display);
    {
      std::lock_guard lock(g_displays_mutex);
      g_displays.erase(c_.display);
    }
    x11::release_connection(c_.display);
    ::close(wake_);
  }

  Desktop& desktop() override { return *this; }
  Monitors& monitors() override { return *this; }
  Pointer& pointer() override { return *this; }
  Vsync& vsync() override { return *this; }
  bool connected() const override { return c_.usable(); }

  double refresh_rate() const override {
    const Locked lock(*this);
    const double rate = screen_locked().refresh_rate;
    return rate > 0 ? rate : kX11FallbackRefreshRate;
  }

  void broadcast(Broadcast what) override {
    std::vector<std::pair<HookId, UiThread*>> targets;
    {
      std::lock_guard lock(hooks_mutex_);
      for (const auto& [id, receiver] : receivers_) targets.emplace_back(id, receiver.ui);
    }
    for (const auto& [id, ui] : targets) {
      deliver(ui, [this, id = id, what] {
        ReceiverProc proc;
        {
          // A receiver released before its turn comes hears nothing.
          std::lock_guard lock(hooks_mutex_);
          const auto it = receivers_.find(id);
          if (it == receivers_.end()) return;
          proc = it->second.proc;
        }
        proc(what);
      });
    }
  }

  // ---- Monitors ----
  tl::expected<std::vector<MonitorInfo>, std::string> monitors() const override {
    const Locked lock(*this);
    if (!c_.usable()) return base::fail(kX11DisplayLostText);
    // Read at every call: a virtual monitor (`xrandr --setmonitor`) changes without any notice.
    screen_dirty_ = true;
    auto list = screen_locked().monitors;
    if (!c_.usable()) return base::fail(kX11DisplayLostText);
    return list;
  }

  tl::expected<std::optional<MonitorInfo>, std::string> monitor_from_point(PixelPoint point) const override {
    const auto list = QUILLET_TRY(monitors());
    return x11::nearest_monitor(list, point);
  }

  // ---- Pointer ----
  tl::expected<PixelPoint, std::string> cursor_position() const override {
    const Locked lock(*this);
    if (!c_.usable()) return base::fail(kX11DisplayLostText);
    Window root_return = None;
    Window child = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    const Bool same_screen = XQueryPointer(c_.display, c_.root, &root_return, &child, &x, &y, &wx, &wy, &mask);
    if (!c_.usable()) return base::fail(kX11DisplayLostText);
    if (!same_screen) return base::fail(kCursorUnreadableText);
    return PixelPoint{x, y};
  }

  bool left_button_down() const override {
    const Locked lock(*this);
    if (!c_.usable()) return false;
    Window root_return = None;
    Window child = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(c_.display, c_.root, &root_return, &child, &x, &y, &wx, &wy, &mask);
    return c_.usable() && (mask & Button1Mask) != 0;
  }

  std::optional<PointerPress> last_left_press() const override {
    if (!presses_ || !c_.usable()) return std::nullopt;
    return presses_->last_left_press();
  }

  // ---- Vsync: the refresh instants of the primary monitor's mode, one grid for every waiter ----
  tl::expected<void, std::string> wait() override {
    if (!c_.usable()) return base::fail(kVsyncUnavailableText);
    const std::chrono::duration<double> period(1.0 / refresh_rate());
    const auto since = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch());
    const auto next = std::chrono::duration<double>((std::floor(since / period) + 1) * period.count());
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(next)));
    if (!c_.usable()) return base::fail(kVsyncUnavailableText);
    return {};
  }
  void sleep(base::Clock::Duration duration) override { std::this_thread::sleep_for(duration); }

  // ---- Desktop ----
  std::uint32_t own_process() const override { return static_cast<std::uint32_t>(::getpid()); }

  DesktopWindowId foreground() const override {
    const Locked lock(*this);
    if (!c_.usable()) return 0;
    return read_active();
  }

  std::optional<DesktopWindow> window(DesktopWindowId id) const override {
    const Locked lock(*this);
    if (id == 0 || !c_.usable()) return std::nullopt;
    return x11::read_window(c_, static_cast<Window>(id));
  }

  DesktopWindowId window_from_point(PixelPoint point) const override {
    const Locked lock(*this);
    if (!c_.usable()) return 0;
    Window root_return = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(c_.display, c_.root, &root_return, &parent, &children, &count)) return 0;
    Window hit = None;
    DesktopWindowId client = 0;
    // Bottom first: the topmost viewable window holding the point wins. Outside a window's input
    // shape the point reaches the window below, as a press there would.
    for (unsigned i = count; i-- > 0 && hit == None;) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(c_.display, children[i], &a)) continue;
      if (a.map_state != IsViewable || a.c_class == InputOnly) continue;
      const int edge = 2 * a.border_width;
      if (point.x < a.x || point.y < a.y || point.x >= a.x + a.width + edge || point.y >= a.y + a.height + edge) continue;
      const DesktopWindowId inside = x11::client_of(c_, children[i]);
      if (!x11::takes_input(c_, children[i], point) || !x11::takes_input(c_, static_cast<Window>(inside), point)) continue;
      hit = children[i];
      client = inside;
    }
    if (children != nullptr) XFree(children);
    return client;
  }

  tl::expected<HookId, std::string> create_receiver(ReceiverProc proc) override {
    std::lock_guard lock(hooks_mutex_);
    const HookId id = next_id_++;
    receivers_.emplace(id, Receiver{std::move(proc), UiThread::current()});
    return id;
  }
  // Power changes do not come through X: the model's registrations, which a run here never fires.
  tl::expected<HookId, std::string> register_power_notification(HookId receiver) override {
    return desktop_model().register_power_notification(receiver);
  }
  // Every press of the pointer's buttons anywhere, from the raw input events of XInput 2 (no
  // grab, so every program still gets its clicks); the model's where the server has none.
  tl::expected<HookId, std::string> hook_mouse(MouseProc proc) override {
    if (input_opcode_ < 0) return desktop_model().hook_mouse(std::move(proc));
    {
      const Locked lock(*this);
      if (!c_.usable()) return base::fail(kX11DisplayLostText);
      if (!raw_buttons_selected_) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(c_.display, c_.root, &mask, 1);
        XFlush(c_.display);
        raw_buttons_selected_ = true;
      }
    }
    std::lock_guard lock(hooks_mutex_);
    const HookId id = next_id_++;
    mouse_hooks_.emplace(id, MouseHook{std::move(proc), UiThread::current()});
    return id;
  }

  tl::expected<HookId, std::string> hook_window_events(WindowEvent first, WindowEvent last, bool own_process_only,
                                                       WindowEventProc proc) override {
    std::lock_guard lock(hooks_mutex_);
    const HookId id = next_id_++;
    hooks_.emplace(id, Hook{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), own_process_only,
                            std::move(proc), UiThread::current()});
    return id;
  }

  bool release(HookId id) override {
    if (id < kFirstHookId) return desktop_model().release(id);
    std::lock_guard lock(hooks_mutex_);
    return receivers_.erase(id) + hooks_.erase(id) + mouse_hooks_.erase(id) != 0;
  }

  void set_foreground(DesktopWindowId id) override {
    const Locked lock(*this);
    if (id == 0 || !c_.usable()) return;
    const Window w = static_cast<Window>(id);
    if (x11::supported(c_, c_.atom("_NET_ACTIVE_WINDOW"))) {
      // Source 2: a request on the user's behalf, which focus-stealing prevention lets through.
      send_to_root(w, c_.atom("_NET_ACTIVE_WINDOW"), {2, CurrentTime, 0, 0, 0});
    } else {
      XRaiseWindow(c_.display, w);
      XSetInputFocus(c_.display, w, RevertToParent, CurrentTime);
    }
    XFlush(c_.display);
  }

  void restore_window(DesktopWindowId id) override {
    const Locked lock(*this);
    if (id == 0 || !c_.usable()) return;
    const Window w = static_cast<Window>(id);
    const auto facts = x11::read_window(c_, w);
    if (!facts) return;
    if (facts->iconic) {
      // Mapping an iconic window is its return to the normal state.
      XMapRaised(c_.display, w);
    } else if (facts->zoomed) {
      send_to_root(w, c_.atom("_NET_WM_STATE"),
                   {0, static_cast<long>(c_.atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                    static_cast<long>(c_.atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 1, 0});
    }
    XFlush(c_.display);
  }

 private:
  // The connection held for one call. Replies read during the call may have queued events behind
  // them, which the reading thread's poll on the socket would not see: it is woken for them.
  struct Locked {
    explicit Locked(const System& s) : system(s), lock(s.c_.mutex) {}
    ~Locked() {
      if (system.c_.usable() && XQLength(system.c_.display) > 0) system.poke();
    }
    const System& system;
    std::lock_guard<std::mutex> lock;
  };

  struct Receiver {
    ReceiverProc proc;
    UiThread* ui;
  };
  struct Hook {
    std::uint32_t first;
    std::uint32_t last;
    bool own_process_only;
    WindowEventProc proc;
    UiThread* ui;
  };
  struct MouseHook {
    MouseProc proc;
    UiThread* ui;
  };
  struct Change {
    WindowEvent event;
    Window window;
  };
  struct Press {
    MouseMessage message;
    PixelPoint point;
  };

  static void deliver(UiThread* ui, std::function<void()> fn) {
    // A UI thread that has ended takes no more work; nothing runs in its place.
    if (ui == nullptr) {
      fn();
    } else {
      (void)ui->post(std::move(fn));
    }
  }

  // Under the mutex: the cached screen, read again after a change was heard.
  const x11::Screen& screen_locked() const {
    if (screen_dirty_ && c_.usable()) {
      screen_ = x11::read_screen(c_);
      screen_dirty_ = false;
    }
    return screen_;
  }

  void send_to_root(Window w, Atom type, std::array<long, 5> data) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(c_.display, c_.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }

  // Under the mutex. The window manager's active window, else the input focus's top level.
  DesktopWindowId read_active() const {
    const auto active = c_.longs(c_.root, c_.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!active.empty()) return static_cast<DesktopWindowId>(active[0]);
    if (x11::supported(c_, c_.atom("_NET_ACTIVE_WINDOW"))) return 0;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(c_.display, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == c_.root) return 0;
    return x11::client_of(c_, x11::top_level_of(c_, focus));
  }

  // Under the mutex: the program's window in a top level, remembered for the frame's destruction.
  Window client_of_top_level(Window top) {
    const auto client = static_cast<Window>(x11::client_of(c_, top));
    if (client != top) clients_[top] = client;
    return client;
  }

  // Under the mutex: the window's own changes reach us from now on.
  void watch(Window w) {
    if (!watched_.insert(w).second) return;
    XSelectInput(c_.display, w, StructureNotifyMask);
  }

  // Reading thread, under the mutex: what one event means for the receivers and hooks.
  void take_event(XEvent& event, bool& screen_changed, bool& settings_changed, bool& composition_changed,
                  std::vector<Change>& changes, std::vector<Press>& presses) {
    const int type = event.type;
    if (fixes_event_base_ >= 0 && type == fixes_event_base_ + XFixesSelectionNotify) {
      composition_changed = true;
      return;
    }
    if (type == GenericEvent && event.xcookie.extension == input_opcode_) {
      if (!XGetEventData(c_.display, &event.xcookie)) return;
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      if (const auto message = mouse_message(event.xcookie.evtype == XI_RawButtonPress, raw->detail)) {
        Window root_return = None;
        Window child = None;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(c_.display, c_.root, &root_return, &child, &x, &y, &wx, &wy, &mask);
        presses.push_back({*message, {x, y}});
      }
      XFreeEventData(c_.display, &event.xcookie);
      return;
    }
    if (type == c_.randr_event_base + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);
      screen_changed = true;
      return;
    }
    if (type == c_.randr_event_base + RRNotify) {
      screen_changed = true;
      return;
    }
    switch (type) {
      case PropertyNotify:
        if (event.xproperty.window != c_.root) return;
        if (event.xproperty.atom == c_.atom("_NET_ACTIVE_WINDOW")) {
          const auto now = read_active();
          if (now == active_) return;
          active_ = now;
          if (now != 0) {
            watch(static_cast<Window>(now));
            changes.push_back({WindowEvent::foreground, static_cast<Window>(now)});
          }
        } else if (event.xproperty.atom == c_.atom("_NET_WORKAREA") ||
                   event.xproperty.atom == c_.atom("_NET_CURRENT_DESKTOP") ||
                   event.xproperty.atom == XA_RESOURCE_MANAGER) {
          screen_dirty_ = true;
          settings_changed = true;
        }
        return;
      case CreateNotify:
        if (event.xcreatewindow.parent == c_.root) {
          changes.push_back({WindowEvent::create, event.xcreatewindow.window});
        }
        return;
      case DestroyNotify: {
        const Window gone = event.xdestroywindow.window;
        if (event.xdestroywindow.event == c_.root) {
          // A top level (a frame, or a window the manager does not frame): its program's window.
          const auto frame = clients_.find(gone);
          const Window client = frame != clients_.end() ? frame->second : gone;
          if (frame != clients_.end()) clients_.erase(frame);
          watched_.erase(client);
          changes.push_back({WindowEvent::destroy, client});
        } else if (watched_.erase(gone) != 0) {
          // Told now; the end of its frame after it names only the frame.
          std::erase_if(clients_, [&](const auto& entry) { return entry.second == gone; });
          changes.push_back({WindowEvent::destroy, gone});
        }
        return;
      }
      case UnmapNotify:
        if (event.xunmap.event == c_.root) {
          changes.push_back({WindowEvent::hide, client_of_top_level(event.xunmap.window)});
        } else if (watched_.count(event.xunmap.window) != 0) {
          changes.push_back({WindowEvent::hide, event.xunmap.window});
        }
        return;
      case MapNotify:
        if (event.xmap.event == c_.root) {
          changes.push_back({WindowEvent::show, client_of_top_level(event.xmap.window)});
        } else if (watched_.count(event.xmap.window) != 0) {
          changes.push_back({WindowEvent::show, event.xmap.window});
        }
        return;
      case ConfigureNotify:
        // Moves of every top level would be noise: only the watched windows' are told.
        if (event.xconfigure.event == event.xconfigure.window && watched_.count(event.xconfigure.window) != 0) {
          changes.push_back({WindowEvent::location, event.xconfigure.window});
        }
        return;
      default:
        return;
    }
  }

  // The messages the hooks know: presses of each button, and the left button's release.
  static std::optional<MouseMessage> mouse_message(bool press, int button) {
    if (!press) return button == 1 ? std::optional(MouseMessage::left_up) : std::nullopt;
    switch (button) {
      case 1:
        return MouseMessage::left_down;
      case 2:
        return MouseMessage::middle_down;
      case 3:
        return MouseMessage::right_down;
      case 8:
      case 9:
        return MouseMessage::x_down;
      default:
        return std::nullopt;  // the wheel's steps
    }
  }

  void fire_press(const Press& press) {
    std::vector<std::pair<HookId, UiThread*>> targets;
    {
      std::lock_guard lock(hooks_mutex_);
      for (const auto& [id, hook] : mouse_hooks_) targets.emplace_back(id, hook.ui);
    }
    for (const auto& [id, ui] : targets) {
      deliver(ui, [this, id = id, press] {
        MouseProc proc;
        {
          std::lock_guard lock(hooks_mutex_);
          const auto it = mouse_hooks_.find(id);
          if (it == mouse_hooks_.end()) return;
          proc = it->second.proc;
        }
        proc(press.message, press.point);
      });
    }
  }

  void fire(const Change& change, bool own_window) {
    std::vector<std::pair<HookId, UiThread*>> targets;
    {
      std::lock_guard lock(hooks_mutex_);
      const auto code = static_cast<std::uint32_t>(change.event);
      for (const auto& [id, hook] : hooks_) {
        if (code < hook.first || code > hook.last || (hook.own_process_only && !own_window)) continue;
        targets.emplace_back(id, hook.ui);
      }
    }
    for (const auto& [id, ui] : targets) {
      deliver(ui, [this, id = id, change] {
        WindowEventProc proc;
        {
          std::lock_guard lock(hooks_mutex_);
          const auto it = hooks_.find(id);
          if (it == hooks_.end()) return;
          proc = it->second.proc;
        }
        proc(change.event, change.window, kWholeWindowObject, kWholeWindowObject);
      });
    }
  }

  void read_events() {
    const int x_socket = ConnectionNumber(c_.display);
    while (!stop_.load()) {
      bool screen_changed = false;
      bool settings_changed = false;
      bool composition_changed = false;
      std::vector<Change> changes;
      std::vector<Press> presses;
      std::vector<bool> own;
      {
        const Locked lock(*this);
        while (c_.usable() && XPending(c_.display) > 0) {
          XEvent event;
          XNextEvent(c_.display, &event);
          take_event(event, screen_changed, settings_changed, composition_changed, changes, presses);
        }
        if (screen_changed) screen_dirty_ = true;
        // One change heard twice (a watched top level, as itself and as the root's child) is told once.
        std::vector<Change> unique;
        for (const auto& change : changes) {
          if (std::none_of(unique.begin(), unique.end(),
                           [&](const Change& c) { return c.event == change.event && c.window == change.window; })) {
            unique.push_back(change);
          }
        }
        changes = std::move(unique);
        for (const auto& change : changes) {
          bool mine = false;
          if (change.event == WindowEvent::destroy) {
            mine = own_windows_.erase(change.window) != 0;
          } else if (own_windows_.count(change.window) != 0) {
            mine = true;  // known, and maybe gone by now
          } else if (const auto facts = x11::read_window(c_, change.window); facts && facts->process == own_process()) {
            mine = true;
            own_windows_.insert(change.window);
          }
          own.push_back(mine);
        }
      }
      for (const auto& press : presses) fire_press(press);
      for (std::size_t i = 0; i < changes.size(); ++i) fire(changes[i], own[i]);
      if (screen_changed) broadcast(Broadcast::display_change);
      if (settings_changed) broadcast(Broadcast::setting_change);
      if (composition_changed) broadcast(Broadcast::composition_changed);
      if (!c_.usable()) break;
      if (!x11::wait_for_x(x_socket, wake_)) {
        c_.lost.store(true);
        break;
      }
    }
    if (!c_.usable() && !stop_.load()) {
      // Everyone who placed windows hears it and finds the monitors unreadable.
      std::fprintf(stderr, "%s\n", kX11DisplayLostText);
      broadcast(Broadcast::display_change);
    }
  }

  void poke() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  Connection c_;
  int wake_;
  const int input_opcode_;      // XInput 2's major opcode, -1 without it
  const int fixes_event_base_;  // -1 without XFixes
  bool raw_buttons_selected_ = false;
  // Under c_.mutex.
  mutable x11::Screen screen_;
  mutable bool screen_dirty_ = false;
  DesktopWindowId active_ = 0;
  std::set<Window> watched_;
  std::map<Window, Window> clients_;  // frame → the program's window in it
  std::set<Window> own_windows_;      // ours among those told, for their destruction

  std::mutex hooks_mutex_;
  HookId next_id_ = kFirstHookId;
  std::map<HookId, Receiver> receivers_;
  std::map<HookId, Hook> hooks_;
  std::map<HookId, MouseHook> mouse_hooks_;

  std::atomic<bool> stop_{false};
  std::unique_ptr<x11::PressRecorder> presses_;
  std::thread reader_;
};

}  // namespace

tl::expected<std::unique_ptr<X11System>, std::string> open_x11_system(const std::string& display_name) {
  auto opened = x11::open_display(display_name);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  Display* display = *opened;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor) ||
      major < 1 || (major == 1 && minor < 5)) {
    XCloseDisplay(display);
    return base::fail("the X display has no RandR 1.5");
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    XCloseDisplay(display);
    return base::fail("cannot make the desktop's wake-up descriptor");
  }
  int input_opcode = -1;
  int input_event = 0;
  int input_error = 0;
  // From 2.1 on, raw events arrive during another client's grab too (a press's implicit grab
  // would hide its own release otherwise).
  int input_major = 2;
  int input_minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &input_opcode, &input_event, &input_error) ||
      XIQueryVersion(display, &input_major, &input_minor) != Success || input_minor < 1) {
    input_opcode = -1;
  }
  int fixes_event_base = -1;
  int fixes_error_base = 0;
  if (!XFixesQueryExtension(display, &fixes_event_base, &fixes_error_base)) fixes_event_base = -1;
  // Without RECORD a gesture starts where the pointer is when it hears of its press.
  auto presses = x11::record_presses(display_name);
  return std::make_unique<System>(display, wake, event_base, input_opcode, fixes_event_base, std::move(presses));
}

}  // namespace platform
