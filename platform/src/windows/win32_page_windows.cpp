// Adopting the browser's page windows into the program's own: SetParent with the child style,
// sized to the host's client area. The host thread looks for announced windows when the
// browser's windows appear or change their title (a WinEvent hook) and keeps each child at its
// host's size (a host can be resized from any thread, so it is checked, not hooked). Nothing
// waits for a lookup: a page window not there yet is adopted whenever it appears.
#include "platform/win32_page_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "system.hpp"

namespace platform::windows {
namespace {

constexpr LONG_PTR kTopLevelStyles = WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr LONG_PTR kTopLevelExStyles = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME;
// How often the children are kept at their hosts' size, a fresh lookup is tried again and a
// drag follows the pointer.
constexpr DWORD kLookIntervalMs = 20;
constexpr DWORD kDragIntervalMs = 8;
constexpr UINT kWake = WM_APP + 1;

struct Lookup {
  PageWindowQuery query;
  std::function<void(bool)> found;  // empty once answered
  std::chrono::steady_clock::time_point fresh_until;  // tried at every interval till then
};

struct Search {
  DWORD process;
  std::wstring title;
  std::wstring page_title;
  HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<Search*>(data);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process != search.process) return TRUE;
  wchar_t title[512];
  const int length = ::GetWindowTextW(window, title, 512);
  if (length <= 0) return TRUE;
  const std::wstring_view text(title, static_cast<std::size_t>(length));
  if (text != search.title && (search.page_title.empty() || text != search.page_title)) return TRUE;
  search.found = window;
  return FALSE;
}

void fill(HWND host, HWND child) {
  RECT client{};
  if (!::GetClientRect(host, &client)) return;
  RECT now{};
  ::GetWindowRect(child, &now);
  ::MapWindowPoints(HWND_DESKTOP, host, reinterpret_cast<POINT*>(&now), 2);
  if (now.left == 0 && now.top == 0 && now.right == client.right && now.bottom == client.bottom) return;
  ::SetWindowPos(child, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

void adopt(HWND host, HWND child) {
  // Our window's own painting (its background) stays off the page's window.
  ::SetWindowLongPtrW(host, GWL_STYLE, ::GetWindowLongPtrW(host, GWL_STYLE) | WS_CLIPCHILDREN);
  const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
  ::SetWindowLongPtrW(child, GWL_STYLE, (style & ~kTopLevelStyles) | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
  const LONG_PTR ex_style = ::GetWindowLongPtrW(child, GWL_EXSTYLE);
  ::SetWindowLongPtrW(child, GWL_EXSTYLE, ex_style & ~kTopLevelExStyles);
  ::SetParent(child, host);
  RECT client{};
  ::GetClientRect(host, &client);
  ::SetWindowPos(child, HWND_TOP, 0, 0, client.right, client.bottom,
                 SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  ::RedrawWindow(child, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

bool primary_button_down() {
  const int key = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (::GetAsyncKeyState(key) & 0x8000) != 0;
}

// The hook's procedure has no argument of ours: the one host thread it runs on is told here.
thread_local std::atomic<bool>* g_browser_changed = nullptr;

// Set by the low-level mouse hook of a drag when the primary button comes up: the hook sees
// every press and release as it happens, where the button's state as asked may lag.
// The point of the release is kept: the pointer may have moved on before the drag sees it.
struct Release {
  std::atomic<bool> seen{false};
  std::atomic<LONG> x{0};
  std::atomic<LONG> y{0};
};
thread_local Release* g_drag_release = nullptr;

LRESULT CALLBACK drag_mouse(int code, WPARAM wparam, LPARAM lparam) {
  const UINT up = ::GetSystemMetrics(SM_SWAPBUTTON) ? WM_RBUTTONUP : WM_LBUTTONUP;
  if (code == HC_ACTION && wparam == up && g_drag_release != nullptr && !g_drag_release->seen.load()) {
    const auto* mouse = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    g_drag_release->x.store(mouse->pt.x);
    g_drag_release->y.store(mouse->pt.y);
    g_drag_release->seen.store(true);
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

void CALLBACK window_changed(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD) {
  if (window != nullptr && object == OBJID_WINDOW && child == CHILDID_SELF && g_browser_changed != nullptr) {
    g_browser_changed->store(true);
  }
}

class Win32PageWindowHost final : public PageWindowHost {
 public:
  explicit Win32PageWindowHost(NativeWindowOf native) : native_(std::move(native)) {
    std::promise<DWORD> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] { run(started); });
    thread_id_ = id.get();
  }
  ~Win32PageWindowHost() override {
    stopping_.store(true);
    wake();
    thread_.join();
  }

  void set_page_label(WindowHandle window, std::string_view label) override {
    HWND host = reinterpret_cast<HWND>(native_ ? native_(window) : window.value);
    if (host == nullptr) return;
    HWND child = nullptr;
    {
      std::lock_guard lock(mutex_);
      hosts_[std::string(label)] = host;
      if (const auto found = pages_.find(label); found != pages_.end()) child = found->second;
    }
    if (child != nullptr) adopt(host, child);
  }

  void find_page_window(PageWindowQuery query, std::function<void(bool)> found, PageWindowMoved moved) override {
    {
      std::lock_guard lock(mutex_);
      // A newer page of the label replaces the lookup of the older.
      std::erase_if(lookups_, [&](const Lookup& lookup) { return lookup.query.label == query.label; });
      const auto fresh_until = std::chrono::steady_clock::now() + query.wait;
      moved_[query.label] = std::move(moved);
      lookups_.push_back({std::move(query), std::move(found), fresh_until});
    }
    wake();
  }

  void forget_page_window(std::string_view label) override {
    HWND child = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = pages_.find(label); found != pages_.end()) child = found->second;
      pages_.erase(std::string(label));
      moved_.erase(std::string(label));
      std::erase_if(lookups_, [&](const Lookup& lookup) { return lookup.query.label == label; });
      if (drag_ && drag_->label == label) drag_.reset();
    }
    // Given back to the browser hidden: a window of ours kept or destroyed must not take the
    // browser's window with it while the browser closes it.
    if (child != nullptr && ::IsWindow(child)) {
      ::ShowWindow(child, SW_HIDE);
      const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
      ::SetWindowLongPtrW(child, GWL_STYLE, (style & ~static_cast<LONG_PTR>(WS_CHILD)) | WS_POPUP);
      ::SetParent(child, nullptr);
    }
  }

  void focus_page_window(std::string_view label) override {
    HWND child = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = pages_.find(label); found != pages_.end() && hosts_.count(label) != 0) child = found->second;
    }
    if (child == nullptr || !::IsWindow(child)) return;
    // A window of ours that takes activation comes to the front with the focus.
    HWND host = ::GetAncestor(child, GA_ROOT);
    if (host != nullptr && host != child && (::GetWindowLongPtrW(host, GWL_EXSTYLE) & WS_EX_NOACTIVATE) == 0 &&
        ::IsWindowVisible(host)) {
      ::SetForegroundWindow(host);
    }
    // SetFocus reaches only windows of the caller's input queue: joined to the page's for the call.
    const DWORD ours = ::GetCurrentThreadId();
    const DWORD page = ::GetWindowThreadProcessId(child, nullptr);
    const bool joined = page != ours && ::AttachThreadInput(ours, page, TRUE);
    ::SetFocus(child);
    if (joined) ::AttachThreadInput(ours, page, FALSE);
  }

  void drag_page_window(std::string_view label) override {
    // The page reports its title bar's press after the fact: one already released drags nothing.
    if (!primary_button_down()) return;
    POINT pointer{};
    if (!::GetCursorPos(&pointer)) return;
    {
      std::lock_guard lock(mutex_);
      const auto host = hosts_.find(label);
      if (host == hosts_.end()) return;
      RECT at{};
      if (!::GetWindowRect(host->second, &at)) return;
      const auto moved = moved_.find(label);
      drag_ = Drag{std::string(label), host->second, pointer, at, moved == moved_.end() ? PageWindowMoved{} : moved->second};
    }
    wake();
  }

  bool places_page_window(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return hosts_.find(label) != hosts_.end();
  }
  bool contains_page_window(std::string_view label) const override { return places_page_window(label); }
  bool holds_page_windows() const override { return true; }

 private:
  struct Drag {
    std::string label;
    HWND host = nullptr;
    POINT from{};
    RECT at{};
    PageWindowMoved moved;
    bool started = false;  // followed once: its button's release is then the hook's to see
  };

  void wake() const { ::PostThreadMessageW(thread_id_, kWake, 0, 0); }

  void run(std::promise<DWORD>& started) {
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before anyone posts
    g_browser_changed = &browser_changed_;
    g_drag_release = &drag_release_;
    // Other processes' windows shown or renamed: a browser's page window may be among them.
    const HWINEVENTHOOK shown = ::SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, nullptr, window_changed, 0,
                                                  0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    const HWINEVENTHOOK named = ::SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                                                  window_changed, 0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    started.set_value(::GetCurrentThreadId());
    while (!stopping_.load()) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, interval(), QS_ALLINPUT);
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
      if (stopping_.load()) break;
      step();
    }
    end_drag_hook();
    if (shown != nullptr) ::UnhookWinEvent(shown);
    if (named != nullptr) ::UnhookWinEvent(named);
    g_browser_changed = nullptr;
  }

  DWORD interval() const {
    std::lock_guard lock(mutex_);
    if (drag_) return kDragIntervalMs;
    const auto now = std::chrono::steady_clock::now();
    const bool fresh = std::any_of(lookups_.begin(), lookups_.end(), [now](const Lookup& l) { return l.fresh_until > now; });
    // Nothing to follow: only the hook or a caller wakes the thread.
    return fresh || !pages_.empty() ? kLookIntervalMs : INFINITE;
  }

  void step() {
    const bool changed = browser_changed_.exchange(false);
    const auto now = std::chrono::steady_clock::now();
    std::vector<Lookup> trying;
    std::vector<std::pair<HWND, HWND>> bound;
    std::optional<Drag> drag;
    {
      std::lock_guard lock(mutex_);
      for (const auto& lookup : lookups_) {
        if (changed || lookup.found || lookup.fresh_until > now) trying.push_back(lookup);
      }
      for (const auto& [label, child] : pages_) {
        if (const auto host = hosts_.find(label); host != hosts_.end()) bound.emplace_back(host->second, child);
      }
      drag = drag_;
    }
    // Nothing of ours is held while other windows are asked: they may be another thread's.
    if (drag) {
      follow(*drag);
    } else if (drag_hook_ != nullptr) {
      end_drag_hook();  // the drag's page was forgotten
    }
    std::vector<std::pair<std::function<void(bool)>, bool>> answers;
    std::vector<std::pair<std::string, HWND>> made;
    for (auto& lookup : trying) {
      Search search{static_cast<DWORD>(lookup.query.process), to_wide(lookup.query.title),
                    to_wide(lookup.query.page_title)};
      ::EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
      if (search.found != nullptr) made.emplace_back(lookup.query.label, search.found);
      // Not there yet: the page goes on, and its window is taken whenever it appears.
      if (lookup.found) answers.emplace_back(std::move(lookup.found), search.found != nullptr);
    }
    for (const auto& [host, child] : bound) {
      if (::IsWindow(host) && ::IsWindow(child) && ::GetParent(child) == host) fill(host, child);
    }
    std::vector<std::pair<HWND, HWND>> adopting;
    {
      std::lock_guard lock(mutex_);
      for (const auto& lookup : trying) {
        const auto kept = std::find_if(lookups_.begin(), lookups_.end(), [&](const Lookup& l) {
          return l.query.label == lookup.query.label && l.query.title == lookup.query.title;
        });
        if (kept == lookups_.end()) continue;  // forgotten or replaced meanwhile
        kept->found = nullptr;
        const bool adopted = std::any_of(made.begin(), made.end(), [&](const auto& m) { return m.first == lookup.query.label; });
        if (adopted) lookups_.erase(kept);
      }
      for (const auto& [label, child] : made) {
        pages_[label] = child;
        if (const auto host = hosts_.find(label); host != hosts_.end()) adopting.emplace_back(host->second, child);
      }
    }
    for (const auto& [host, child] : adopting) adopt(host, child);
    for (auto& [found, bound_now] : answers) found(bound_now);
  }

  void end_drag_hook() {
    if (drag_hook_ != nullptr) ::UnhookWindowsHookEx(drag_hook_);
    drag_hook_ = nullptr;
    drag_release_.seen.store(false);
  }

  // Moves the dragged window by the pointer's way since the press, until the button comes up.
  void follow(const Drag& drag) {
    if (drag_hook_ == nullptr) {
      drag_release_.seen.store(false);
      drag_hook_ = ::SetWindowsHookExW(WH_MOUSE_LL, drag_mouse, ::GetModuleHandleW(nullptr), 0);
    }
    POINT pointer{};
    bool known = ::GetCursorPos(&pointer) != 0;
    const bool released = drag_hook_ != nullptr && drag_release_.seen.load();
    if (released) {
      pointer = {drag_release_.x.load(), drag_release_.y.load()};
      known = true;
    }
    // A release before the hook was in place is seen in the button's state.
    const bool down = drag_hook_ != nullptr ? !released && (drag.started || primary_button_down()) : primary_button_down();
    if (known && ::IsWindow(drag.host)) {
      const LONG x = drag.at.left + pointer.x - drag.from.x;
      const LONG y = drag.at.top + pointer.y - drag.from.y;
      RECT now{};
      ::GetWindowRect(drag.host, &now);
      if (now.left != x || now.top != y) {
        ::SetWindowPos(drag.host, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (drag.moved) drag.moved(x, y, now.right - now.left, now.bottom - now.top);
      }
    }
    std::lock_guard lock(mutex_);
    if (drag_ && drag_->host == drag.host) drag_->started = true;
    if (down) return;
    end_drag_hook();
    if (drag_ && drag_->host == drag.host) drag_.reset();
  }

  const NativeWindowOf native_;
  mutable std::mutex mutex_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> browser_changed_{false};
  Release drag_release_;
  HHOOK drag_hook_ = nullptr;  // the host thread's, while a drag runs
  std::map<std::string, HWND, std::less<>> hosts_;
  std::map<std::string, HWND, std::less<>> pages_;
  std::map<std::string, PageWindowMoved, std::less<>> moved_;
  std::vector<Lookup> lookups_;
  std::optional<Drag> drag_;
  std::thread thread_;
  DWORD thread_id_ = 0;
};

}  // namespace

std::unique_ptr<PageWindowHost> make_win32_page_window_host(NativeWindowOf native) {
  return std::make_unique<Win32PageWindowHost>(std::move(native));
}

}  // namespace platform::windows
