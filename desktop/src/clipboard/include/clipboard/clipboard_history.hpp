// What the shell uses of the clipboard history, in its least form until the history lands:
// the service with its shutdown holds, the clipboard window's state, and the calls the exit
// and the window events make. The history keeps these names and fills them in.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "base/asio.hpp"
#include "framework/app.hpp"

namespace quillet::clipboard_history {

// Managed state: registered at start-up accepting captures, with no shutdown holds.
class Service {
 public:
  bool accepting() const;
  std::uint32_t holds() const;
  void add_hold();
  // Captures are accepted again at zero holds.
  void release_hold();

 private:
  mutable std::mutex mutex_;
  std::uint32_t holds_ = 0;
};

// Adds one shutdown hold (no further captures), hides the clipboard window and lets queued
// captures finish (up to 2 s once the reader thread queues any).
asio::awaitable<void> shutdown_clipboard_service(framework::AppHandle app);

// Removes one shutdown hold.
void release_clipboard_hold(const framework::AppHandle& app);

namespace window {

// Managed state: registered at start-up with no open session.
class ClipboardWindow {
 public:
  struct Session {
    std::uint64_t id = 0;
    bool shown = false;
    bool busy = false;
  };

  std::optional<Session> session() const;
  void open(Session session);
  void close();

 private:
  mutable std::mutex mutex_;
  std::optional<Session> session_;
};

// When the clipboard window is open, shown and not busy, hides it if it lost the focus.
void hide_clipboard_window_if_unfocused(const framework::AppHandle& app);

// Hides the clipboard window of the current session.
void hide_current_clipboard_window(const framework::AppHandle& app);

}  // namespace window
}  // namespace quillet::clipboard_history
