// The desktop of the session: receivers of the system's broadcasts (one hidden top-level window
// each: broadcasts reach top-level windows only, never message-only ones), made on the calling
// thread, whose loop dispatches them there, each also listening to clipboard changes; the window
// events and low-level mouse presses hooked on the installing thread; other programs' windows and
// the foreground.
#include <windows.h>

#include <dwmapi.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "system.hpp"
#include "platform/ui_thread.hpp"
#include "platform/win32_desktop.hpp"

namespace platform::windows {
namespace {

constexpr wchar_t kReceiverClass[] = L"Quillet.Receiver";
#ifndef WM_DWMCOMPOSITIONCHANGED
constexpr UINT WM_DWMCOMPOSITIONCHANGED = 0x031E;
#endif
#ifndef WM_DWMCOLORIZATIONCOLORCHANGED
constexpr UINT WM_DWMCOLORIZATIONCOLORCHANGED = 0x0320;
#endif
// Battery saver on or off, the power setting the program follows.
constexpr GUID kPowerSavingStatus = {0xe00958c0, 0xc213, 0x4ace, {0xac, 0x77, 0xfe, 0xcc, 0xed, 0x2e, 0xee, 0xa5}};

HWND to_window(DesktopWindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
DesktopWindowId from_window(HWND window) { return static_cast<DesktopWindowId>(reinterpret_cast<std::uintptr_t>(window)); }

PixelRect rect_of(const RECT& r) { return PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// GetAncestor's answer, 0 when it is the window itself (or none).
DesktopWindowId ancestor_of(HWND window, UINT kind) {
  HWND ancestor = GetAncestor(window, kind);
  return ancestor == nullptr || ancestor == window ? 0 : from_window(ancestor);
}

std::optional<Broadcast> broadcast_of(UINT message, WPARAM wparam) {
  switch (message) {
    case WM_SETTINGCHANGE: return Broadcast::setting_change;
    case WM_DISPLAYCHANGE: return Broadcast::display_change;
    case WM_DWMCOMPOSITIONCHANGED: return Broadcast::composition_changed;
    case WM_DWMCOLORIZATIONCOLORCHANGED: return Broadcast::colorization_changed;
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
  std::uint32_t own_process() const override { return GetCurrentProcessId(); }
  DesktopWindowId foreground() const override { return from_window(GetForegroundWindow()); }

  std::optional<DesktopWindow> window(DesktopWindowId id) const override {
    HWND handle = to_window(id);
    if (id == 0 || !IsWindow(handle)) return std::nullopt;
    DesktopWindow facts;
    facts.id = id;
    DWORD process = 0;
    facts.thread = GetWindowThreadProcessId(handle, &process);
    facts.process = process;
    RECT rect{};
    // Destroyed between two calls: none, as for a window that never was.
    if (facts.thread == 0 || !GetWindowRect(handle, &rect)) return std::nullopt;
    facts.rect = rect_of(rect);
    facts.visible = IsWindowVisible(handle) != FALSE;
    facts.iconic = IsIconic(handle) != FALSE;
    facts.zoomed = IsZoomed(handle) != FALSE;
    wchar_t name[128];
    const int length = GetClassNameW(handle, name, 128);
    if (length > 0) facts.class_name = to_utf8(std::wstring_view(name, static_cast<std::size_t>(length)));
    facts.style = static_cast<std::uint32_t>(GetWindowLongPtrW(handle, GWL_STYLE));
    DWORD cloaked = 0;
    if (SUCCEEDED(DwmGetWindowAttribute(handle, DWMWA_CLOAKED, &cloaked, sizeof(cloaked)))) facts.cloaked = cloaked != 0;
    RECT frame{};
    if (SUCCEEDED(DwmGetWindowAttribute(handle, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof(frame)))) {
      facts.frame_bounds = rect_of(frame);
    }
    facts.root = ancestor_of(handle, GA_ROOT);
    facts.root_owner = ancestor_of(handle, GA_ROOTOWNER);
    return facts;
  }

  DesktopWindowId window_from_point(PixelPoint point) const override {
    HWND found = WindowFromPoint(POINT{point.x, point.y});
    // The bare desktop is the desktop window (or, with a shell, its own): none.
    if (found == nullptr || found == GetDesktopWindow() || found == GetShellWindow()) return 0;
    return from_window(found);
  }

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

  // Out of context: the events come through the installing thread's message loop.
  tl::expected<HookId, std::string> hook_window_events(WindowEvent first, WindowEvent last, bool own_process_only,
                                                       WindowEventProc proc) override {
    HookId id = 0;
    {
      std::lock_guard lock(mutex_);
      id = next_id_++;
    }
    HWINEVENTHOOK hook = SetWinEventHook(static_cast<DWORD>(first), static_cast<DWORD>(last), nullptr,
                                         &Win32Desktop::win_event_proc, own_process_only ? GetCurrentProcessId() : 0, 0,
                                         WINEVENT_OUTOFCONTEXT);
    if (hook == nullptr) return os_error(ERROR_INVALID_HOOK_HANDLE);
    std::lock_guard lock(mutex_);
    event_hooks_.emplace(id, EventHook{hook, std::move(proc), GetCurrentThreadId(), UiThread::current()});
    return id;
  }

  // One system hook per thread, called on that thread from its message loop; a thread without
  // one would stall every mouse event of the desktop, so only a UI thread may hook.
  tl::expected<HookId, std::string> hook_mouse(MouseProc proc) override {
    if (UiThread::current() == nullptr) return os_error(ERROR_INVALID_THREAD_ID);
    const DWORD thread = GetCurrentThreadId();
    std::lock_guard lock(mutex_);
    if (!mouse_hooks_.contains(thread)) {
      HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, &Win32Desktop::mouse_proc, GetModuleHandleW(nullptr), 0);
      if (hook == nullptr) return last_error();
      mouse_hooks_.emplace(thread, MouseHook{hook, UiThread::current()});
    }
    const HookId id = next_id_++;
    mouse_procs_.emplace(id, MouseRegistration{thread, std::move(proc)});
    return id;
  }

  bool release(HookId id) override {
    HWND window = nullptr;
    HPOWERNOTIFY notify = nullptr;
    // A hook's removal, made once the tables are let go: its procedure is already out of them,
    // so it hears nothing more meanwhile.
    std::function<void()> unhook;
    DWORD hook_thread = 0;
    UiThread* hook_ui = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (auto it = receivers_.find(id); it != receivers_.end()) {
        window = it->second.window;
        receivers_.erase(it);
      } else if (auto power = power_.find(id); power != power_.end()) {
        notify = power->second;
        power_.erase(power);
      } else if (auto event = event_hooks_.find(id); event != event_hooks_.end()) {
        unhook = [hook = event->second.handle] { UnhookWinEvent(hook); };
        hook_thread = event->second.thread;
        hook_ui = event->second.ui;
        event_hooks_.erase(event);
      } else if (auto mouse = mouse_procs_.find(id); mouse != mouse_procs_.end()) {
        const DWORD thread = mouse->second.thread;
        mouse_procs_.erase(mouse);
        const bool others = std::any_of(mouse_procs_.begin(), mouse_procs_.end(),
                                        [thread](const auto& entry) { return entry.second.thread == thread; });
        if (!others) {
          const MouseHook hook = mouse_hooks_.at(thread);
          mouse_hooks_.erase(thread);
          unhook = [handle = hook.handle] { UnhookWindowsHookEx(handle); };
          hook_thread = thread;
          hook_ui = hook.ui;
        }
      } else {
        return false;
      }
    }
    if (unhook) unhook_on_thread(hook_thread, hook_ui, std::move(unhook));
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

  // The system may refuse (another program holds the foreground lock): the callers read
  // foreground() after.
  void set_foreground(DesktopWindowId id) override { SetForegroundWindow(to_window(id)); }
  void restore_window(DesktopWindowId id) override { ShowWindow(to_window(id), SW_RESTORE); }

 private:
  struct Receiver {
    ReceiverProc proc;
    HWND window;
  };
  struct EventHook {
    HWINEVENTHOOK handle;
    WindowEventProc proc;
    DWORD thread;
    UiThread* ui;
  };
  struct MouseHook {
    HHOOK handle;
    UiThread* ui;
  };
  struct MouseRegistration {
    DWORD thread;
    MouseProc proc;
  };

  // The system wants a hook removed by the thread that installed it: from elsewhere the removal
  // is posted there.
  static void unhook_on_thread(DWORD thread, UiThread* ui, std::function<void()> unhook) {
    if (thread == GetCurrentThreadId() || ui == nullptr || !ui->post(unhook)) unhook();
  }

  static void CALLBACK win_event_proc(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object, LONG child, DWORD,
                                      DWORD);
  static LRESULT CALLBACK mouse_proc(int code, WPARAM wparam, LPARAM lparam);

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

  std::mutex mutex_;
  // Far from the models' ids, so that a mixed-up id is refused rather than mistaken.
  HookId next_id_ = HookId{1} << 48;
  std::map<HookId, Receiver> receivers_;
  std::map<HookId, HPOWERNOTIFY> power_;
  std::map<HookId, EventHook> event_hooks_;
  std::map<DWORD, MouseHook> mouse_hooks_;
  std::map<HookId, MouseRegistration> mouse_procs_;
};

Win32Desktop* g_desktop = nullptr;

void CALLBACK Win32Desktop::win_event_proc(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object, LONG child, DWORD,
                                           DWORD) {
  if (g_desktop == nullptr) return;
  WindowEventProc proc;
  {
    std::lock_guard lock(g_desktop->mutex_);
    for (const auto& [id, registered] : g_desktop->event_hooks_) {
      if (registered.handle == hook) {
        proc = registered.proc;
        break;
      }
    }
  }
  if (proc) proc(static_cast<WindowEvent>(event), from_window(window), object, child);
}

LRESULT CALLBACK Win32Desktop::mouse_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0 && g_desktop != nullptr) {
    const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    const PixelPoint point{event->pt.x, event->pt.y};
    std::vector<MouseProc> procs;
    {
      std::lock_guard lock(g_desktop->mutex_);
      const DWORD thread = GetCurrentThreadId();
      for (const auto& [id, registered] : g_desktop->mouse_procs_) {
        if (registered.thread == thread) procs.push_back(registered.proc);
      }
    }
    for (const auto& proc : procs) proc(static_cast<MouseMessage>(wparam), point);
  }
  // Never swallows input.
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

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

Desktop& win32_desktop() {
  static Win32Desktop* desktop = [] {
    g_desktop = new Win32Desktop();
    return g_desktop;
  }();
  return *desktop;
}

}  // namespace platform::windows
