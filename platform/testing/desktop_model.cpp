// The desktop model: windows in z order, the foreground, hooks and receivers. Procedures are
// copied out and called after the lock is released, so a hook may ask the model again.
#include "platform/testing/desktop_model.hpp"

#include <algorithm>
#include <utility>

namespace platform {
namespace {

// The right and bottom edges are outside: x = 0 with width 10 covers 0 to 9. The sums are made in
// 64 bits because position plus size can exceed the 32-bit range.
bool contains(const PixelRect& r, PixelPoint p) {
  return p.x >= r.x && p.y >= r.y && std::int64_t{p.x} < std::int64_t{r.x} + r.width &&
         std::int64_t{p.y} < std::int64_t{r.y} + r.height;
}

}  // namespace

DesktopWindowId DesktopModel::foreground() const {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::optional<DesktopWindow> DesktopModel::window(DesktopWindowId id) const {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.id == id; });
  // Id 0 stands for no window and is never found, even if an entry carries it.
  if (id == 0 || found == windows_.end()) return std::nullopt;
  return *found;
}

DesktopWindowId DesktopModel::window_from_point(PixelPoint point) const {
  std::lock_guard lock(mutex_);
  auto hit = [&](const DesktopWindow& w) { return w.visible && !w.iconic && contains(w.rect, point); };
  // The foreground window is tried first, wherever it stands in the list. The rest are searched
  // from the back, since the last entry is the topmost. 0 means that no visible, restored window
  // covers the point.
  const auto front = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.id == foreground_; });
  if (front != windows_.end() && hit(*front)) return front->id;
  for (auto w = windows_.rbegin(); w != windows_.rend(); ++w) {
    if (hit(*w)) return w->id;
  }
  return 0;
}

// Callers hold the lock. An armed failure is used up here and no id is spent on it. Receivers,
// power notifications and hooks draw on one counter, so an id belongs to a single registration.
tl::expected<HookId, std::string> DesktopModel::admit(DesktopStep step) {
  if (auto failure = failures_.extract(step)) return tl::unexpected(std::move(failure.mapped()));
  return next_id_++;
}

tl::expected<HookId, std::string> DesktopModel::create_receiver(ReceiverProc proc) {
  std::lock_guard lock(mutex_);
  auto id = admit(DesktopStep::receiver);
  if (id) receivers_.emplace(*id, std::move(proc));
  return id;
}

tl::expected<HookId, std::string> DesktopModel::register_power_notification(HookId receiver) {
  std::lock_guard lock(mutex_);
  auto id = admit(DesktopStep::power_notification);
  if (id) power_.emplace(*id, receiver);
  return id;
}

tl::expected<HookId, std::string> DesktopModel::hook_window_events(WindowEvent first, WindowEvent last,
                                                                   bool own_process_only, WindowEventProc proc) {
  std::lock_guard lock(mutex_);
  // The two kinds of hook are separate steps, so a test can make one fail and let the other
  // succeed.
  auto id = admit(own_process_only ? DesktopStep::own_window_hook : DesktopStep::global_hook);
  if (id) {
    window_hooks_.emplace(*id, WindowHook{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last),
                                          own_process_only, std::move(proc)});
  }
  return id;
}

tl::expected<HookId, std::string> DesktopModel::hook_mouse(MouseProc proc) {
  std::lock_guard lock(mutex_);
  auto id = admit(DesktopStep::mouse_hook);
  if (id) mouse_hooks_.emplace(*id, std::move(proc));
  return id;
}

bool DesktopModel::release(HookId id) {
  std::lock_guard lock(mutex_);
  // An id is in at most one of the maps, so trying all four is enough. Releasing a receiver does
  // not remove its power notification, which has its own id and must be released separately.
  return receivers_.erase(id) + power_.erase(id) + window_hooks_.erase(id) + mouse_hooks_.erase(id) > 0;
}

std::size_t DesktopModel::live_registrations() const {
  std::lock_guard lock(mutex_);
  return receivers_.size() + power_.size() + window_hooks_.size() + mouse_hooks_.size();
}

void DesktopModel::fail_next(DesktopStep step, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[step] = std::move(text);
}

