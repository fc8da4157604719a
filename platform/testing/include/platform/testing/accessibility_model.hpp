// Other programs' accessibility interfaces as a model. A test builds the element tree, moves the
// focus, sets caret objects and makes chosen calls fail; every call is counted.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

#include "platform/accessibility.hpp"

namespace platform {

class AccessibilityModel final : public Accessibility {
 public:
  AccessibilityModel() = default;
  AccessibilityModel(const AccessibilityModel&) = delete;
  AccessibilityModel& operator=(const AccessibilityModel&) = delete;

  bool automation_available() const override;
  std::optional<AutomationElement> focused_element() const override;
  std::optional<AutomationElement> element(ElementId id) const override;
  std::optional<AutomationElement> parent(ElementId id) const override;
  std::optional<CaretObject> caret_object(DesktopWindowId window) const override;

  // ---- the other programs, for tests ----
  void set_automation_available(bool available);
  void put_element(AutomationElement element);
  void set_focused(ElementId id);  // 0: none
  void set_caret_object(DesktopWindowId window, std::optional<CaretObject> object);
  void clear();
  std::size_t automation_calls() const;
  std::size_t caret_object_calls() const;

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  std::map<ElementId, AutomationElement> elements_;
  ElementId focused_ = 0;
  std::map<DesktopWindowId, CaretObject> carets_;
  mutable std::size_t automation_calls_ = 0;
  mutable std::size_t caret_calls_ = 0;
};

// The session's accessibility model, the one the models' facilities install.
AccessibilityModel& accessibility_model();

}  // namespace platform
