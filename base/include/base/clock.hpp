// Time sources. Every timeout and timer in the program takes its time from a Clock, so tests
// can drive time with a ManualClock instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace base {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::milliseconds;

  virtual ~Clock() = default;

  // Wall-clock time in Unix milliseconds.
  virtual std::int64_t unix_millis() const = 0;
  // Monotonic time for timeouts and timers.
  virtual SteadyTime steady_now() const = 0;

  // Called (on the advancing thread) whenever a manual clock moves; real clocks never call it.
  // Timer owners use it to re-check their deadlines. Returns an id for unsubscribe.
  virtual std::uint64_t subscribe(std::function<void()> on_advance) = 0;
  // Once it returns, the callback is neither running on another thread nor called again.
  virtual void unsubscribe(std::uint64_t id) = 0;
  // True for clocks that only move when told to (timer owners must not sleep on them).
  virtual bool is_manual() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t unix_millis() const override;
  SteadyTime steady_now() const override;
  std::uint64_t subscribe(std::function<void()>) override { return 0; }
  void unsubscribe(std::uint64_t) override {}
  bool is_manual() const override { return false; }
};

// The process-wide real clock.
Clock& system_clock();

// A clock for tests: starts at the given times and moves only through advance().
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_unix_millis = 1'700'000'000'000);

  std::int64_t unix_millis() const override;
  SteadyTime steady_now() const override;
  std::uint64_t subscribe(std::function<void()> on_advance) override;
  void unsubscribe(std::uint64_t id) override;
  bool is_manual() const override { return true; }

  // Moves both times forward and notifies subscribers in subscription order.
  void advance(Duration by);
  // Sets the wall clock only (a user changing the system time); steady time stays.
  void set_unix_millis(std::int64_t value);

 private:
  void notify();

  mutable std::mutex mutex_;
  std::condition_variable call_ended_;
  // Callbacks running now, and on which thread.
  std::vector<std::pair<std::uint64_t, std::thread::id>> calling_;
  std::int64_t unix_millis_;
  SteadyTime steady_;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> subscribers_;
};

// Wall-clock Unix milliseconds of the system clock.
std::int64_t unix_time_millis();

}  // namespace base
