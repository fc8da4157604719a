// Monitors and motion records for the island's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "island/motion_init.hpp"
#include "platform/monitors.hpp"
#include "platform/testing/monitors_model.hpp"

namespace quillet::island::test_support {

inline platform::MonitorInfo monitor(std::string name, platform::PixelRect bounds, platform::PixelRect work,
                                     double scale = 1.0) {
  return {std::move(name), bounds, work, scale};
}

// 1920 x 1080 at 100 % with a 40-pixel task bar.
inline platform::MonitorInfo primary() { return monitor("A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}); }
// A 200 % monitor to the right of the primary one.
inline platform::MonitorInfo right_hidpi() {
  return monitor("B", {1920, 0, 3840, 2160}, {1920, 0, 3840, 2080}, 2.0);
}

inline MotionState make_state(std::vector<platform::MonitorInfo> monitors = {primary()}, MotionStartup startup = {},
                              platform::PixelPoint origin = {0, 0}) {
  platform::MonitorModel model;
  model.set_monitors(std::move(monitors));
  auto state = create_motion_state(std::nullopt, startup, model, origin);
  EXPECT_TRUE(state) << state.error();
  return state ? *state : MotionState{};
}

}  // namespace quillet::island::test_support