// Must be called without the lock, which it takes to pick the matching hooks; both ends of a
// hook's event range are included. A hook released by an earlier one in the same round is still
// called, because the copies are already made.
void DesktopModel::fire(WindowEvent event, const DesktopWindow& window) {
  std::vector<WindowEventProc> procs;
  {
    std::lock_guard lock(mutex_);
    const auto code = static_cast<std::uint32_t>(event);
    for (const auto& [id, hook] : window_hooks_) {
      if (code < hook.first || code > hook.last) continue;
      if (hook.own_process_only && window.process != own_process_) continue;
      procs.push_back(hook.proc);
    }
  }
  for (const auto& proc : procs) proc(event, window.id, kWholeWindowObject, kWholeWindowObject);
}

void DesktopModel::put_window(DesktopWindow window) {
  {
    std::lock_guard lock(mutex_);
    // A window with a known id is removed and added again at the end, which puts it on top of the
    // z order. The create event is sent in that case as well.
    std::erase_if(windows_, [&](const auto& w) { return w.id == window.id; });
    windows_.push_back(window);
  }
  fire(WindowEvent::create, window);
  if (window.visible) fire(WindowEvent::show, window);
}

void DesktopModel::move_window(DesktopWindowId id, PixelRect rect) {
  std::optional<DesktopWindow> moved;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_) {
      if (w.id != id) continue;
      w.rect = rect;
      // Frame bounds follow the new rectangle only if the window already had them.
      if (w.frame_bounds) w.frame_bounds = rect;
      moved = w;
    }
  }
  // Sent for every known window, even if the rectangle is the same; an unknown id sends nothing.
  if (moved) fire(WindowEvent::location, *moved);
}

void DesktopModel::set_visible(DesktopWindowId id, bool visible) {
  std::optional<DesktopWindow> changed;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_) {
      // A window already in the wanted state is skipped, so show and hide are sent only on a real
      // change.
      if (w.id != id || w.visible == visible) continue;
      w.visible = visible;
      changed = w;
    }
  }
  if (changed) fire(visible ? WindowEvent::show : WindowEvent::hide, *changed);
}

void DesktopModel::restore_window(DesktopWindowId id) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_) {
    if (w.id == id) w.iconic = false;
  }
}

void DesktopModel::set_foreground(DesktopWindowId id) {
  std::optional<DesktopWindow> front;
  {
    std::lock_guard lock(mutex_);
    // Set even if no window has this id. The event then carries a default window.
    foreground_ = id;
    for (const auto& w : windows_) {
      if (w.id == id) front = w;
    }
  }
  fire(WindowEvent::foreground, front.value_or(DesktopWindow{}));
}

void DesktopModel::destroy_window(DesktopWindowId id) {
  std::optional<DesktopWindow> gone;
  {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.id == id; });
    if (found == windows_.end()) return;
    // Copied before the erase, which ends the entry's life, because the destroy event still needs
    // the window. Losing the foreground window sets it to 0 without a foreground event.
    gone = *found;
    windows_.erase(found);
    if (foreground_ == id) foreground_ = 0;
  }
  fire(WindowEvent::destroy, *gone);
}

void DesktopModel::press(MouseMessage message, PixelPoint point) const {
  std::vector<MouseProc> procs;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, proc] : mouse_hooks_) procs.push_back(proc);
  }
  for (const auto& proc : procs) proc(message, point);
}

void DesktopModel::broadcast(Broadcast what) const {
  std::vector<ReceiverProc> procs;
  {
    std::lock_guard lock(mutex_);
    const bool power_setting = what == Broadcast::power_setting_change;
    for (const auto& receiver : receivers_) {
      // A power setting change reaches only the receivers registered for it.
      const HookId id = receiver.first;
      // The values in power_ are receiver ids. Asking whether one matches, rather than walking
      // power_, means a receiver registered twice is still called once.
      const bool registered = std::any_of(power_.begin(), power_.end(), [id](const auto& p) { return p.second == id; });
      if (!power_setting || registered) procs.push_back(receiver.second);
    }
  }
  for (const auto& proc : procs) proc(what);
}

DesktopModel& desktop_model() {
  static DesktopModel desktop;
  return desktop;
}

}  // namespace platform
