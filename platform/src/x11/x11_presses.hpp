// The left button's presses as the server handles them, whichever program they go to: the
// RECORD extension reports each pointer event with its place, so a press is known where it
// happened even when its word reaches the program after the pointer has moved on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/pointer.hpp"

namespace platform::x11 {

class PressRecorder {
 public:
  virtual ~PressRecorder() = default;
  // The latest press; a released one only for a second after its release.
  virtual std::optional<PointerPress> last_left_press() const = 0;
};

// None when the server has no RECORD extension or refuses the recording.
std::unique_ptr<PressRecorder> record_presses(const std::string& display_name);

}  // namespace platform::x11
