// The capture area of a liquid-glass window and its growth and shrink.
#include "liquid/capture_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quillet::liquid {

// Rounds down below zero too, where plain division would round towards zero: -1 gives -((1 + 127)
// / 128) * 128 = -128, and -128 stays as it is. The 64-bit copy lets the lowest int32 be negated.
std::int32_t floor128(std::int32_t v) {
  const auto wide = static_cast<std::int64_t>(v);
  const std::int64_t q = wide >= 0 ? wide / 128 : -((-wide + 127) / 128);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(q * 128, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The box is rounded outwards so that no edge of the scaled outline is cut off: at scale 1.5 and x
// 100, points from 0.2 to 100.1 give 100 + 0 and 100 + 151. An outline without points keeps the
// infinite start values and gives an empty rectangle at (x, y).
Rect content_rect(const IslandGeometry& outline, double scale, std::int32_t x, std::int32_t y) {
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  for (const auto& contour : outline.contours) {
    for (const auto& p : contour) {
      min_x = std::min(min_x, p.x);
      min_y = std::min(min_y, p.y);
      max_x = std::max(max_x, p.x);
      max_y = std::max(max_y, p.y);
    }
  }
  if (min_x > max_x) return {x, y, x, y};
  return {x + saturate_to_i32(std::floor(min_x * scale)), y + saturate_to_i32(std::floor(min_y * scale)),
          x + saturate_to_i32(std::ceil(max_x * scale)), y + saturate_to_i32(std::ceil(max_y * scale))};
}

Rect monitor_rect(const platform::Monitors& monitors, const Rect& rect) {
  const auto list = monitors.monitors();
  if (!list || list->empty()) return rect;
  const platform::MonitorInfo* best = nullptr;
  std::int64_t best_overlap = 0;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const auto& m : *list) {
    const std::int64_t l = m.bounds.x, t = m.bounds.y, r = l + m.bounds.width, b = t + m.bounds.height;
    const std::int64_t w = std::min<std::int64_t>(r, rect.right) - std::max<std::int64_t>(l, rect.left);
    const std::int64_t h = std::min<std::int64_t>(b, rect.bottom) - std::max<std::int64_t>(t, rect.top);
    const std::int64_t overlap = w > 0 && h > 0 ? w * h : 0;
    const std::int64_t dx = std::max<std::int64_t>({l - rect.right, 0, rect.left - r});
    const std::int64_t dy = std::max<std::int64_t>({t - rect.bottom, 0, rect.top - b});
    const std::int64_t distance = dx * dx + dy * dy;
    // The greatest overlap wins. Distance counts only while no monitor overlaps, and the strict
    // comparisons leave ties to the earlier monitor in the list.
    if (overlap > best_overlap || (best_overlap == 0 && overlap == 0 && distance < best_distance)) {
      best = &m;
      best_overlap = overlap;
      best_distance = distance;
    }
  }
  return {best->bounds.x, best->bounds.y, best->bounds.x + best->bounds.width, best->bounds.y + best->bounds.height};
}

namespace {

std::int32_t clip(std::int32_t v, std::int32_t low, std::int32_t high) { return v < low ? low : std::min(v, high); }

// One axis of a plan: the stored extent [lo, hi), the content [c0, c1), the monitor [m0, m1).
void plan_axis(bool same_monitor, std::int32_t& lo, std::int32_t& hi, std::int32_t c0, std::int32_t c1,
               std::int32_t m0, std::int32_t m1) {
  const std::int32_t span = m1 - m0;
  // Adds 512 to the content's length and rounds up to a multiple of 128: 100 pixels give 739 / 128
  // = 5 steps, or 640.
  std::int32_t w = std::min(((c1 - c0 + 639) / 128) * 128, span);
  if (same_monitor) {
    w = std::min(std::max(w, hi - lo), span);
    // On the same monitor the extent does not shrink, and it stays put while the content has 64
    // pixels of room on each side or the extent reaches the monitor's edge there. Small moves
    // therefore leave the capture area alone.
    if (w == hi - lo && lo <= std::max(c0 - 64, m0) && hi >= std::min(c1 + 64, m1)) return;
  } else {
    w = std::min(std::max(w, 0), span);
  }
  // Away from the edges this starts 192 to 319 pixels before the content, on a grid counted from
  // the monitor's edge. As w is at most span, m1 - w is not below m0.
  std::int32_t left = m0 + floor128(c0 - m0 - 192);
  left = left < m0 ? m0 : std::min(left, m1 - w);
  lo = left;
  hi = left + w;
}

}  // namespace

// Keeps at least 64 pixels round the content and rounds outwards; 191 is 64 + 127, which turns the
// floor into a ceiling, so 1000 to 1100 becomes 896 to 1280. Clipping to the monitor can reduce
// that room and leave an edge off the grid.
Rect tight_capture_rect(const Rect& c, const Rect& m) {
  Rect r{m.left + floor128(c.left - m.left - 64), m.top + floor128(c.top - m.top - 64),
         m.left + floor128(c.right - m.left + 191), m.top + floor128(c.bottom - m.top + 191)};
  r.left = clip(r.left, m.left, m.right);
  r.right = clip(r.right, m.left, m.right);
  r.top = clip(r.top, m.top, m.bottom);
  r.bottom = clip(r.bottom, m.top, m.bottom);
  return r;
}

CapturePlan first_capture_plan(const platform::Monitors& monitors, const Rect& content,
                               base::Clock::SteadyTime now) {
  const Rect monitor = monitor_rect(monitors, content);
  return {tight_capture_rect(content, monitor), content, monitor, now};
}

PlanOutcome plan_backdrop_capture(CapturePlan& plan, const platform::Monitors& monitors, const Rect& c,
                                  base::Clock::SteadyTime now) {
  const Rect m = monitor_rect(monitors, c);
  const bool same = m == plan.monitor;
  Rect next = plan.area;
  plan_axis(same, next.left, next.right, c.left, c.right, m.left, m.right);
  plan_axis(same, next.top, next.bottom, c.top, c.bottom, m.top, m.bottom);
  PlanOutcome outcome;
  outcome.area_changed = next != plan.area;
  // The time is renewed even when the area stays, so each new plan puts off the shrink. The
  // comparison above has to come first, because this overwrites the old area.
  plan = {next, c, m, now};
  if (next != tight_capture_rect(c, m)) outcome.deadline = now + kCaptureSettleDelay;
  return outcome;
}

// Shrinks to the tight area once kCaptureSettleDelay has passed since the last plan. It returns
// true only when the area changed, so a repeated call returns false.
bool settle_backdrop_capture(CapturePlan& plan, base::Clock::SteadyTime now) {
  if (now - plan.plan_time < kCaptureSettleDelay) return false;
  const Rect tight = tight_capture_rect(plan.content, plan.monitor);
  if (tight == plan.area) return false;
  plan.area = tight;
  return true;
}

}  // namespace quillet::liquid
