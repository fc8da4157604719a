// The desktop around the program, as a model: the top-level windows of every program with the
// facts the island asks of them (owner, visibility, class, frame, style), the foreground window,
// the hooks a process installs for window events and mouse presses, the power notification, and
// the broadcasts a hidden receiver window gets (settings, display, power, composition and
// clipboard changes). Hooks and receivers are called on the thread that makes the change, which
// in the program is the UI thread, as the system delivers them there. A test adds, focuses,
// moves and destroys windows, presses buttons, sends broadcasts and makes a registration fail.
// This system reports no other program's windows, so in the program the model stays empty.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/monitors.hpp"

namespace platform {

using DesktopWindowId = std::uint64_t;  // 0: none

struct DesktopWindow {
  DesktopWindowId id = 0;
  std::uint32_t process = 0;
  std::uint32_t thread = 0;
  bool visible = true;
  bool iconic = false;
  bool zoomed = false;
  bool cloaked = false;
  std::string class_name;
  std::uint32_t style = 0;
  PixelRect rect;                          // the window rectangle
  std::optional<PixelRect> frame_bounds;   // the visible frame, when the compositor reports one
  DesktopWindowId root = 0;                // top-level ancestor; 0: the window itself
  DesktopWindowId root_owner = 0;          // owner chain's end; 0: the window itself
};

// Window events a hook can ask for, with the system's numbering (a hook takes a range).
enum class WindowEvent : std::uint32_t {
  foreground = 0x0003,
  create = 0x8000,
  destroy = 0x8001,
  show = 0x8002,
  hide = 0x8003,
  location = 0x800B,
};

enum class MouseMessage : std::uint32_t {
  move = 0x0200,
  left_down = 0x0201,
  left_up = 0x0202,
  right_down = 0x0204,
  middle_down = 0x0207,
  x_down = 0x020B,
};

enum class Broadcast {
  setting_change,
  display_change,
  power_setting_change,  // a power setting the receiver registered for changed
  power_resume,          // resumed from sleep
  power_other,           // any other power broadcast
  composition_changed,
  clipboard_update,
};

// What can be made to fail, one registration at a time.
enum class DesktopStep { receiver, power_notification, own_window_hook, global_hook, mouse_hook };

using HookId = std::uint64_t;
using WindowEventProc = std::function<void(WindowEvent, DesktopWindowId, std::int32_t object, std::int32_t child)>;
using MouseProc = std::function<void(MouseMessage, PixelPoint)>;
using ReceiverProc = std::function<void(Broadcast)>;

inline constexpr std::int32_t kWholeWindowObject = 0;  // OBJID_WINDOW and CHILDID_SELF

class DesktopModel {
 public:
  explicit DesktopModel(std::uint32_t own_process = 1) : own_process_(own_process) {}
  DesktopModel(const DesktopModel&) = delete;
  DesktopModel& operator=(const DesktopModel&) = delete;

  std::uint32_t own_process() const { return own_process_; }

  // Facts. A window that does not exist (or was destroyed) answers none.
  DesktopWindowId foreground() const;
  std::optional<DesktopWindow> window(DesktopWindowId id) const;
  // The topmost visible, not minimised window containing the point (the foreground window is
  // on top, then the later added); 0 over the bare desktop.
  DesktopWindowId window_from_point(PixelPoint point) const;

  // Registrations; each answers the injected failure's text once when one is set.
  tl::expected<HookId, std::string> create_receiver(ReceiverProc proc);
  tl::expected<HookId, std::string> register_power_notification(HookId receiver);
  // Events in [first, last]; `own_process_only` limits them to this process's windows.
  tl::expected<HookId, std::string> hook_window_events(WindowEvent first, WindowEvent last, bool own_process_only,
                                                       WindowEventProc proc);
  tl::expected<HookId, std::string> hook_mouse(MouseProc proc);
  // Removes any registration; false for an unknown one.
  bool release(HookId id);
  std::size_t live_registrations() const;

  // Model side.
  void fail_next(DesktopStep step, std::string text);
  // Adds or replaces a window: create, then show when visible.
  void put_window(DesktopWindow window);
  void move_window(DesktopWindowId id, PixelRect rect);
  void set_visible(DesktopWindowId id, bool visible);
  void set_foreground(DesktopWindowId id);
  // ShowWindow with SW_RESTORE: a minimized window comes back.
  void restore_window(DesktopWindowId id);
  void destroy_window(DesktopWindowId id);
  void press(MouseMessage message, PixelPoint point) const;
  void broadcast(Broadcast what) const;

 private:
  struct WindowHook {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool own_process_only = false;
    WindowEventProc proc;
  };
  void fire(WindowEvent event, const DesktopWindow& window);
  tl::expected<HookId, std::string> admit(DesktopStep step);

  const std::uint32_t own_process_;
  mutable std::mutex mutex_;
  std::vector<DesktopWindow> windows_;  // in z order, bottom first
  DesktopWindowId foreground_ = 0;
  HookId next_id_ = 1;
  std::map<HookId, ReceiverProc> receivers_;
  std::map<HookId, HookId> power_;  // registration → receiver
  std::map<HookId, WindowHook> window_hooks_;
  std::map<HookId, MouseProc> mouse_hooks_;
  std::map<DesktopStep, std::string> failures_;
};

// The process's desktop.
DesktopModel& system_desktop();

}  // namespace platform
