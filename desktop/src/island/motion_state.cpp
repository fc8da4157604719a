// The managed motion record's lock.
#include "island/motion_state.hpp"

namespace quillet::island::motion {

// Guards a motion record that may be absent. Once the lock has failed, lock returns an error text,
// snapshot returns nothing, and set and clear leave the record alone.
const MonitorEntry& MotionState::current_monitor() const {
  static const MonitorEntry kNone;
  // An index out of range yields a shared empty entry, so the reference is valid even without
  // monitors.
  return monitor_index < monitors.size() ? monitors[monitor_index] : kNone;
}

tl::expected<Motion::Guard, std::string> Motion::lock() { return state_.lock_or(kMotionUnavailableText); }

std::optional<Motion::Guard> Motion::try_lock() { return state_.try_lock(); }

std::optional<MotionState> Motion::snapshot() {
  auto guard = state_.lock();
  if (!guard) return std::nullopt;
  return **guard;
}

void Motion::set(MotionState state) {
  if (auto guard = state_.lock()) **guard = std::move(state);
}

void Motion::clear() {
  if (auto guard = state_.lock()) (*guard)->reset();
}

}  // namespace quillet::island::motion
