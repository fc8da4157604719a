// The clipboard history's service: shutdown holds, the reader's queue, the history state and
// the orderly stop.
#include "clipboard/clipboard_history.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/try.hpp"
#include "json/value.hpp"
#include "clipboard/store.hpp"
#include "platform/ui_thread_await.hpp"

namespace quillet::clipboard_history {

// Holds are counted, not flagged: if two shutdowns overlap, requests are accepted again only after
// both holds are released.
bool Service::accepting() const {
  std::lock_guard lock(mutex_);
  return holds_ == 0;
}

std::uint32_t Service::holds() const {
  std::lock_guard lock(mutex_);
  return holds_;
}

void Service::add_hold() {
  std::lock_guard lock(mutex_);
  ++holds_;
}

void Service::release_hold() {
  std::lock_guard lock(mutex_);
  // A release without a matching hold is ignored. The count is unsigned, and going below 0 would
  // wrap to a huge number and block requests.
  if (holds_ > 0) --holds_;
}

Service::~Service() { end_reader(); }

// Takes the sender and the thread out under the lock and finishes both outside it, because a
// reader that needs this mutex to finish would deadlock with the join. The sender is dropped
// before the join so that it does not keep the queue open. A second call finds nothing left and
// returns.
void Service::end_reader() {
  std::optional<ReaderSender> sender;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    sender = std::exchange(reader_, std::nullopt);
    thread = std::move(thread_);
  }
  sender.reset();
  if (!thread.joinable()) return;
  // A thread cannot join itself; std::thread reports that as an error. When the last owner lets go
  // on the reader thread, the thread is detached and runs out by itself.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

void Service::set_reader(ReaderSender sender, std::thread thread) {
  std::lock_guard lock(mutex_);
  reader_.emplace(std::move(sender));
  // Any earlier thread must have been ended through end_reader first, since assigning over a
  // joinable std::thread terminates the process.
  thread_ = std::move(thread);
}

bool Service::has_reader() const {
  std::lock_guard lock(mutex_);
  return reader_.has_value();
}

// The hold is tested and the request queued under one lock, so once add_hold has returned no
// further request can slip in here.
tl::expected<void, std::string> Service::send(ClipboardReaderRequest request) {
  std::lock_guard lock(mutex_);
  if (holds_ != 0) return base::fail(kServiceEndingText);
  if (!reader_) return base::fail(kServiceNotStartedText);
  // Counted before the push: a fast reader could otherwise finish the request and lower the count
  // before it was raised. A full queue takes the step back and counts the request as skipped.
  shared_->pending.fetch_add(1);
  if (reader_->try_push(std::move(request))) return {};
  shared_->pending.fetch_sub(1);
  shared_->count_skipped();
  return base::fail(kQueueFullText);
}

void Service::set_log_file(std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  log_file_ = std::move(file);
}

std::optional<std::filesystem::path> Service::log_file() const {
  std::lock_guard lock(mutex_);
  return log_file_;
}

void Shared::finish_request() {
  {
    // The count drops under the mutex that the waiter holds while testing it. Otherwise the notify
    // could fall between the waiter's test and its sleep and be lost.
    std::lock_guard lock(idle_mutex_);
    pending.fetch_sub(1);
  }
  idle_.notify_all();
}

bool Shared::wait_idle(base::Clock& clock, base::Clock::Duration limit) {
  const auto deadline = clock.steady_now() + limit;
  // A manual clock wakes the wait when it moves; a real one by the wait's own timeout.
  const auto id = clock.subscribe([this] {
    { std::lock_guard lock(idle_mutex_); }
    // Taking and releasing the mutex just before ensures that a waiter which has already tested
    // the clock is really asleep when the notify comes.
    idle_.notify_all();
  });
  std::unique_lock lock(idle_mutex_);
  while (pending.load() != 0 && clock.steady_now() < deadline) {
    // A manual clock's remaining time says nothing about real time, so the wait then looks again
    // every 50 ms.
    idle_.wait_for(lock, clock.is_manual() ? std::chrono::milliseconds(50)
                                           : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - clock.steady_now()));
  }
  // Judged by the count and not by the time, so work that finishes right at the deadline still
  // reports idle.
  const bool idle = pending.load() == 0;
  // The clock's callback locks this mutex, so it is released before the callback is removed.
  lock.unlock();
  clock.unsubscribe(id);
  return idle;
}

