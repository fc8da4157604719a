// A message-only window on a thread of its own that runs its message loop, for a facility that
// needs a window whatever thread calls it (the clipboard's owner, the hot keys' target).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <tl/expected.hpp>

namespace platform::windows {

class WindowThread {
 public:
  // Messages of the window, on its thread; true when handled (with `result`).
  using Proc = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT& result)>;

  static tl::expected<std::unique_ptr<WindowThread>, std::string> start(Proc proc);
  ~WindowThread();
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  HWND window() const { return window_; }
  // Runs `fn` on the window's thread and returns once it has run.
  void call(const std::function<void()>& fn) const;
  bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  explicit WindowThread(Proc proc) : proc_(std::move(proc)) {}
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  Proc proc_;
  HWND window_ = nullptr;
  std::thread thread_;
};

}  // namespace platform::windows
