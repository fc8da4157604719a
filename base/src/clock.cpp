// The system clock, and the manual clock that tests move by hand.
#include "base/clock.hpp"

#include <algorithm>

namespace base {

std::int64_t SystemClock::unix_millis() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Clock::SteadyTime SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::int64_t unix_time_millis() { return system_clock().unix_millis(); }

ManualClock::ManualClock(std::int64_t start_unix_millis)
    : unix_millis_(start_unix_millis), steady_(SteadyTime{} + std::chrono::hours(1)) {}

std::int64_t ManualClock::unix_millis() const {
  std::lock_guard lock(mutex_);
  return unix_millis_;
}

Clock::SteadyTime ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

std::uint64_t ManualClock::subscribe(std::function<void()> on_advance) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  subscribers_.emplace_back(id, std::move(on_advance));
  return id;
}

void ManualClock::unsubscribe(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  std::erase_if(subscribers_, [id](const auto& entry) { return entry.first == id; });
  // A subscriber going away must not be called after this returns, so wait for a call running
  // on another thread; one running on this thread is our caller and finishes after us.
  const auto self = std::this_thread::get_id();
  call_ended_.wait(lock, [&] {
    return std::none_of(calling_.begin(), calling_.end(), [&](const auto& call) {
      return call.first == id && call.second != self;
    });
  });
}

void ManualClock::advance(Duration by) {
  {
    std::lock_guard lock(mutex_);
    unix_millis_ += by.count();
    steady_ += by;
  }
  notify();
}

void ManualClock::set_unix_millis(std::int64_t value) {
  {
    std::lock_guard lock(mutex_);
    unix_millis_ = value;
  }
  notify();
}

// Callbacks run without the lock, so they may read the clock or (un)subscribe. Each one is
// looked up again just before its call: one unsubscribed meanwhile is skipped.
void ManualClock::notify() {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : subscribers_) ids.push_back(entry.first);
  }
  const auto self = std::this_thread::get_id();
  for (const auto id : ids) {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      const auto found = std::find_if(subscribers_.begin(), subscribers_.end(),
                                      [id](const auto& entry) { return entry.first == id; });
      if (found == subscribers_.end()) continue;
      callback = found->second;
      calling_.emplace_back(id, self);
    }
    struct EndCall {
      ManualClock& clock;
      std::uint64_t id;
      std::thread::id self;
      ~EndCall() {
        {
          std::lock_guard lock(clock.mutex_);
          const auto at = std::find(clock.calling_.begin(), clock.calling_.end(),
                                    std::pair(id, self));
          clock.calling_.erase(at);
        }
        clock.call_ended_.notify_all();
      }
    } end_call{*this, id, self};
    callback();
  }
}

}  // namespace base
