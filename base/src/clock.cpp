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
  std::lock_guard lock(mutex_);
  std::erase_if(subscribers_, [id](const auto& entry) { return entry.first == id; });
}

void ManualClock::advance(Duration by) {
  std::vector<std::function<void()>> to_call;
  {
    std::lock_guard lock(mutex_);
    unix_millis_ += by.count();
    steady_ += by;
    for (const auto& entry : subscribers_) to_call.push_back(entry.second);
  }
  // Called without the lock so subscribers may read the clock.
  for (const auto& callback : to_call) callback();
}

void ManualClock::set_unix_millis(std::int64_t value) {
  std::vector<std::function<void()>> to_call;
  {
    std::lock_guard lock(mutex_);
    unix_millis_ = value;
    for (const auto& entry : subscribers_) to_call.push_back(entry.second);
  }
  for (const auto& callback : to_call) callback();
}

}  // namespace base
