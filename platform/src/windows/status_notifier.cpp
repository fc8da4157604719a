// The tray's icons in the shell's notification area: each icon added with Shell_NotifyIconW to a
// hidden top-level window on the notifier's own thread (top-level, since the shell's
// "TaskbarCreated" broadcast reaches top-level windows only, and re-adds every icon after the
// shell restarts). Either button opens the icon's menu; the chosen item goes to `on_click` on the
// notifier's thread. The bus address of the interface has no meaning here. The icon named
// "quillet" (the program's, as the desktops' icon themes know it) is the program's mark.
#include <windows.h>

#include <shellapi.h>

#include <future>
#include <string_view>
#include <map>
#include <mutex>
#include <thread>

#include "mark_icon.hpp"
#include "platform/status_notifier.hpp"
#include "system.hpp"

namespace platform {
namespace {

constexpr wchar_t kClassName[] = L"Quillet.StatusNotifier";
constexpr UINT kCallMessage = WM_APP + 1;
constexpr UINT kIconMessage = WM_APP + 2;
constexpr std::string_view kMarkName = "quillet";

struct ShownIcon {
  UINT uid = 0;
  TrayIconSpec spec;
  bool added = false;
};

}  // namespace

struct StatusNotifier::Impl {
  ClickHandler on_click;
  HWND window = nullptr;
  UINT taskbar_created = 0;
  std::thread thread;
  // Touched on the notifier's thread only.
  std::map<std::string, ShownIcon> icons;
  UINT next_uid = 1;
  HICON mark = nullptr;  // made at its first use, destroyed with the window
  mutable std::mutex mutex;
  bool registered = false;  // under mutex

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      if (message == kCallMessage) {
        (*reinterpret_cast<const std::function<void()>*>(lparam))();
        return 0;
      }
      if (message == kIconMessage) {
        self->icon_event(LOWORD(lparam), HIWORD(lparam));
        return 0;
      }
      if (self->taskbar_created != 0 && message == self->taskbar_created) {
        for (auto& [id, icon] : self->icons) icon.added = false;
        for (auto& [id, icon] : self->icons) self->apply(icon);
        return 0;
      }
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void call(const std::function<void()>& fn) const {
    SendMessageW(window, kCallMessage, 0, reinterpret_cast<LPARAM>(&fn));
  }

  // The named image at the notification area's size: the mark, else the program's own icon where
  // it carries one, else the shell's application icon.
  HICON image(const std::string& name) {
    if (name == kMarkName) {
      if (mark == nullptr) mark = windows::make_mark_icon(GetSystemMetrics(SM_CXSMICON));
      if (mark != nullptr) return mark;
    }
    HICON own = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    return own != nullptr ? own : LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  }

  NOTIFYICONDATAW data(const ShownIcon& icon) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = window;
    nid.uID = icon.uid;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    nid.uCallbackMessage = kIconMessage;
    nid.hIcon = image(icon.spec.icon);
    const std::wstring tip = windows::to_wide(icon.spec.tooltip);
    lstrcpynW(nid.szTip, tip.c_str(), static_cast<int>(std::size(nid.szTip)));
    return nid;
  }

  // Adds the icon, or changes it where the shell has it already.
  void apply(ShownIcon& icon) {
    NOTIFYICONDATAW nid = data(icon);
    bool ok = false;
    if (icon.added) {
      ok = Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
    } else {
      ok = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
      if (ok) {
        icon.added = true;
        nid.uVersion = NOTIFYICON_VERSION_4;
        (void)Shell_NotifyIconW(NIM_SETVERSION, &nid);
      }
    }
    std::lock_guard lock(mutex);
    registered = ok;
  }

  void icon_event(UINT event, UINT uid) {
    switch (event) {
      case WM_CONTEXTMENU:
      case NIN_SELECT:
      case NIN_KEYSELECT:
      case WM_LBUTTONUP:
      case WM_RBUTTONUP: break;
      default: return;
    }
    for (const auto& [id, icon] : icons) {
      if (icon.uid == uid) {
        open_menu(icon);
        return;
      }
    }
  }

  void open_menu(const ShownIcon& icon) {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    const auto& items = icon.spec.menu;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::wstring text = windows::to_wide(items[i].text);
      AppendMenuW(menu, MF_STRING | (items[i].enabled ? MF_ENABLED : MF_GRAYED), i + 1, text.c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if our window is in front.
    SetForegroundWindow(window);
    const auto chosen = static_cast<std::size_t>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr));
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen == 0 || chosen > items.size() || !items[chosen - 1].enabled) return;
    if (on_click) on_click(icon.spec.id, items[chosen - 1].id);
  }
};

tl::expected<std::shared_ptr<StatusNotifier>, std::string> StatusNotifier::connect(const std::string&,
                                                                                   ClickHandler on_click) {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Impl::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc);
  }();
  if (atom == 0) return windows::last_error();
  auto impl = std::make_unique<Impl>();
  impl->on_click = std::move(on_click);
  impl->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  std::promise<DWORD> made;
  auto ready = made.get_future();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw, &made] {
    raw->window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), raw);
    made.set_value(raw->window == nullptr ? GetLastError() : 0);
    if (raw->window == nullptr) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  });
  if (const DWORD error = ready.get(); error != 0) {
    impl->thread.join();
    return windows::os_error(error);
  }
  return std::shared_ptr<StatusNotifier>(new StatusNotifier(std::move(impl)));
}

StatusNotifier::StatusNotifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusNotifier::~StatusNotifier() {
  Impl* impl = impl_.get();
  impl->call([impl] {
    for (const auto& [id, icon] : impl->icons) {
      if (!icon.added) continue;
      NOTIFYICONDATAW nid = impl->data(icon);
      (void)Shell_NotifyIconW(NIM_DELETE, &nid);
    }
    DestroyWindow(impl->window);
    if (impl->mark != nullptr) DestroyIcon(impl->mark);
  });
  impl->thread.join();
}

void StatusNotifier::show(const TrayIconSpec& spec) {
  Impl* impl = impl_.get();
  impl->call([impl, &spec] {
    auto [it, fresh] = impl->icons.try_emplace(spec.id);
    if (fresh) it->second.uid = impl->next_uid++;
    it->second.spec = spec;
    impl->apply(it->second);
  });
}

// No bus on this system: the icons live in the shell's notification area.
std::string StatusNotifier::bus_name() const { return {}; }

bool StatusNotifier::registered() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->registered;
}

}  // namespace platform
