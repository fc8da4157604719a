// The display refresh model: 60 refreshes a second on the clock it is given. On the system clock
// it is a real timer; on a manual clock a waiter is released only when a test advances time past
// the next refresh, so the pace of frames is stepped, never slept. A test can make the wait
// fail, and `shutdown` releases every waiter for good.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/vsync.hpp"

namespace platform {

class VsyncModel final : public Vsync {
 public:
  explicit VsyncModel(base::Clock& clock = base::system_clock());
  ~VsyncModel() override;

  // Fails at once while failing is set or after shutdown.
  tl::expected<void, std::string> wait() override;
  // Blocks for `duration` of the clock.
  void sleep(base::Clock::Duration duration) override;

  // Model side.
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

// The process's display refresh model on the system clock, the one model_facilities() installs.
VsyncModel& vsync_model();

}  // namespace platform
