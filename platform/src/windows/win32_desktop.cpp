// Receivers of the system's broadcasts: one hidden top-level window each (broadcasts reach
// top-level windows only, never message-only ones), made on the calling thread, whose loop
// dispatches them there; each also listens to clipboard changes.
#include <windows.h>

#include <map>
#include <mutex>

#include "system.hpp"
#include "platform/win32_desktop.hpp"

namespace platform::windows {
namespace {

constexpr wchar_t kReceiverClass[] = L"Quillet.Receiver";
#ifndef WM_DWMCOMPOSITIONCHANGED
constexpr UINT WM_DWMCOMPOSITIONCHANGED = 0x031E;
#endif
// Battery saver on or off, the power setting the program follows.
constexpr GUID kPowerSavingStatus = {0xe00958c0, 0xc213, 0x4ace, {0xac, 0x77, 0xfe, 0xcc, 0xed, 0x2e, 0xee, 0xa5}};

std::optional<Broadcast> broadcast_of(UINT message, WPARAM wparam) {
  switch (message) {
    case WM_SETTINGCHANGE: return Broadcast::setting_change;
    case WM_DISPLAYCHANGE: return Broadcast::display_change;
    case WM_DWMCOMPOSITIONCHANGED: return Broadcast::composition_changed;
    case WM_CLIPBOARDUPDATE: return Broadcast::clipboard_update;
    case WM_POWERBROADCAST:
      if (wparam == PBT_POWERSETTINGCHANGE) return Broadcast::power_setting_change;
      if (wparam == PBT_APMRESUMEAUTOMATIC || wparam == PBT_APMRESUMESUSPEND) return Broadcast::power_resume;
      return Broadcast::power_other;
    default: return std::nullopt;
  }
}

class Win32Desktop final : public Desktop {
 public:
  explicit Win32Desktop(Desktop& rest) : rest_(rest) {}

  std::uint32_t own_process() const override { return GetCurrentProcessId(); }
  DesktopWindowId foreground() const override { return rest_.foreground(); }
  std::optional<DesktopWindow> window(DesktopWindowId id) const override { return rest_.window(id); }
  DesktopWindowId window_from_point(PixelPoint point) const override { return rest_.window_from_point(point); }

  tl::expected<HookId, std::string> create_receiver(ReceiverProc proc) override {
    if (!register_class()) return last_error();
    HookId id = 0;
    {
      std::lock_guard lock(mutex_);
      id = next_id_++;
      receivers_.emplace(id, Receiver{std::move(proc), nullptr});
    }
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kReceiverClass, L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), reinterpret_cast<LPVOID>(id));
    if (window == nullptr) {
      const DWORD error = GetLastError();
      std::lock_guard lock(mutex_);
      receivers_.erase(id);
      return os_error(error);
    }
    // Without the clipboard listener the receiver still hears every other broadcast.
    (void)AddClipboardFormatListener(window);
    std::lock_guard lock(mutex_);
    receivers_.at(id).window = window;
    return id;
  }

  tl::expected<HookId, std::string> register_power_notification(HookId receiver) override {
    HWND window = nullptr;
    {
      std::lock_guard lock(mutex_);
      const auto it = receivers_.find(receiver);
      if (it == receivers_.end()) return os_error(ERROR_INVALID_WINDOW_HANDLE);
      window = it->second.window;
    }
    HPOWERNOTIFY notify = RegisterPowerSettingNotification(window, &kPowerSavingStatus, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (notify == nullptr) return last_error();
    std::lock_guard lock(mutex_);
    const HookId id = next_id_++;
    power_.emplace(id, notify);
    return id;
  }

  tl::expected<HookId, std::string> hook_window_events(WindowEvent first, WindowEvent last, bool own_process_only,
                                                       WindowEventProc proc) override {
    return rest_.hook_window_events(first, last, own_process_only, std::move(proc));
  }
  tl::expected<HookId, std::string> hook_mouse(MouseProc proc) override { return rest_.hook_mouse(std::move(proc)); }

  bool release(HookId id) override {
    HWND window = nullptr;
    HPOWERNOTIFY notify = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (auto it = receivers_.find(id); it != receivers_.end()) {
        window = it->second.window;
        receivers_.erase(it);
      } else if (auto power = power_.find(id); power != power_.end()) {
        notify = power->second;
        power_.erase(power);
      } else {
        return rest_.release(id);
      }
    }
    if (notify != nullptr) UnregisterPowerSettingNotification(notify);
    if (window != nullptr) {
      RemoveClipboardFormatListener(window);
      // Only its own thread destroys a window; from elsewhere it is asked to close, mute meanwhile.
      if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        DestroyWindow(window);
      } else {
        PostMessageW(window, WM_CLOSE, 0, 0);
      }
    }
    return true;
  }

  void set_foreground(DesktopWindowId id) override { rest_.set_foreground(id); }
  void restore_window(DesktopWindowId id) override { rest_.restore_window(id); }

 private:
  struct Receiver {
    ReceiverProc proc;
    HWND window;
  };

  static bool register_class() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &Win32Desktop::receiver_proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kReceiverClass;
      return RegisterClassExW(&wc);
    }();
    return atom != 0;
  }

  static LRESULT CALLBACK receiver_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  Desktop& rest_;
  std::mutex mutex_;
  // Ids of their own, far from the rest's, so that release() knows whose an id is.
  HookId next_id_ = HookId{1} << 48;
  std::map<HookId, Receiver> receivers_;
  std::map<HookId, HPOWERNOTIFY> power_;
};

Win32Desktop* g_desktop = nullptr;

LRESULT CALLBACK Win32Desktop::receiver_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  const auto broadcast = broadcast_of(message, wparam);
  if (broadcast && g_desktop != nullptr) {
    const auto id = static_cast<HookId>(GetWindowLongPtrW(window, GWLP_USERDATA));
    ReceiverProc proc;
    {
      std::lock_guard lock(g_desktop->mutex_);
      if (auto it = g_desktop->receivers_.find(id); it != g_desktop->receivers_.end()) proc = it->second.proc;
    }
    if (proc) proc(*broadcast);
    if (message == WM_POWERBROADCAST) return TRUE;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

Desktop& win32_desktop(Desktop& rest) {
  static Win32Desktop* desktop = [&rest] {
    g_desktop = new Win32Desktop(rest);
    return g_desktop;
  }();
  return *desktop;
}

}  // namespace platform::windows
