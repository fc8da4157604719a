// The mouse pointer, as a model: the cursor position in physical pixels and whether the left
// button is down, polled the way the island's gestures poll them. A test moves the cursor,
// presses and releases the button, and can make the position unreadable.
#pragma once

#include <mutex>
#include <string>

#include <tl/expected.hpp>

#include "platform/monitors.hpp"

namespace platform {

inline constexpr const char* kCursorUnreadableText = "cursor position unavailable";

class PointerModel {
 public:
  PointerModel() = default;
  PointerModel(const PointerModel&) = delete;
  PointerModel& operator=(const PointerModel&) = delete;

  // Fails while the position is made unreadable.
  tl::expected<PixelPoint, std::string> cursor_position() const;
  bool left_button_down() const;

  void move_to(PixelPoint point);
  void set_left_button(bool down);
  void set_readable(bool readable);

 private:
  mutable std::mutex mutex_;
  PixelPoint position_;
  bool left_down_ = false;
  bool readable_ = true;
};

// The process's pointer.
PointerModel& system_pointer();

}  // namespace platform
