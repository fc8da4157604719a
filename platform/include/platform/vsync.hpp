// The compositor's refresh: `wait` returns at the next display refresh the way a compositor
// flush does. The model in platform/testing (vsync_model.hpp), a 60 Hz timer on a clock that a
// test can step, is the test double and what runs where the system has no backend.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "base/clock.hpp"

namespace platform {

inline constexpr const char* kVsyncUnavailableText = "display refresh unavailable";

class Vsync {
 public:
  // One refresh of a 60 Hz display, rounded to the clock's millisecond.
  static constexpr base::Clock::Duration kInterval{16};

  Vsync() = default;
  Vsync(const Vsync&) = delete;
  Vsync& operator=(const Vsync&) = delete;
  virtual ~Vsync() = default;

  // Blocks until the next refresh; fails at once when the refresh cannot be waited for.
  virtual tl::expected<void, std::string> wait() = 0;
  // Blocks for `duration` (the pace used when the refresh cannot be waited for).
  virtual void sleep(base::Clock::Duration duration) = 0;
};

// The process's display refresh, as chosen at start-up.
Vsync& system_vsync();

}  // namespace platform
