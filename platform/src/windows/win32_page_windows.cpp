// Adopting the browser's page windows into the program's own: SetParent with the child style,
// sized to the host's client area. The host thread looks for announced windows and keeps each
// child at its host's size (a host can be resized from any thread, so it is checked, not hooked).
#include "platform/win32_page_windows.hpp"

#include <windows.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system.hpp"

namespace platform::windows {
namespace {

constexpr LONG_PTR kTopLevelStyles = WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr LONG_PTR kTopLevelExStyles = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME;
constexpr auto kLookInterval = std::chrono::milliseconds(20);

struct Lookup {
  PageWindowQuery query;
  std::function<void(bool)> found;
  std::chrono::steady_clock::time_point deadline;
};

struct Search {
  DWORD process;
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<Search*>(data);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process != search.process) return TRUE;
  wchar_t title[512];
  const int length = ::GetWindowTextW(window, title, 512);
  if (length <= 0 || std::wstring_view(title, static_cast<std::size_t>(length)) != search.title) return TRUE;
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
  const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
  ::SetWindowLongPtrW(child, GWL_STYLE, (style & ~kTopLevelStyles) | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
  const LONG_PTR ex_style = ::GetWindowLongPtrW(child, GWL_EXSTYLE);
  ::SetWindowLongPtrW(child, GWL_EXSTYLE, ex_style & ~kTopLevelExStyles);
  ::SetParent(child, host);
  RECT client{};
  ::GetClientRect(host, &client);
  ::SetWindowPos(child, HWND_TOP, 0, 0, client.right, client.bottom,
                 SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

class Win32PageWindowHost final : public PageWindowHost {
 public:
  explicit Win32PageWindowHost(NativeWindowOf native) : native_(std::move(native)), thread_([this] { run(); }) {}
  ~Win32PageWindowHost() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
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

  void find_page_window(PageWindowQuery query, std::function<void(bool)> found, PageWindowMoved) override {
    {
      std::lock_guard lock(mutex_);
      const auto deadline = std::chrono::steady_clock::now() + query.wait;
      lookups_.push_back({std::move(query), std::move(found), deadline});
    }
    wake_.notify_all();
  }

  void forget_page_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    pages_.erase(std::string(label));
  }

  void focus_page_window(std::string_view label) override {
    HWND child = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = pages_.find(label); found != pages_.end() && hosts_.count(label) != 0) child = found->second;
    }
    if (child == nullptr || !::IsWindow(child)) return;
    // SetFocus reaches only windows of the caller's input queue: joined to the page's for the call.
    const DWORD ours = ::GetCurrentThreadId();
    const DWORD page = ::GetWindowThreadProcessId(child, nullptr);
    const bool joined = page != ours && ::AttachThreadInput(ours, page, TRUE);
    ::SetFocus(child);
    if (joined) ::AttachThreadInput(ours, page, FALSE);
  }

  bool places_page_window(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return hosts_.find(label) != hosts_.end();
  }
  bool contains_page_window(std::string_view label) const override { return places_page_window(label); }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, kLookInterval);
      if (stopping_) break;
      std::vector<Lookup> lookups;
      lookups.swap(lookups_);
      std::vector<std::pair<HWND, HWND>> bound;
      for (const auto& [label, child] : pages_) {
        if (const auto host = hosts_.find(label); host != hosts_.end()) bound.emplace_back(host->second, child);
      }
      lock.unlock();
      // Nothing of ours is held while other windows are asked: they may be another thread's.
      std::vector<Lookup> waiting;
      std::vector<std::pair<std::function<void(bool)>, bool>> answers;
      std::vector<std::pair<std::string, HWND>> made;
      for (auto& lookup : lookups) {
        Search search{static_cast<DWORD>(lookup.query.process), to_wide(lookup.query.title)};
        ::EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
          made.emplace_back(lookup.query.label, search.found);
          answers.emplace_back(std::move(lookup.found), true);
        } else if (std::chrono::steady_clock::now() >= lookup.deadline) {
          answers.emplace_back(std::move(lookup.found), false);
        } else {
          waiting.push_back(std::move(lookup));
        }
      }
      for (const auto& [host, child] : bound) {
        if (::IsWindow(host) && ::IsWindow(child) && ::GetParent(child) == host) fill(host, child);
      }
      lock.lock();
      for (auto& lookup : waiting) lookups_.push_back(std::move(lookup));
      std::vector<std::pair<HWND, HWND>> adopting;
      for (const auto& [label, child] : made) {
        pages_[label] = child;
        if (const auto host = hosts_.find(label); host != hosts_.end()) adopting.emplace_back(host->second, child);
      }
      lock.unlock();
      for (const auto& [host, child] : adopting) adopt(host, child);
      for (auto& [found, bound_now] : answers) {
        if (found) found(bound_now);
      }
      lock.lock();
    }
  }

  const NativeWindowOf native_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, HWND, std::less<>> hosts_;
  std::map<std::string, HWND, std::less<>> pages_;
  std::vector<Lookup> lookups_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<PageWindowHost> make_win32_page_window_host(NativeWindowOf native) {
  return std::make_unique<Win32PageWindowHost>(std::move(native));
}

}  // namespace platform::windows
