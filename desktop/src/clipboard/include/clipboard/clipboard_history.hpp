// What the shell uses of the clipboard history, in its least form until the history lands:
// the service with its shutdown holds, the clipboard window's state, and the calls the exit
// and the window events make. The history keeps these names and fills them in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/asio.hpp"
#include "base/semaphore.hpp"
#include "framework/app.hpp"
#include "records/clipboard.hpp"
#include "records/system.hpp"
#include "storage/storage.hpp"

namespace quillet::clipboard_history {

// What the reader thread, the commands and the tasks share of the service.
struct Shared {
  // The capture path's latest failure and its counters (`HistoryState` copies them).
  std::mutex state_mutex;
  HistoryState state;
  // Raised by one at shutdown; work made under another value is abandoned.
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Requests sent to the reader and not yet finished.
  std::atomic<std::uint64_t> pending{0};
  // Orders every write to the history database: capture stores, use marking, limit changes.
  base::FifoLock history_lock;

  HistoryState copy_state() {
    std::lock_guard lock(state_mutex);
    return state;
  }
};

// Managed state: registered at start-up accepting captures, with no shutdown holds.
class Service {
 public:
  const std::shared_ptr<Shared>& shared() const { return shared_; }
  bool accepting() const;
  std::uint32_t holds() const;
  void add_hold();
  // Captures are accepted again at zero holds.
  void release_hold();

 private:
  mutable std::mutex mutex_;
  std::uint32_t holds_ = 0;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Adds one shutdown hold (no further captures), hides the clipboard window and lets queued
// captures finish (up to 2 s once the reader thread queues any).
asio::awaitable<void> shutdown_clipboard_service(framework::AppHandle app);

// Removes one shutdown hold.
void release_clipboard_hold(const framework::AppHandle& app);

// The blocking body of `clipboard_configure`: under the storage lock, refused while the
// service shuts down, the limit change on the history database.
tl::expected<ClipboardConfigureResult, std::string> configure_history_blocking(
    storage::Storage& storage, const Service& service, std::uint32_t limit, const std::optional<Settings>& confirmed);

// "clipboard-history-state" to every window with a copy of the service's state.
void emit_current_history_state(const framework::AppHandle& app, Shared& shared);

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
