// The monitor model's list, nearest-monitor lookup and injected failures.
#include "platform/testing/monitors_model.hpp"

#include <limits>

namespace platform {
namespace {

// Squared distance from a point to a rectangle (0 inside); 64 bits so no sum overflows.
std::int64_t distance_squared(const PixelRect& rect, PixelPoint point) {
  // The upper edge is outside the rectangle, hence the + 1. For 0 to 1920, v = 1919 gives 0, v =
  // 1920 gives 1 and v = -1 also gives 1.
  auto axis = [](std::int64_t v, std::int64_t lo, std::int64_t hi) -> std::int64_t {
    if (v < lo) return lo - v;
    if (v >= hi) return v - hi + 1;
    return 0;
  };
  const std::int64_t dx = axis(point.x, rect.x, std::int64_t{rect.x} + rect.width);
  const std::int64_t dy = axis(point.y, rect.y, std::int64_t{rect.y} + rect.height);
  return dx * dx + dy * dy;
}

}  // namespace

// A new model already has one monitor, so lookups find something before set_monitors is called.
MonitorModel::MonitorModel() : monitors_{{"DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}} {}

tl::expected<std::vector<MonitorInfo>, std::string> MonitorModel::monitors() const {
  std::lock_guard lock(mutex_);
  // An injected failure wins over the list, which stays stored behind it.
  if (failure_) return tl::unexpected(*failure_);
  return monitors_;
}

tl::expected<std::optional<MonitorInfo>, std::string> MonitorModel::monitor_from_point(PixelPoint point) const {
  std::lock_guard lock(mutex_);
  if (failure_) return tl::unexpected(*failure_);
  std::optional<MonitorInfo> nearest;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (const auto& monitor : monitors_) {
    const auto d = distance_squared(monitor.bounds, point);
    // The strict comparison keeps the earlier monitor on a tie, so list order decides for a point
    // inside two overlapping monitors. With no monitors the result is a success holding an empty
    // optional, not an error.
    if (d < best) {
      best = d;
      nearest = monitor;
    }
  }
  return nearest;
}

void MonitorModel::set_monitors(std::vector<MonitorInfo> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

// The text fails both the listing and the point lookup until nullopt is passed, which brings the
// stored list back.
void MonitorModel::fail_listing(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

MonitorModel& monitor_model() {
  static MonitorModel model;
  return model;
}

}  // namespace platform
