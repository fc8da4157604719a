// The accessibility model.
#include "platform/testing/accessibility_model.hpp"

#include <utility>

namespace platform {

// Answers accessibility queries from tables held in memory: elements by id, carets by window, and
// one focused id. The setters fill the tables, and lookups return copies made under the one mutex,
// so a result stays usable after later changes. Element and caret lookups are counted apart,
// misses included. The availability flag is only stored and reported; no lookup here consults it.
bool AccessibilityModel::automation_available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

// Focus is kept as an id and resolved at call time, so it may be set before its element is put.
std::optional<AutomationElement> AccessibilityModel::focused_element() const {
  std::lock_guard lock(mutex_);
  ++automation_calls_;
  const auto found = elements_.find(focused_);
  if (found == elements_.end()) return std::nullopt;
  return found->second;
}

std::optional<AutomationElement> AccessibilityModel::element(ElementId id) const {
  std::lock_guard lock(mutex_);
  ++automation_calls_;
  const auto found = elements_.find(id);
  if (found == elements_.end()) return std::nullopt;
  return found->second;
}

// Two lookups but one counted call. An unknown id and a parent id with no entry both give nullopt.
std::optional<AutomationElement> AccessibilityModel::parent(ElementId id) const {
  std::lock_guard lock(mutex_);
  ++automation_calls_;
  const auto child = elements_.find(id);
  if (child == elements_.end()) return std::nullopt;
  const auto found = elements_.find(child->second.parent);
  if (found == elements_.end()) return std::nullopt;
  return found->second;
}

std::optional<CaretObject> AccessibilityModel::caret_object(DesktopWindowId window) const {
  std::lock_guard lock(mutex_);
  ++caret_calls_;
  const auto found = carets_.find(window);
  if (found == carets_.end()) return std::nullopt;
  return found->second;
}

void AccessibilityModel::set_automation_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void AccessibilityModel::put_element(AutomationElement element) {
  std::lock_guard lock(mutex_);
  elements_[element.id] = std::move(element);
}

void AccessibilityModel::set_focused(ElementId id) {
  std::lock_guard lock(mutex_);
  focused_ = id;
}

// An empty object removes the window's entry, so caret_object() then finds nothing.
void AccessibilityModel::set_caret_object(DesktopWindowId window, std::optional<CaretObject> object) {
  std::lock_guard lock(mutex_);
  if (object) {
    carets_[window] = *object;
  } else {
    carets_.erase(window);
  }
}

// Availability is not reset here; a changed flag outlives the clear.
void AccessibilityModel::clear() {
  std::lock_guard lock(mutex_);
  elements_.clear();
  carets_.clear();
  focused_ = 0;
  automation_calls_ = caret_calls_ = 0;
}

std::size_t AccessibilityModel::automation_calls() const {
  std::lock_guard lock(mutex_);
  return automation_calls_;
}

std::size_t AccessibilityModel::caret_object_calls() const {
  std::lock_guard lock(mutex_);
  return caret_calls_;
}

// One instance, built on the first call, so its state carries over between users until clear().
AccessibilityModel& accessibility_model() {
  static AccessibilityModel model;
  return model;
}

}  // namespace platform
