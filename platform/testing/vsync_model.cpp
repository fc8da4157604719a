// The display refresh model: refresh instants are the multiples of the interval on the
// clock's steady time, so every waiter of one refresh wakes together.
#include "platform/testing/vsync_model.hpp"

#include <chrono>

#include "base/try.hpp"

namespace platform {

// Blocks callers until a refresh instant or the end of a sleep, both through wait_until(), which
// waits on one condition variable for the clock or for shutdown. A manual clock wakes it through
// the subscription made here; with any other clock the wait times out by itself. A shutdown ends
// the waits in progress, and later calls to wait() fail.
VsyncModel::VsyncModel(base::Clock& clock) : clock_(clock) {
  if (clock_.is_manual()) {
    subscription_ = clock_.subscribe([this] {
      // Taking the lock orders the notification after a waiter's check of the time.
      { std::lock_guard lock(mutex_); }
      changed_.notify_all();
    });
  }
}

VsyncModel::~VsyncModel() {
  shutdown();
  if (subscription_ != 0) clock_.unsubscribe(subscription_);
}

bool VsyncModel::wait_until(base::Clock::SteadyTime deadline) {
  std::unique_lock lock(mutex_);
  ++waiters_;
  changed_.notify_all();
  // Rechecked after each wake-up, since arrivals, departures and clock changes all notify the same
  // variable.
  while (!shut_down_ && clock_.steady_now() < deadline) {
    if (clock_.is_manual()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, deadline);
    }
  }
  --waiters_;
  changed_.notify_all();
  return !shut_down_;
}

tl::expected<void, std::string> VsyncModel::wait() {
  {
    std::lock_guard lock(mutex_);
    if (failing_ || shut_down_) return base::fail(kVsyncUnavailableText);
  }
  const auto since = clock_.steady_now().time_since_epoch();
  // Whole intervals passed, plus one, so the instant is later than now: with an interval of 10 ms,
  // a time of 25 ms gives 3 and waits until 30 ms, and exactly 30 ms waits until 40 ms.
  const auto ticks = std::chrono::duration_cast<base::Clock::Duration>(since) / kInterval + 1;
  const base::Clock::SteadyTime next{std::chrono::duration_cast<base::Clock::SteadyTime::duration>(ticks * kInterval)};
  if (!wait_until(next)) return base::fail(kVsyncUnavailableText);
  {
    std::lock_guard lock(mutex_);
    ++refreshes_;
  }
  return {};
}

void VsyncModel::sleep(base::Clock::Duration duration) { (void)wait_until(clock_.steady_now() + duration); }

void VsyncModel::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

void VsyncModel::shutdown() {
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
  }
  changed_.notify_all();
}

std::size_t VsyncModel::waiters() const {
  std::lock_guard lock(mutex_);
  return waiters_;
}

std::uint64_t VsyncModel::refreshes() const {
  std::lock_guard lock(mutex_);
  return refreshes_;
}

VsyncModel& vsync_model() {
  static VsyncModel vsync;
  return vsync;
}

}  // namespace platform
