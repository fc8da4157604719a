// The desktop as a model: windows in z order with their facts, the foreground, and the hooks
// and receivers registered on it. A test adds, focuses, moves and destroys windows, presses
// buttons, sends broadcasts and makes a registration fail. This system reports no other
// program's windows, so in a run on the models the desktop stays empty.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/desktop.hpp"

namespace platform {

// What can be made to fail, one registration at a time.
enum class DesktopStep { receiver, power_notification, own_window_hook, global_hook, mouse_hook };

class DesktopModel final : public Desktop {
 public:
  explicit DesktopModel(std::uint32_t own_process = 1) : own_process_(own_process) {}
  DesktopModel(const DesktopModel&) = delete;
  DesktopModel& operator=(const DesktopModel&) = delete;

  std::uint32_t own_process() const override { return own_process_; }

  DesktopWindowId foreground() const override;
  std::optional<DesktopWindow> window(DesktopWindowId id) const override;
  // The foreground window is on top, then the later added.
  DesktopWindowId window_from_point(PixelPoint point) const override;

  // Each answers the injected failure's text once when one is set.
  tl::expected<HookId, std::string> create_receiver(ReceiverProc proc) override;
  tl::expected<HookId, std::string> register_power_notification(HookId receiver) override;
  tl::expected<HookId, std::string> hook_window_events(WindowEvent first, WindowEvent last, bool own_process_only,
                                                       WindowEventProc proc) override;
  tl::expected<HookId, std::string> hook_mouse(MouseProc proc) override;
  bool release(HookId id) override;

  void set_foreground(DesktopWindowId id) override;
  void restore_window(DesktopWindowId id) override;

  // ---- the user and other programs, for tests ----
  std::size_t live_registrations() const;
  void fail_next(DesktopStep step, std::string text);
  // Adds or replaces a window: create, then show when visible.
  void put_window(DesktopWindow window);
  void move_window(DesktopWindowId id, PixelRect rect);
  void set_visible(DesktopWindowId id, bool visible);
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

// The process's desktop model, the one the models' facilities install.
DesktopModel& desktop_model();

}  // namespace platform
