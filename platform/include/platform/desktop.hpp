// The desktop around the program: the top-level windows of every program with the facts the
// island asks of them (owner, visibility, class, frame, style), the foreground window, the hooks
// a process installs for window events and mouse presses, the power notification, and the
// broadcasts a hidden receiver window gets (settings, display, power, composition and clipboard
// changes). Hooks and receivers are called on the thread that makes the change, which in the
// program is the UI thread, as the system delivers them there. DesktopModel in platform/testing
// is the test double, and what the program runs on where this system has no backend.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
  colorization_changed,  // the compositor's colour or its transparency changed
  clipboard_update,
};

using HookId = std::uint64_t;
using WindowEventProc = std::function<void(WindowEvent, DesktopWindowId, std::int32_t object, std::int32_t child)>;
using MouseProc = std::function<void(MouseMessage, PixelPoint)>;
using ReceiverProc = std::function<void(Broadcast)>;

inline constexpr std::int32_t kWholeWindowObject = 0;  // OBJID_WINDOW and CHILDID_SELF

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The process the program runs as, to tell its own windows from others'.
  virtual std::uint32_t own_process() const = 0;

  // Facts. A window that does not exist (or was destroyed) answers none.
  virtual DesktopWindowId foreground() const = 0;
  virtual std::optional<DesktopWindow> window(DesktopWindowId id) const = 0;
  // The topmost visible, not minimised window containing the point; 0 over the bare desktop.
  virtual DesktopWindowId window_from_point(PixelPoint point) const = 0;

  // Registrations.
  virtual tl::expected<HookId, std::string> create_receiver(ReceiverProc proc) = 0;
  virtual tl::expected<HookId, std::string> register_power_notification(HookId receiver) = 0;
  // Events in [first, last]; `own_process_only` limits them to this process's windows.
  virtual tl::expected<HookId, std::string> hook_window_events(WindowEvent first, WindowEvent last,
                                                               bool own_process_only, WindowEventProc proc) = 0;
  virtual tl::expected<HookId, std::string> hook_mouse(MouseProc proc) = 0;
  // Removes any registration; false for an unknown one.
  virtual bool release(HookId id) = 0;

  // SetForegroundWindow, and ShowWindow with SW_RESTORE: a minimized window comes back.
  virtual void set_foreground(DesktopWindowId id) = 0;
  virtual void restore_window(DesktopWindowId id) = 0;
};

// The process's desktop.
Desktop& system_desktop();

}  // namespace platform
