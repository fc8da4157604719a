// The clipboard history's service: what the reader thread, the commands and the tasks share,
// its shutdown holds, the reports of its state, and its orderly stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/asio.hpp"
#include "base/clock.hpp"
#include "base/semaphore.hpp"
#include "framework/app.hpp"
#include "clipboard/history.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/window_session.hpp"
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
  // A capture store lowers `pending` before it lets go, so that a shutdown holding the lock
  // counts only captures that will never be stored.
  base::FifoLock history_lock;

  HistoryState copy_state() {
    std::lock_guard lock(state_mutex);
    return state;
  }
  void count_skipped() {
    std::lock_guard lock(state_mutex);
    ++state.skipped;
  }
  // The reader lowers `pending` after each request.
  void finish_request();
  // Until `pending` is 0 or `limit` has passed on `clock`; true when it reached 0.
  bool wait_idle(base::Clock& clock, base::Clock::Duration limit);

 private:
  std::mutex idle_mutex_;
  std::condition_variable idle_;
};

// Managed state: registered at start-up accepting captures, with no shutdown holds.
class Service {
 public:
  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service();
  const std::shared_ptr<Shared>& shared() const { return shared_; }
  bool accepting() const;
  std::uint32_t holds() const;
  void add_hold();
  // Captures are accepted again at zero holds.
  void release_hold();

  // The reader thread's queue, once the thread runs.
  // The thread ends once the service goes (its queue closes then).
  void set_reader(ReaderSender sender, std::thread thread);
  bool has_reader() const;
  // Closes the queue and waits for the thread to finish its request and end.
  void end_reader();
  // Never waits: a full queue or an ended reader drops the request (counted in `skipped`).
  tl::expected<void, std::string> send(ClipboardReaderRequest request);

  // Where a shutdown notes captures it had to drop; none before the service starts.
  void set_log_file(std::filesystem::path file);
  std::optional<std::filesystem::path> log_file() const;

 private:
  mutable std::mutex mutex_;
  std::uint32_t holds_ = 0;
  std::optional<ReaderSender> reader_;
  std::thread thread_;
  std::optional<std::filesystem::path> log_file_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

inline constexpr std::string_view kShutdownCancelledLine =
    "Shutdown cancelled pending clipboard work; committed history retained.\n";
inline constexpr std::string_view kHistoryLogName = "clipboard-history.txt";

// Adds one shutdown hold (no further captures and no clipboard shortcut), hides the clipboard
// window, lets queued requests finish for up to 2 s, waits for a running use and store, then
// abandons the rest: `generation` is raised, they are counted in `cancelled`, and a line in
// logs/clipboard-history.txt says that work was dropped.
asio::awaitable<void> shutdown_clipboard_service(framework::AppHandle app);

// Removes one shutdown hold.
void release_clipboard_hold(const framework::AppHandle& app);

// "clipboard-history-state" to every window with a copy of the service's state.
void emit_current_history_state(const framework::AppHandle& app, Shared& shared);

// A failure of the capture path: kept as `error`, the state emitted, and "island-error" to the
// main window when the text differs from the previous error.
void emit_clipboard_history_state(const framework::AppHandle& app, Shared& shared, std::string text);

}  // namespace quillet::clipboard_history
