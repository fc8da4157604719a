// The window records, their registry and the events each operation queues.
#include "framework/window.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/try.hpp"
#include "platform/page_windows.hpp"

namespace framework {
namespace detail {

// Keeps an in-memory record of each window and turns operations on it into events. A Window handle
// shares its record with the registry, whose one mutex guards the list of open windows, their
// states and the handlers. Writers go through `change`, which edits a record and queues events
// under the lock, then calls the event handler after unlocking, so a handler may itself call back
// into any window. Getters of the state copy it out through `read`. Once a window is closed or its
// registry is gone, operations answer not found.
struct WindowCore {
  std::string label;
  WindowConfig config;
  WindowState state;
  // Goes false once, in destroy() or with the registry, and never back: a new window under the
  // same label gets a new record, so old handles stay closed.
  bool open = true;
  // Lets `config.focused` take the focus on the first show only; a window hidden and shown again
  // does not take it.
  bool shown_once = false;
  std::shared_ptr<const WebMessageHandler> on_web_message;
  // Weak, because the registry's list owns the records: a strong pointer back would be a cycle
  // that frees neither.
  std::weak_ptr<RegistryShared> registry;
};

// The handlers are held by shared pointers to const so that an operation can copy one under the
// lock and call it afterwards, even if a setter replaces it in between.
struct RegistryShared {
  std::mutex mutex;
  std::vector<std::shared_ptr<WindowCore>> windows;  // open ones, in creation order
  std::shared_ptr<const WindowRegistry::EventHandler> on_event;
  std::shared_ptr<const WindowRegistry::CloseHandler> on_close;
  std::shared_ptr<const WindowRegistry::VisibilityHandler> on_visibility;
};

using Pending = std::vector<std::pair<std::shared_ptr<WindowCore>, WindowEvent>>;

struct WindowAccess {
  static Window make(std::shared_ptr<WindowCore> core) { return Window(std::move(core)); }
  static const std::shared_ptr<WindowCore>& core(const Window& w) { return w.core_; }
};

}  // namespace detail

namespace {

using detail::Pending;
using detail::RegistryShared;
using detail::WindowAccess;
using detail::WindowCore;

tl::unexpected<std::string> not_found() { return base::fail(kWindowNotFound); }

// Call without the registry's lock. Events go out in queue order on the calling thread and are
// moved from, so `pending` is spent afterwards; with no handler set they are dropped.
void deliver(const std::shared_ptr<const WindowRegistry::EventHandler>& handler, Pending& pending) {
  if (!handler || !*handler) return;
  for (auto& [core, event] : pending) (*handler)(WindowAccess::make(core), std::move(event));
}

// Runs `fn(shared, core, pending)` under the registry's lock on an open window, then hands the
// queued events on without the lock.
template <class F>
tl::expected<void, std::string> change(const std::shared_ptr<WindowCore>& core, F&& fn) {
  // The strong pointer also keeps the mutex alive until the call ends, should the registry be
  // destroyed meanwhile.
  const auto shared = core->registry.lock();
  if (!shared) return not_found();
  Pending pending;
  std::shared_ptr<const WindowRegistry::EventHandler> handler;
  {
    std::lock_guard lock(shared->mutex);
    if (!core->open) return not_found();
    fn(*shared, core, pending);
    // Taken under the same lock as the change, so a handler set later does not hear of this
    // change.
    handler = shared->on_event;
  }
  deliver(handler, pending);
  return {};
}

// Runs `fn` on an open window's state under the lock. `fn` must return a value, not a reference
// into the state, which would be read after the lock is gone.
template <class F>
auto read(const std::shared_ptr<WindowCore>& core, F&& fn) -> tl::expected<decltype(fn(core->state)), std::string> {
  const auto shared = core->registry.lock();
  if (!shared) return not_found();
  std::lock_guard lock(shared->mutex);
  if (!core->open) return not_found();
  return fn(core->state);
}

// Needs the lock held. Queues an event only for a window that had the focus, so repeated calls are
// silent.
void drop_focus(const std::shared_ptr<WindowCore>& core, Pending& pending) {
  if (!core->state.focused) return;
  core->state.focused = false;
  pending.emplace_back(core, window_event::Focused{false});
}

// Needs the lock held, and keeps at most one window focused. The others lose the focus first: with
// A focused, taking it for B queues A false, then B true; taking it again for B queues nothing.
void take_focus(RegistryShared& shared, const std::shared_ptr<WindowCore>& core, Pending& pending) {
  for (const auto& other : shared.windows) {
    if (other != core) drop_focus(other, pending);
  }
  if (core->state.focused) return;
  core->state.focused = true;
  pending.emplace_back(core, window_event::Focused{true});
}

// Shows or hides; the visibility handler hears of a real change once the events are handed on.
tl::expected<void, std::string> set_visibility(const std::shared_ptr<WindowCore>& core, bool visible) {
  bool changed = false;
  std::shared_ptr<const WindowRegistry::VisibilityHandler> handler;
  QUILLET_TRY(change(core, [&](RegistryShared& shared, const std::shared_ptr<WindowCore>& me, Pending& pending) {
    // Compared before the write below, since only a real change reaches the visibility handler. No
    // window event is queued for visibility itself, only for focus.
    changed = me->state.visible != visible;
    me->state.visible = visible;
    handler = shared.on_visibility;
    if (!visible) {
      drop_focus(me, pending);
    } else if (!me->shown_once) {
      me->shown_once = true;
      if (me->config.focused) take_focus(shared, me, pending);
    }
  }));
  if (changed && handler && *handler) (*handler)(WindowAccess::make(core));
  return {};
}

std::uint32_t scaled(std::uint32_t logical, double scale) {
  const double v = std::round(static_cast<double>(logical) * scale);
  if (!(v >= 0)) return 0;
  if (v >= 4294967295.0) return 4294967295U;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// The ranges are compared by hand, so the locale has no say and bytes outside ASCII fail: "main-2"
// passes, "my window" does not. Empty is refused first, as `all_of` is true for no characters.
bool is_valid_window_label(std::string_view label) {
  if (label.empty()) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// Label and config are read without the lock because they are written only before the record is
// shared. The references last as long as some handle or the registry holds the record.
const std::string& Window::label() const { return core_->label; }
const WindowConfig& Window::config() const { return core_->config; }

// Replaces any earlier handler. An empty function turns delivery off, since deliver_web_message()
// tests for it.
tl::expected<void, std::string> Window::on_web_message(WebMessageHandler handler) const {
  const auto shared = core_->registry.lock();
  if (!shared) return not_found();
  std::lock_guard lock(shared->mutex);
  if (!core_->open) return not_found();
  core_->on_web_message = std::make_shared<const WebMessageHandler>(std::move(handler));
  return {};
}

// True means a handler was called; false means the window is closed or has none. The handler runs
// on the caller's thread without the lock, so it may close the window or set another handler.
bool Window::deliver_web_message(const WebMessage& message) const {
  std::shared_ptr<const WebMessageHandler> handler;
  {
    const auto shared = core_->registry.lock();
    if (!shared) return false;
    std::lock_guard lock(shared->mutex);
    if (!core_->open) return false;
    handler = core_->on_web_message;
  }
  if (!handler || !*handler) return false;
  (*handler)(message);
  return true;
}

// The answer can be out of date as soon as it is returned; operations check again under their own
// lock.
bool Window::is_open() const {
  const auto shared = core_->registry.lock();
  if (!shared) return false;
  std::lock_guard lock(shared->mutex);
  return core_->open;
}

// One copy under one lock, so its fields belong together; separate getters may see a change
// between them.
tl::expected<WindowState, std::string> Window::state() const {
  return read(core_, [](const WindowState& s) { return s; });
}
tl::expected<bool, std::string> Window::is_visible() const {
  return read(core_, [](const WindowState& s) { return s.visible; });
}
tl::expected<bool, std::string> Window::is_focused() const {
  return read(core_, [](const WindowState& s) { return s.focused; });
}
tl::expected<bool, std::string> Window::is_minimized() const {
  return read(core_, [](const WindowState& s) { return s.minimized; });
}
tl::expected<bool, std::string> Window::is_maximized() const {
  return read(core_, [](const WindowState& s) { return s.maximized; });
}
tl::expected<Position, std::string> Window::outer_position() const {
  return read(core_, [](const WindowState& s) { return s.outer_position; });
}
tl::expected<Size, std::string> Window::inner_size() const {
  return read(core_, [](const WindowState& s) { return s.inner_size; });
}
tl::expected<double, std::string> Window::scale_factor() const {
  return read(core_, [](const WindowState& s) { return s.scale_factor; });
}

tl::expected<void, std::string> Window::show() const { return set_visibility(core_, true); }

tl::expected<void, std::string> Window::hide() const { return set_visibility(core_, false); }

// Moves the focus only: a hidden or minimized window stays so.
tl::expected<void, std::string> Window::set_focus() const {
  return change(core_, [](RegistryShared& shared, const std::shared_ptr<WindowCore>& me, Pending& pending) {
    take_focus(shared, me, pending);
  });
}

tl::expected<void, std::string> Window::lose_focus() const {
  return change(
      core_, [](RegistryShared&, const std::shared_ptr<WindowCore>& me, Pending& pending) { drop_focus(me, pending); });
}

// Size, visibility and the maximized flag are kept for the return. The Resized event carries the
// unchanged size and serves as the notice: a focused 800x600 window queues Focused false, then
// Resized 800x600.
tl::expected<void, std::string> Window::minimize() const {
  return change(core_, [](RegistryShared&, const std::shared_ptr<WindowCore>& me, Pending& pending) {
    if (me->state.minimized) return;
    me->state.minimized = true;
    drop_focus(me, pending);
    pending.emplace_back(me, window_event::Resized{me->state.inner_size});
  });
}

// The focus dropped by minimize() is not given back, and a window that was maximized is maximized
// again.
tl::expected<void, std::string> Window::unminimize() const {
  return change(core_, [](RegistryShared&, const std::shared_ptr<WindowCore>& me, Pending& pending) {
    if (!me->state.minimized) return;
    me->state.minimized = false;
    pending.emplace_back(me, window_event::Resized{me->state.inner_size});
  });
}

namespace {

// No value means toggle.
tl::expected<void, std::string> set_maximized(const std::shared_ptr<WindowCore>& window, std::optional<bool> value) {
  return change(window, [value](RegistryShared&, const std::shared_ptr<WindowCore>& me, Pending& pending) {
    const bool next = value.value_or(!me->state.maximized);
    // A minimized window goes on even when the flag already matches, because each of these calls
    // also restores it: maximize() on a window both maximized and minimized clears only the
    // minimized flag and queues one Resized.
    if (next == me->state.maximized && !me->state.minimized) return;
    me->state.maximized = next;
    me->state.minimized = false;
    pending.emplace_back(me, window_event::Resized{me->state.inner_size});
  });
}

}  // namespace

tl::expected<void, std::string> Window::maximize() const { return set_maximized(core_, true); }
tl::expected<void, std::string> Window::unmaximize() const { return set_maximized(core_, false); }
tl::expected<void, std::string> Window::toggle_maximize() const { return set_maximized(core_, std::nullopt); }

tl::expected<void, std::string> Window::set_position(Position position) const {
  return change(core_, [position](RegistryShared&, const std::shared_ptr<WindowCore>& me, Pending& pending) {
    // An unchanged position queues nothing, which also stops a move reported back from the page's
    // window from going round again.
    if (me->state.outer_position == position) return;
    me->state.outer_position = position;
    pending.emplace_back(me, window_event::Moved{position});
  });
}

// Takes physical pixels, unlike the config's size, which create() scales.
tl::expected<void, std::string> Window::set_size(Size physical) const {
  return change(core_, [physical](RegistryShared&, const std::shared_ptr<WindowCore>& me, Pending& pending) {
    if (me->state.inner_size == physical) return;
    me->state.inner_size = physical;
    pending.emplace_back(me, window_event::Resized{physical});
  });
}

// Changes the state's title only: config() keeps the one given at creation, and no event is
// queued.
tl::expected<void, std::string> Window::set_title(std::string title) const {
  return change(core_, [&title](RegistryShared&, const std::shared_ptr<WindowCore>& me, Pending&) {
    me->state.title = std::move(title);
  });
}

tl::expected<void, std::string> Window::navigate(std::string url) const {
  // The filter is the caller's code: run it without the lock.
  if (core_->config.on_navigation && !core_->config.on_navigation(url)) {
    // A closed window is reported as not found even when the filter refused the address.
    if (!is_open()) return not_found();
    return tl::unexpected("navigation refused: " + url);
  }
  // Checks again that the window is open, as it may have closed while the filter ran. The address
  // is recorded without an event.
  return change(core_, [&url](RegistryShared&, const std::shared_ptr<WindowCore>& me, Pending&) {
    me->state.url = std::move(url);
  });
}

tl::expected<void, std::string> Window::start_dragging() const {
  // An empty change, used only to check that the window is still open.
  QUILLET_TRY(change(core_, [](RegistryShared&, const std::shared_ptr<WindowCore>&, Pending&) {}));
  // Where the page shows in a window of the system's own, that window follows the pointer.
  platform::drag_page_window(core_->label);
  return {};
}

// Keeps the logical size by rescaling the physical one: 800x600 at 1.0 becomes 1200x900 at 1.5.
// The position stays.
tl::expected<void, std::string> Window::set_scale_factor(double scale) const {
  // Written as a negation so that NaN is refused too. Together with create() this keeps the stored
  // factor above zero, which the division below relies on.
  if (!(scale > 0) || !std::isfinite(scale)) return base::fail("invalid scale factor");
  return change(core_, [scale](RegistryShared&, const std::shared_ptr<WindowCore>& me, Pending& pending) {
    if (me->state.scale_factor == scale) return;
    // Must come before the new factor is stored, or the ratio would be 1.
    const double ratio = scale / me->state.scale_factor;
    me->state.scale_factor = scale;
    me->state.inner_size = {scaled(me->state.inner_size.width, ratio), scaled(me->state.inner_size.height, ratio)};
    // The event carries the new size, so no separate Resized is queued.
    pending.emplace_back(me, window_event::ScaleFactorChanged{scale, me->state.inner_size});
  });
}

// Hands the event on as it is and leaves the record alone: an injected Moved does not change the
// stored position.
tl::expected<void, std::string> Window::inject(WindowEvent event) const {
  return change(core_, [&event](RegistryShared&, const std::shared_ptr<WindowCore>& me, Pending& pending) {
    pending.emplace_back(me, std::move(event));
  });
}

// Asks rather than closes: with a close handler set, that handler decides and its result is
// returned. It runs without the lock and can call destroy(), which does not ask again.
tl::expected<void, std::string> Window::close() const {
  const auto shared = core_->registry.lock();
  if (!shared) return not_found();
  std::shared_ptr<const WindowRegistry::CloseHandler> handler;
  {
    std::lock_guard lock(shared->mutex);
    if (!core_->open) return not_found();
    handler = shared->on_close;
  }
  if (handler && *handler) return (*handler)(*this);
  return destroy();
}

// A second call finds the window closed and fails, so this queues Destroyed once. A focused window
// gets no separate Focused false, and windows that name this one as parent stay open.
tl::expected<void, std::string> Window::destroy() const {
  return change(core_, [](RegistryShared& shared, const std::shared_ptr<WindowCore>& me, Pending& pending) {
    me->open = false;
    me->state.focused = false;
    me->state.visible = false;
    // `me` refers to the handle's pointer, not to the list's element, so it stays valid here.
    // Leaving the list frees the label for a new window.
    std::erase(shared.windows, me);
    pending.emplace_back(me, window_event::Destroyed{});
  });
}

WindowRegistry::WindowRegistry() : shared_(std::make_shared<RegistryShared>()) {}

WindowRegistry::~WindowRegistry() {
  // Handles that outlive the registry see every window as closed.
  std::lock_guard lock(shared_->mutex);
  // Done under the lock because an operation on another thread may be waiting for it; it then
  // finds the window closed. No Destroyed events are sent.
  for (const auto& w : shared_->windows) w->open = false;
  shared_->windows.clear();
}

// An operation already under way may still call the previous handler after this returns, so what
// that handler captured must live long enough.
void WindowRegistry::set_event_handler(EventHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->on_event = std::make_shared<const EventHandler>(std::move(handler));
}

void WindowRegistry::set_close_handler(CloseHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->on_close = std::make_shared<const CloseHandler>(std::move(handler));
}

void WindowRegistry::set_visibility_handler(VisibilityHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->on_visibility = std::make_shared<const VisibilityHandler>(std::move(handler));
}

tl::expected<Window, std::string> WindowRegistry::create(WindowConfig config) {
  if (!is_valid_window_label(config.label)) {
    return tl::unexpected("invalid window label `" + config.label +
                          "`: only ASCII letters, digits and -, /, :, _ are allowed");
  }
  // An unusable factor falls back to 1.0 here, where set_scale_factor() would refuse it.
  if (!(config.scale_factor > 0) || !std::isfinite(config.scale_factor)) config.scale_factor = 1.0;

  auto core = std::make_shared<WindowCore>();
  core->label = config.label;
  core->registry = shared_;
  auto& s = core->state;
  s.label = config.label;
  s.url = config.url;
  s.title = config.title;
  s.scale_factor = config.scale_factor;
  // The config's size is logical, the state's physical: 400x300 at 1.25 gives 500x375. The
  // position below is taken unscaled.
  s.inner_size = {scaled(config.inner_size.width, config.scale_factor),
                  scaled(config.inner_size.height, config.scale_factor)};
  s.outer_position = config.position.value_or(Position{});
  s.visible = config.visible;
  // Moved last, since the lines above still read from it.
  core->config = std::move(config);

  Pending pending;
  std::shared_ptr<const EventHandler> handler;
  {
    std::lock_guard lock(shared_->mutex);
    const auto& label = core->label;
    // Checked under the same lock as the insertion, so two threads cannot both take a label.
    // Closed windows are not in the list and do not count.
    const bool taken =
        std::any_of(shared_->windows.begin(), shared_->windows.end(), [&](const auto& w) { return w->label == label; });
    if (taken) return tl::unexpected("a window with label `" + label + "` already exists");
    // The parent must be open now. The new window is not in the list yet, so it cannot name
    // itself.
    if (const auto& parent = core->config.parent) {
      const bool found = std::any_of(shared_->windows.begin(), shared_->windows.end(),
                                     [&](const auto& w) { return w->label == *parent; });
      if (!found) return tl::unexpected("parent window `" + *parent + "` not found");
    }
    shared_->windows.push_back(core);
    // Being created visible counts as the first show. The visibility handler is not called for it.
    if (core->state.visible) {
      core->shown_once = true;
      if (core->config.focused) take_focus(*shared_, core, pending);
    }
    handler = shared_->on_event;
  }
  // Focus events reach the handler before the caller has the new window.
  deliver(handler, pending);
  return WindowAccess::make(core);
}

// Labels are unique among open windows, so the first match is the only one.
std::optional<Window> WindowRegistry::get(std::string_view label) const {
  std::lock_guard lock(shared_->mutex);
  for (const auto& w : shared_->windows) {
    if (w->label == label) return WindowAccess::make(w);
  }
  return std::nullopt;
}

// A snapshot in creation order; a window in it may close before the caller uses it.
std::vector<Window> WindowRegistry::windows() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<Window> out;
  out.reserve(shared_->windows.size());
  for (const auto& w : shared_->windows) out.push_back(WindowAccess::make(w));
  return out;
}

std::vector<std::string> WindowRegistry::labels() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::string> out;
  out.reserve(shared_->windows.size());
  for (const auto& w : shared_->windows) out.push_back(w->label);
  return out;
}

}  // namespace framework
