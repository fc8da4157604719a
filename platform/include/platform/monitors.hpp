// The attached monitors, as a model: each with its physical rectangle, work area (the monitor
// without the task bar), scale factor and name, in the system's order. A test (or a display
// change) replaces the list; a failure of the next listings can be injected.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

// Physical pixels.
struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct MonitorInfo {
  std::string name;  // empty when the system gives none
  PixelRect bounds;
  PixelRect work_area;
  double scale = 1.0;  // 1.0 = 96 DPI
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

class MonitorModel {
 public:
  // One 1920 x 1080 monitor at 100 % with a 40-pixel task bar at the bottom.
  MonitorModel();
  MonitorModel(const MonitorModel&) = delete;
  MonitorModel& operator=(const MonitorModel&) = delete;

  // The monitors in the system's order, or the injected failure's text.
  tl::expected<std::vector<MonitorInfo>, std::string> monitors() const;
  // The monitor nearest to a physical point (the one containing it, else the closest by
  // distance to its rectangle); none when no monitor is attached.
  tl::expected<std::optional<MonitorInfo>, std::string> monitor_from_point(PixelPoint point) const;

  void set_monitors(std::vector<MonitorInfo> monitors);
  // Makes every listing fail with `text` until cleared with std::nullopt.
  void fail_listing(std::optional<std::string> text);

 private:
  mutable std::mutex mutex_;
  std::vector<MonitorInfo> monitors_;
  std::optional<std::string> failure_;
};

// The process's monitors.
MonitorModel& system_monitors();

}  // namespace platform
