// The mouse pointer as a model. A test moves the cursor, presses and releases the button, and
// can make the position unreadable.
#pragma once

#include <mutex>
#include <string>

#include <tl/expected.hpp>

#include "platform/monitors.hpp"
#include "platform/pointer.hpp"

namespace platform {

inline constexpr const char* kCursorUnreadableText = "cursor position unavailable";

class PointerModel final : public Pointer {
 public:
  PointerModel() = default;
  PointerModel(const PointerModel&) = delete;
  PointerModel& operator=(const PointerModel&) = delete;

  // Fails while the position is made unreadable.
  tl::expected<PixelPoint, std::string> cursor_position() const override;
  bool left_button_down() const override;
  std::optional<PointerPress> last_left_press() const override;

  void move_to(PixelPoint point);
  void set_left_button(bool down);
  void set_readable(bool readable);
  void set_last_press(std::optional<PointerPress> press);

 private:
  mutable std::mutex mutex_;
  PixelPoint position_;
  bool left_down_ = false;
  bool readable_ = true;
  std::optional<PointerPress> press_;
};

// The process's pointer model, the one the models' facilities install.
PointerModel& pointer_model();

}  // namespace platform
