// Requests to end the process on Windows: the console's control events (Ctrl+C, Ctrl+Break, the
// console closed, log-off, shut-down) and the end-of-session messages a top-level window gets.
// Both reach the watch's own thread, which owns a hidden window for the messages and calls the
// program back with the POSIX number of the request (SIGINT for Ctrl+C, else SIGTERM).
#include "platform/termination.hpp"

#include <atomic>
#include <csignal>
#include <thread>

#include "base/try.hpp"
#include "system.hpp"

namespace platform {
namespace {

constexpr UINT kControlMessage = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"QuilletTerminationWatch";
// How long a request the system ends the process after (a closed console, the session's end)
// waits for the program to finish its normal exit path.
constexpr DWORD kExitGrace = 10'000;

// The watch's thread, whose queue takes the control events.
std::atomic<DWORD> g_thread{0};
// Set once the watch ends, as the program leaves: a waiting handler may then return.
std::atomic<HANDLE> g_stopping{nullptr};

int request_number(DWORD control) { return control == CTRL_C_EVENT ? SIGINT : SIGTERM; }

void wait_for_exit() {
  if (HANDLE stopping = g_stopping.load()) ::WaitForSingleObject(stopping, kExitGrace);
}

BOOL WINAPI on_control(DWORD control) {
  const DWORD thread = g_thread.load();
  if (thread == 0) return FALSE;
  ::PostThreadMessageW(thread, kControlMessage, control, 0);
  // After these the system ends the process as soon as the handler returns.
  if (control == CTRL_CLOSE_EVENT || control == CTRL_LOGOFF_EVENT || control == CTRL_SHUTDOWN_EVENT) wait_for_exit();
  return TRUE;
}

struct WindowState {
  std::function<void(int)> on_request;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<WindowState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam != FALSE && state != nullptr) {
        state->on_request(SIGTERM);
        // The process may be ended once this message is answered.
        wait_for_exit();
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

struct TerminationWatch::Impl {
  std::thread thread;
  HANDLE stopping = nullptr;
};

tl::expected<std::unique_ptr<TerminationWatch>, std::string> TerminationWatch::start(
    std::function<void(int)> on_request) {
  HANDLE stopping = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopping == nullptr) return windows::last_error();
  HANDLE expected = nullptr;
  if (!g_stopping.compare_exchange_strong(expected, stopping)) {
    ::CloseHandle(stopping);
    return base::fail("a termination watch is already running");
  }
  auto impl = std::make_unique<Impl>();
  impl->stopping = stopping;
  HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl->thread = std::thread([&, on_request = std::move(on_request)]() mutable {
    WindowState state{std::move(on_request)};
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    (void)::RegisterClassW(&window_class);
    // A top-level window (never shown): only those get the end-of-session messages. Without a
    // window station to make one in (Wine without a display), the control events still arrive.
    HWND window = ::CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (window != nullptr) ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    MSG message{};
    // The queue exists from here on, so that no control event is posted into nothing.
    (void)::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    g_thread.store(::GetCurrentThreadId());
    ::SetEvent(ready);
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.hwnd == nullptr && message.message == kControlMessage) {
        state.on_request(request_number(static_cast<DWORD>(message.wParam)));
        continue;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    g_thread.store(0);
    if (window != nullptr) ::DestroyWindow(window);
  });
  ::WaitForSingleObject(ready, INFINITE);
  ::CloseHandle(ready);
  ::SetConsoleCtrlHandler(&on_control, TRUE);
  return std::unique_ptr<TerminationWatch>(new TerminationWatch(std::move(impl)));
}

TerminationWatch::TerminationWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TerminationWatch::~TerminationWatch() {
  ::SetConsoleCtrlHandler(&on_control, FALSE);
  // A handler or a message waiting for the program's exit may return now.
  ::SetEvent(impl_->stopping);
  if (const DWORD thread = g_thread.load()) ::PostThreadMessageW(thread, WM_QUIT, 0, 0);
  if (impl_->thread.joinable()) impl_->thread.join();
  g_stopping.store(nullptr);
  // The event stays open: a handler that read it just before it was withdrawn may still wait on it.
}

}  // namespace platform