namespace {

// Resumes once `shared` is idle or 2 s have passed, the wait on a thread of its own.
auto wait_for_reader(std::shared_ptr<Shared> shared, base::Clock& clock) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [shared = std::move(shared), &clock](auto handler) mutable {
        // wait_idle blocks, which would stall the coroutine's own thread. The thread shares
        // ownership of the state but only refers to the clock, which must live until the wait
        // ends.
        std::thread([shared = std::move(shared), &clock, handler = std::move(handler)]() mutable {
          const bool idle = shared->wait_idle(clock, std::chrono::seconds(2));
          auto executor = asio::get_associated_executor(handler);
          // Posting brings the coroutine back to its own executor instead of resuming it on the
          // waiting thread.
          asio::post(executor, [handler = std::move(handler), idle]() mutable { std::move(handler)(idle); });
        }).detach();
      },
      asio::use_awaitable);
}

// A failure to write the note is ignored: the history itself is intact.
void note_dropped_work(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << kShutdownCancelledLine;
}

}  // namespace

// Stops new work, gives the reader up to 2 s, then cancels what is left. The hold stays in place
// on return, and release_clipboard_hold lifts it if the application goes on after all.
asio::awaitable<void> shutdown_clipboard_service(framework::AppHandle app) {
  const auto service = app.try_state<Service>();
  if (!service) co_return;
  const auto shared = service->shared();
  const std::uint64_t cancelled_before = shared->copy_state().cancelled;
  service->add_hold();
  window::hide_current_clipboard_window(app);
  // The result is not needed, because the steps below read the pending count again.
  if (shared->pending.load() != 0) (void)co_await wait_for_reader(shared, app.ui_thread().clock());
  // A running use ends first.
  if (const auto clipboard = app.try_state<window::ClipboardWindow>()) {
    auto acquiring = clipboard->use_gate.acquire();
    (void)co_await std::move(acquiring);
  }
  // Holding the store lock no capture is being stored: every one still pending will see the
  // raised generation and be dropped, so each is counted exactly once.
  auto acquiring = shared->history_lock.acquire();
  const auto turn = co_await std::move(acquiring);
  // Raised before the count is read and with the store lock held until the function returns. With
  // 3 requests pending and 2 cancelled earlier, the total becomes 5.
  shared->generation->fetch_add(1);
  bool grew = false;
  if (const std::uint64_t unfinished = shared->pending.load(); unfinished != 0) {
    std::lock_guard lock(shared->state_mutex);
    shared->state.cancelled += unfinished;
    grew = shared->state.cancelled > cancelled_before;
  }
  // The file is written after the state mutex is released, so slow storage does not block readers
  // of the state.
  if (grew) {
    if (const auto file = service->log_file()) note_dropped_work(*file);
  }
}

void release_clipboard_hold(const framework::AppHandle& app) {
  if (const auto service = app.try_state<Service>()) service->release_hold();
}

void emit_current_history_state(const framework::AppHandle& app, Shared& shared) {
  const HistoryState state = shared.copy_state();  // the state mutex is let go before the emit
  std::string payload;
  write_history_state(payload, state);
  (void)app.emit_json("clipboard-history-state", payload);
}

void emit_clipboard_history_state(const framework::AppHandle& app, Shared& shared, std::string text) {
  bool changed = false;
  {
    // Comparing and storing under one lock means that of two callers with the same new text only
    // one sees a change.
    std::lock_guard lock(shared.state_mutex);
    changed = shared.state.error != text;
    shared.state.error = text;
  }
  emit_current_history_state(app, shared);
  // The state event goes out on each call, but this one only when the text differs, so a repeated
  // error is not announced twice.
  if (changed) (void)app.emit_to("main", "island-error", json::Value(text));
}

}  // namespace quillet::clipboard_history
