// The compositor's refresh, as a model: `wait` returns at the next display refresh the way a
// compositor flush does, 60 times a second on the clock it is given. On the system clock it
// is a real timer; on a manual clock a waiter is released only when a test advances time past
// the next refresh, so the pace of frames is stepped, never slept. A test can make the wait
// fail, and `shutdown` releases every waiter for good.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

#include "base/clock.hpp"

namespace platform {

inline constexpr const char* kVsyncUnavailableText = "display refresh unavailable";

class Vsync {
 public:
  // One refresh of a 60 Hz display, rounded to the clock's millisecond.
  static constexpr base::Clock::Duration kInterval{16};

  explicit Vsync(base::Clock& clock = base::system_clock());
  ~Vsync();
  Vsync(const Vsync&) = delete;
  Vsync& operator=(const Vsync&) = delete;

  // Blocks until the next refresh. Fails at once while failing is set or after shutdown.
  tl::expected<void, std::string> wait();
  // Blocks for `duration` of the clock (the pace used when the refresh cannot be waited for).
  void sleep(base::Clock::Duration duration);

  void set_failing(bool failing);
  void shutdown();
  // How many callers are blocked in wait() or sleep() now; tests advance the clock once the
  // pump is parked, so a frame is never skipped.
  std::size_t waiters() const;
  // Waits that ended at a refresh so far.
  std::uint64_t refreshes() const;
  base::Clock& clock() const { return clock_; }

 private:
  // False when shut down before `deadline` was reached.
  bool wait_until(base::Clock::SteadyTime deadline);

  base::Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t subscription_ = 0;
  std::size_t waiters_ = 0;
  std::uint64_t refreshes_ = 0;
  bool failing_ = false;
  bool shut_down_ = false;
};

// The process's display refresh, on the system clock.
Vsync& system_vsync();

}  // namespace platform
