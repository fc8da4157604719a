// Other programs' text carets as the accessibility interfaces show them: UI Automation's
// elements (their native window, keyboard focus, off-screen flag, parent in the raw view, and
// the text patterns with their caret or selection ranges) and the older accessible caret object
// of a window. AccessibilityModel in platform/testing is the test double, and what the program
// runs on where this system has no backend.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"

namespace platform {

using ElementId = std::uint64_t;

// The bounding rectangles of a range as the system hands them over: a safe array that should
// be one-dimensional and hold doubles, four per line (left, top, width, height).
struct RectArray {
  std::uint32_t dimensions = 1;
  bool doubles = true;
  std::vector<double> values;
};

struct TextRange {
  bool empty = true;  // its start and its end compare equal: a caret, not a selection
  std::optional<RectArray> rects;  // none: the call fails
};

struct AutomationElement {
  ElementId id = 0;
  ElementId parent = 0;  // 0: none in the raw view
  DesktopWindowId native_window = 0;  // 0: the element has no window of its own
  bool keyboard_focus = false;
  bool offscreen = false;
  // The second text pattern: whether its caret is active, and its range.
  std::optional<std::pair<bool, TextRange>> caret_range;
  // The first text pattern: the selected ranges.
  std::optional<std::vector<TextRange>> selection;
};

// The accessible caret object of a window.
struct CaretObject {
  std::uint32_t state = 0;  // invisible 0x8000, off-screen 0x10000
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  bool location_fails = false;
};
inline constexpr std::uint32_t kStateInvisible = 0x8000;
inline constexpr std::uint32_t kStateOffscreen = 0x10000;

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether automation objects can be made at all (none: the lookups use the caret object).
  virtual bool automation_available() const = 0;
  // GetFocusedElement, each element's current properties and its raw-view parent.
  virtual std::optional<AutomationElement> focused_element() const = 0;
  virtual std::optional<AutomationElement> element(ElementId id) const = 0;
  virtual std::optional<AutomationElement> parent(ElementId id) const = 0;
  // AccessibleObjectFromWindow with the caret object's id.
  virtual std::optional<CaretObject> caret_object(DesktopWindowId window) const = 0;
};

// The session's accessibility interfaces.
Accessibility& system_accessibility();

}  // namespace platform
