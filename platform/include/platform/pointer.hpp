// The mouse pointer: the cursor position in physical pixels and whether the left button is
// down, polled the way the island's gestures poll them. PointerModel in platform/testing is the
// test double, and what the program runs on where this system has no backend.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "platform/monitors.hpp"

namespace platform {

class Pointer {
 public:
  virtual ~Pointer() = default;

  // Fails when the system cannot tell the position.
  virtual tl::expected<PixelPoint, std::string> cursor_position() const = 0;
  virtual bool left_button_down() const = 0;
};

// The process's pointer.
Pointer& system_pointer();

}  // namespace platform
