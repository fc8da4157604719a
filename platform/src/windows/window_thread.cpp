// The window's thread: makes the window, pumps until the window is destroyed, then ends.
#include "window_thread.hpp"

#include <future>

#include "system.hpp"

namespace platform::windows {
namespace {

// Gives a message-only window a thread of its own and lets other threads run code there. The
// starting call waits until the new thread has made the window or failed. That thread then pumps
// messages into the window procedure, which runs functions sent to it and offers the rest to the
// owner's handler. Destroying the window ends the loop, so the destructor does that before
// joining.
constexpr UINT kCallMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"Quillet.WindowThread";

}  // namespace

LRESULT CALLBACK WindowThread::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Still null for a message that comes before WM_NCCREATE, which then gets default handling.
  auto* self = reinterpret_cast<WindowThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kCallMessage) {
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 0;
  }
  if (self != nullptr && self->proc_) {
    LRESULT result = 0;
    if (self->proc_(window, message, wparam, lparam, result)) return result;
  }
  // Reached only if proc_ returns false for WM_DESTROY; returning true would leave the loop
  // running and the destructor's join waiting.
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wparam, lparam);
}

tl::expected<std::unique_ptr<WindowThread>, std::string> WindowThread::start(Proc proc) {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &WindowThread::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc);
  }();
  if (atom == 0) return last_error();
  std::unique_ptr<WindowThread> self(new WindowThread(std::move(proc)));
  std::promise<DWORD> made;
  auto ready = made.get_future();
  WindowThread* raw = self.get();
  self->thread_ = std::thread([raw, &made] {
    raw->window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), raw);
    made.set_value(raw->window_ == nullptr ? GetLastError() : 0);
    if (raw->window_ == nullptr) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  });
  if (const DWORD error = ready.get(); error != 0) {
    self->thread_.join();
    return os_error(error);
  }
  return self;
}

WindowThread::~WindowThread() {
  if (window_ != nullptr) {
    // Windows lets only the thread that made a window destroy it.
    call([this] { DestroyWindow(window_); });
  }
  if (thread_.joinable()) thread_.join();
}

void WindowThread::call(const std::function<void()>& fn) const {
  if (on_thread()) {
    fn();
    return;
  }
  // SendMessageW blocks until window_proc has run the function, so the address of the caller's fn
  // stays valid.
  SendMessageW(window_, kCallMessage, 0, reinterpret_cast<LPARAM>(&fn));
}

}  // namespace platform::windows
