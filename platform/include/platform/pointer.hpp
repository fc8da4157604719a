// The mouse pointer: the cursor position in physical pixels and whether the left button is
// down, polled the way the island's gestures poll them. PointerModel in platform/testing is the
// test double, and what the program runs on where this system has no backend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/monitors.hpp"

namespace platform {

// One press of the left button, as the system saw it happen.
struct PointerPress {
  std::uint64_t serial = 0;  // a new one for every press, never 0
  PixelPoint at;             // where the button went down
  std::optional<PixelPoint> released_at;  // where it came up, once it has
  friend bool operator==(const PointerPress&, const PointerPress&) = default;
};

class Pointer {
 public:
  virtual ~Pointer() = default;

  // Fails when the system cannot tell the position.
  virtual tl::expected<PixelPoint, std::string> cursor_position() const = 0;
  virtual bool left_button_down() const = 0;

  // The latest press of the left button where the system records presses as they happen (none
  // elsewhere, and none once a released press is a second old). A gesture that hears of its
  // press late starts where the button went down, and one that hears of it after the release
  // still ends where the button came up.
  virtual std::optional<PointerPress> last_left_press() const { return std::nullopt; }
};

// The process's pointer.
Pointer& system_pointer();

}  // namespace platform
