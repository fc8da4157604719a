// Time for coroutines, taken from a Clock: a deadline that runs a callback on
// an executor, a place where a coroutine parks until another thread wakes it, and a sleep.
// With the system clock the deadlines are Asio steady timers; with a manual clock they follow
// its advances, so tests move time instead of waiting for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/asio.hpp"
#include "base/clock.hpp"

namespace base {

// The clock's wall time in Unix milliseconds; 0 before the epoch.
std::uint64_t now_unix_millis(const base::Clock& clock);

// Runs `on_expiry` once on `executor` when the clock reaches `at`, unless cancelled first. A
// deadline already passed fires at once (still through the executor, never inline).
class Deadline {
 public:
  Deadline(const asio::any_io_executor& executor, base::Clock& clock, base::Clock::SteadyTime at,
           std::function<void()> on_expiry);
  Deadline(const asio::any_io_executor& executor, base::Clock& clock, base::Clock::Duration after,
           std::function<void()> on_expiry);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // From any thread. Once it returns, `on_expiry` does not start any more.
  void cancel();
  // True once `on_expiry` has been called.
  bool fired() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A coroutine waits here until wake() is called from any thread. The wait is an ordinary
// pending operation of the executor's context, so a context that goes away destroys it.
class Park {
 public:
  explicit Park(const asio::any_io_executor& executor);
  Park(const Park&) = delete;
  Park& operator=(const Park&) = delete;

  void wake();
  bool woken() const;
  // Returns at once when already woken.
  asio::awaitable<void> wait();

 private:
  mutable std::mutex mutex_;
  bool woken_ = false;
  asio::steady_timer timer_;
};

// Suspends the calling coroutine until the clock has moved on by `duration`.
asio::awaitable<void> sleep_for(base::Clock& clock, base::Clock::Duration duration);

}  // namespace base
