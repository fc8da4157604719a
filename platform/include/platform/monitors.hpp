// The attached monitors: each with its physical rectangle, work area (the monitor without the
// task bar), scale factor, name and whether it is the primary, in the system's order. The test
// double is MonitorModel in platform/testing, whose list a test (or a display change) replaces.
#pragma once

#include <cstdint>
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
  bool primary = false;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

class Monitors {
 public:
  Monitors() = default;
  Monitors(const Monitors&) = delete;
  Monitors& operator=(const Monitors&) = delete;
  virtual ~Monitors() = default;

  // The monitors in the system's order, or the failure's text.
  virtual tl::expected<std::vector<MonitorInfo>, std::string> monitors() const = 0;
  // The monitor nearest to a physical point (the one containing it, else the closest by
  // distance to its rectangle); none when no monitor is attached.
  virtual tl::expected<std::optional<MonitorInfo>, std::string> monitor_from_point(PixelPoint point) const = 0;
};

// The process's monitors.
Monitors& system_monitors();

}  // namespace platform
