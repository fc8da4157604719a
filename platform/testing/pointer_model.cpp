// The pointer model's cursor position and left button.
#include "platform/testing/pointer_model.hpp"
#include "base/try.hpp"

namespace platform {

// Holds a cursor position, a left-button state and a last press, which setters store and getters
// give back under one mutex. The values are independent: set_left_button records no press, and
// last_left_press returns what set_last_press stored.
tl::expected<PixelPoint, std::string> PointerModel::cursor_position() const {
  std::lock_guard lock(mutex_);
  if (!readable_) return base::fail(kCursorUnreadableText);
  return position_;
}

bool PointerModel::left_button_down() const {
  std::lock_guard lock(mutex_);
  return left_down_;
}

void PointerModel::move_to(PixelPoint point) {
  std::lock_guard lock(mutex_);
  position_ = point;
}

void PointerModel::set_left_button(bool down) {
  std::lock_guard lock(mutex_);
  left_down_ = down;
}

// While unreadable, cursor_position fails but move_to still stores, so the latest position appears
// once reading is allowed again.
void PointerModel::set_readable(bool readable) {
  std::lock_guard lock(mutex_);
  readable_ = readable;
}

std::optional<PointerPress> PointerModel::last_left_press() const {
  std::lock_guard lock(mutex_);
  return press_;
}

void PointerModel::set_last_press(std::optional<PointerPress> press) {
  std::lock_guard lock(mutex_);
  press_ = press;
}

PointerModel& pointer_model() {
  static PointerModel model;
  return model;
}

}  // namespace platform
