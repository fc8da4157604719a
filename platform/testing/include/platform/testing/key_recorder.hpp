// Another program's window on a test's X server: it takes the focus and records the key events
// it gets, as the window a user types in would receive them.
#pragma once

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::test_support {

class KeyRecorder {
 public:
  struct Key {
    bool press;
    KeySym sym;
    bool control;
  };
  explicit KeyRecorder(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask);
    XMapWindow(display_, window_);
    XSync(display_, False);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    reader_ = std::thread([this] { read(); });
  }
  ~KeyRecorder() {
    stop_.store(true);
    reader_.join();
    XCloseDisplay(display_);
  }
  KeyRecorder(const KeyRecorder&) = delete;
  KeyRecorder& operator=(const KeyRecorder&) = delete;

  Window window() const { return window_; }
  std::vector<Key> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  // The keys once `count` have come, or what came within ten seconds.
  std::vector<Key> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return keys_.size() >= count; });
    return keys_;
  }
  // The keys once a V has come and gone, or what came within 20 s.
  std::vector<Key> wait_for_v_released() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& key : keys_) {
        if (!key.press && key.sym == XK_v) return true;
      }
      return false;
    });
    return keys_;
  }

 private:
  void read() {
    while (!stop_.load()) {
      {
        std::lock_guard lock(mutex_);
        while (XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          if (event.type != KeyPress && event.type != KeyRelease) continue;
          keys_.push_back({event.type == KeyPress, XLookupKeysym(&event.xkey, 0), (event.xkey.state & ControlMask) != 0});
          changed_.notify_all();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  Display* display_;
  Window window_ = None;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Key> keys_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace platform::test_support
