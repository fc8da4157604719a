// The UI thread: one event loop that runs posted closures in order and fires timers driven by a
// base::Clock. It stands where the message loop of a desktop system stands; window models, hooks
// and message dispatch attach to this loop and run on its thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "base/try.hpp"

namespace platform {

// The error of every scheduling call once the loop is not running.
inline constexpr std::string_view kUiThreadUnavailable = "UI thread unavailable";

namespace detail {

// A queued unit of work. Destroying a task that never ran tells its waiter that the loop is gone.
class UiTask {
 public:
  virtual ~UiTask() = default;
  virtual void run() = 0;
};

template <class F>
class FunctionTask final : public UiTask {
 public:
  explicit FunctionTask(F fn) : fn_(std::move(fn)) {}
  void run() override { fn_(); }

 private:
  F fn_;
};

template <class R>
class Reply {
 public:
  void set(tl::expected<R, std::string> value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    ready_.notify_all();
  }
  tl::expected<R, std::string> wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<tl::expected<R, std::string>> value_;
};

template <class R, class F>
tl::expected<R, std::string> invoke_for_reply(F& fn) {
  if constexpr (std::is_void_v<R>) {
    fn();
    return {};
  } else {
    return fn();
  }
}

inline tl::unexpected<std::string> ui_thread_unavailable() { return base::fail(kUiThreadUnavailable); }

template <class F, class R>
class CallTask final : public UiTask {
 public:
  CallTask(F fn, std::shared_ptr<Reply<R>> reply) : fn_(std::move(fn)), reply_(std::move(reply)) {}
  ~CallTask() override {
    if (!done_) reply_->set(ui_thread_unavailable());
  }
  void run() override {
    done_ = true;
    reply_->set(invoke_for_reply<R>(fn_));
  }

 private:
  F fn_;
  std::shared_ptr<Reply<R>> reply_;
  bool done_ = false;
};

}  // namespace detail

class UiThread {
 public:
  using TimerId = std::uint64_t;

  // The clock must outlive the loop. With a manual clock, timers fire only when it advances.
  explicit UiThread(base::Clock& clock = base::system_clock());
  // Quits and joins the loop's own thread. A loop run() on another thread must have returned.
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Runs the loop on a new thread; returns once it accepts work.
  tl::expected<void, std::string> start();
  // Runs the loop on the calling thread until quit(). `on_started` runs first, on the loop.
  // A loop runs once: after it has ended, start() and run() fail.
  tl::expected<void, std::string> run(std::function<void()> on_started = {});
  // Ends the loop after the closure or timer in progress. Pending closures are dropped and their
  // callers get "UI thread unavailable". Any thread may call it.
  void quit();

  bool running() const;
  // True on the thread running this loop, while it runs.
  bool is_ui_thread() const;
  // The loop running on the calling thread, if any.
  static UiThread* current();

  base::Clock& clock() const;

  // Queues a closure to run on the loop after those queued before it.
  template <class F>
  tl::expected<void, std::string> post(F&& fn) {
    return post_task(std::make_unique<detail::FunctionTask<std::decay_t<F>>>(std::forward<F>(fn)));
  }

  // Runs `fn` on the loop and waits for a copy of its result. On the UI thread itself it runs at
  // once rather than waiting for itself.
  template <class F>
  auto call(F&& fn) -> tl::expected<std::remove_cvref_t<std::invoke_result_t<std::decay_t<F>&>>, std::string> {
    using Fn = std::decay_t<F>;
    using R = std::remove_cvref_t<std::invoke_result_t<Fn&>>;
    if (is_ui_thread()) {
      Fn local(std::forward<F>(fn));
      return detail::invoke_for_reply<R>(local);
    }
    auto reply = std::make_shared<detail::Reply<R>>();
    // A refused task is destroyed unrun, which answers the reply.
    (void)post_task(std::make_unique<detail::CallTask<Fn, R>>(std::forward<F>(fn), reply));
    return reply->wait();
  }

  // Timers fire on the loop in deadline order (ties in the order they were set). A repeating
  // timer is due every `interval` after its previous deadline. A timer cancelled on the UI
  // thread never fires afterwards.
  tl::expected<TimerId, std::string> set_timer(base::Clock::Duration delay, std::function<void()> fn);
  tl::expected<TimerId, std::string> set_repeating_timer(base::Clock::Duration interval, std::function<void()> fn);
  // False when the timer is unknown (already fired one-shot, cancelled, or never set).
  bool cancel_timer(TimerId id);

  // The queue entry point under post() and call(); a refused task is destroyed unrun.
  tl::expected<void, std::string> post_task(std::unique_ptr<detail::UiTask> task);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

// True when the calling thread runs a UI loop.
bool is_ui_thread();

}  // namespace platform
