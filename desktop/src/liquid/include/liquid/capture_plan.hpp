// Which screen area the backdrop sampler copies for a liquid-glass window: a tight rectangle
// snapped to a 128-px grid of the monitor, widened generously while the content moves, and
// shrunk back 250 ms after the last move.
#pragma once

#include <optional>

#include "base/clock.hpp"
#include "liquid/scene.hpp"
#include "platform/monitors.hpp"

namespace quillet::liquid {

inline constexpr base::Clock::Duration kCaptureSettleDelay = std::chrono::milliseconds(250);

struct CapturePlan {
  Rect area;     // requested from the sampler
  Rect content;  // the content at the last plan
  Rect monitor;  // the monitor at the last plan
  base::Clock::SteadyTime plan_time{};
};

// The largest multiple of 128 not above v.
std::int32_t floor128(std::int32_t v);

// The screen rectangle of the contours of a surface at (x, y).
Rect content_rect(const IslandGeometry& outline, double scale, std::int32_t x, std::int32_t y);
// The monitor nearest to a rectangle (largest overlap, else the closest); the rectangle itself
// when the monitors cannot be listed.
Rect monitor_rect(const platform::Monitors& monitors, const Rect& rect);
Rect tight_capture_rect(const Rect& content, const Rect& monitor);

// What a plan asks of the caller: point the sink at the new area, and set (or clear) the
// window's refresh deadline.
struct PlanOutcome {
  bool area_changed = false;
  std::optional<base::Clock::SteadyTime> deadline;
};
CapturePlan first_capture_plan(const platform::Monitors& monitors, const Rect& content,
                               base::Clock::SteadyTime now);
PlanOutcome plan_backdrop_capture(CapturePlan& plan, const platform::Monitors& monitors, const Rect& content,
                                  base::Clock::SteadyTime now);
// True when the area shrank to the tight rectangle (the caller re-points the sink and clears
// the deadline).
bool settle_backdrop_capture(CapturePlan& plan, base::Clock::SteadyTime now);

}  // namespace quillet::liquid
