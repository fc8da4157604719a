// The monitors' model: a list a test (or a display change) replaces, and a failure of the next
// listings that a test can inject.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/monitors.hpp"

namespace platform {

class MonitorModel final : public Monitors {
 public:
  // One 1920 x 1080 monitor at 100 % with a 40-pixel task bar at the bottom.
  MonitorModel();

  // The list, or the injected failure's text.
  tl::expected<std::vector<MonitorInfo>, std::string> monitors() const override;
  tl::expected<std::optional<MonitorInfo>, std::string> monitor_from_point(PixelPoint point) const override;

  void set_monitors(std::vector<MonitorInfo> monitors);
  // Makes every listing fail with `text` until cleared with std::nullopt.
  void fail_listing(std::optional<std::string> text);

 private:
  mutable std::mutex mutex_;
  std::vector<MonitorInfo> monitors_;
  std::optional<std::string> failure_;
};

// The process's monitor model, the one model_facilities() installs.
MonitorModel& monitor_model();

}  // namespace platform
