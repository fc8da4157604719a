// The caret lookups over the accessibility model: the automation walk and its pattern rules,
// the caret object of the focus window and of the target window, and the rectangle checks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "clipboard/caret.hpp"
#include "platform/testing/accessibility_model.hpp"
#include "platform/testing/desktop_model.hpp"
#include "platform/testing/input_model.hpp"

namespace quillet::clipboard_history {
namespace {

using platform::PixelPoint;
using Point = std::optional<PixelPoint>;

constexpr platform::DesktopWindowId kTarget = 0x10;
constexpr platform::DesktopWindowId kField = 0x13;

// Builds the one shape that read_rect_safearray accepts: one dimension, doubles, four values.
platform::RectArray line(double x, double y, double w, double h) { return {1, true, {x, y, w, h}}; }

// An editor (window 0x10 at (100, 100), 800 × 600) whose field 0x13 has the focus; its text
// element (1) has no window of its own and sits in the field's element (2).
struct LocatorFixture {
  // Sets up a state in which both the target check and the automation lookup succeed, so that each
  // test can break one thing and know what caused the result.
  LocatorFixture() {
    platform::DesktopWindow editor;
    editor.id = kTarget;
    editor.process = 0x11;
    editor.thread = 0x12;
    editor.rect = {100, 100, 800, 600};
    desktop.put_window(editor);
    // The field starts as a copy of the editor and so shares its process, thread and rectangle;
    // only the id and the root differ.
    platform::DesktopWindow field = editor;
    field.id = kField;
    field.root = kTarget;
    desktop.put_window(field);
    desktop.set_foreground(kTarget);
    // The focus reported for thread 0x12 has to agree with the focus and thread in the paste
    // target below.
    input.set_thread_info(0x12, {kField, 0, {}});
    platform::AutomationElement text;
    text.id = 1;
    text.parent = 2;
    text.keyboard_focus = true;
    // An active caret of width 0 at (300, 400) with height 18, so the expected anchor is (300,
    // 418).
    text.caret_range = {{true, {true, line(300, 400, 0, 18)}}};
    a11y.put_element(text);
    platform::AutomationElement host;
    host.id = 2;
    host.native_window = kField;
    a11y.put_element(host);
    a11y.set_focused(1);
  }
  // Returns a copy; a change takes effect only when the element is put back into the model.
  platform::AutomationElement text() const { return *a11y.element(1); }
  // The deadline is 350 ms after the manual clock's present time, and it cannot pass unless a test
  // moves the clock.
  CaretRequest request() { return {target, answer, clock.steady_now() + std::chrono::milliseconds(350), {}}; }
  Point automation() { return locate_caret_by_automation(context, request()); }
  Point accessibility() { return locate_caret_by_accessibility(context, request()); }

  // The order of the members matters: the input model is built from the desktop, and the context
  // takes the addresses of the models above it. Its clock function captures this, so a fixture
  // must stay where it was built.
  base::ManualClock clock;
  platform::DesktopModel desktop{1};
  platform::InputModel input{desktop};
  platform::AccessibilityModel a11y;
  CaretContext context{&desktop, &input, &a11y, [this] { return clock.steady_now(); }};
  PasteTarget target{kTarget, kField, 0x11, 0x12};
  std::shared_ptr<CaretAnswer> answer = std::make_shared<CaretAnswer>();
};

// Each row changes one aspect of a working text element and names the anchor or the refusal that
// must follow.
TEST(CaretLocator, TheFocusedElementsCaretByItsPatterns) {
  struct Case {
    std::string name;
    std::function<void(platform::AutomationElement&)> change;
    Point expected;
  };
  // The target spans x 100 to 900, so a caret at 899 with width 2 ends at 901 and is refused. In
  // the rounding row 300.5 becomes 301, and 400 + 17.5 = 417.5 becomes 418.
  const std::vector<Case> cases = {
      {"the active caret range", [](auto&) {}, PixelPoint{300, 418}},
      {"no keyboard focus", [](auto& e) { e.keyboard_focus = false; }, std::nullopt},
      {"off screen", [](auto& e) { e.offscreen = true; }, std::nullopt},
      {"an inactive caret", [](auto& e) { e.caret_range->first = false; }, std::nullopt},
      {"two lines", [](auto& e) { e.caret_range->second.rects->values = {300, 400, 5, 18, 100, 418, 5, 18}; },
       std::nullopt},
      {"a two-dimensional array", [](auto& e) { e.caret_range->second.rects->dimensions = 2; }, std::nullopt},
      {"no rectangles", [](auto& e) { e.caret_range->second.rects.reset(); }, std::nullopt},
      {"height 0", [](auto& e) { e.caret_range->second.rects = line(300, 400, 0, 0); }, std::nullopt},
      {"one pixel past the right edge", [](auto& e) { e.caret_range->second.rects = line(899, 400, 2, 18); },
       std::nullopt},
      {"a fraction rounds half away", [](auto& e) { e.caret_range->second.rects = line(300.5, 400, 0, 17.5); },
       PixelPoint{301, 418}},
      {"not finite", [](auto& e) { e.caret_range->second.rects = line(300, std::nan(""), 0, 18); }, std::nullopt},
      {"the text pattern's one empty selection",
       [](auto& e) {
         // The range is copied into the selection before the reset destroys it. The reset is
         // needed because a caret range that is present keeps the selection from being read.
         e.selection = std::vector<platform::TextRange>{e.caret_range->second};
         e.caret_range.reset();
       },
       PixelPoint{300, 418}},
      {"a selection is not a caret",
       [](auto& e) {
         // The leading false marks the range as not empty: 40 pixels of selected text.
         e.selection = std::vector<platform::TextRange>{{false, line(300, 400, 40, 18)}};
         e.caret_range.reset();
       },
       std::nullopt},
      {"two selected ranges",
       [](auto& e) {
         e.selection = std::vector<platform::TextRange>{e.caret_range->second, e.caret_range->second};
         e.caret_range.reset();
       },
       std::nullopt},
      {"no text pattern", [](auto& e) { e.caret_range.reset(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps one row's change out of the next.
    LocatorFixture f;
    auto element = f.text();
    c.change(element);
    f.a11y.put_element(element);
    EXPECT_EQ(f.automation(), c.expected) << c.name;
  }
}

// Covers the three ways the walk can fail: a foreign window comes first, the limit is reached, or
// the target changes on the way.
TEST(CaretLocator, TheWalkMustReachTheTargetWithinSixtyFourElements) {
  LocatorFixture f;
  // The nearest window belongs to another top-level window, a pop-up of another program.
  platform::DesktopWindow popup;
  popup.id = 0x99;
  popup.process = 0x98;
  popup.thread = 0x97;
  popup.rect = {0, 0, 50, 50};
  f.desktop.put_window(popup);
  // Element 2 is the first on the way up with a window, so pointing it at the pop-up ends the walk
  // there with a refusal.
  auto host = *f.a11y.element(2);
  host.native_window = 0x99;
  f.a11y.put_element(host);
  EXPECT_FALSE(f.automation());

  // The focused element and 62 more without a window, the 64th with the target's field.
  const auto chain = [&f](int without_window) {
    auto text = f.text();
    text.parent = 100;
    f.a11y.put_element(text);
    // For 63 this makes ids 100 to 161, and the element after the loop gets 162. With the text
    // element that is 64 in all. A longer chain replaces the earlier end, which then has no window
    // any more.
    for (int i = 0; i < without_window - 1; ++i) {
      platform::AutomationElement e;
      e.id = 100 + i;
      e.parent = 101 + i;
      f.a11y.put_element(e);
    }
    platform::AutomationElement last;
    last.id = 100 + without_window - 1;
    last.native_window = kField;
    f.a11y.put_element(last);
  };
  // The field's window sits on the 64th element, the last one that the walk looks at.
  chain(63);
  EXPECT_EQ(f.automation(), (PixelPoint{300, 418}));
  // One more element moves the window to the 65th place, out of reach.
  chain(64);
  EXPECT_FALSE(f.automation());

  // A target that lost the foreground stops the walk.
  chain(1);
  // The chain of two elements would reach the field, so only the lost foreground can cause the
  // refusal.
  f.desktop.set_foreground(0);
  EXPECT_FALSE(f.automation());
}

TEST(CaretLocator, TheCaretObjectOfTheFocusWindowThenOfTheTargetWindow) {
  LocatorFixture f;
  f.a11y.set_caret_object(kField, platform::CaretObject{platform::kStateInvisible, 300, 400, 2, 18});
  f.a11y.set_caret_object(kTarget, platform::CaretObject{0, 120, 130, 2, 20});
  // The field's caret is invisible, so the target's is used: 130 + 20 = 150.
  EXPECT_EQ(f.accessibility(), (PixelPoint{120, 150}));
  f.a11y.set_caret_object(kField, platform::CaretObject{0, 300, 400, 2, 18});
  EXPECT_EQ(f.accessibility(), (PixelPoint{300, 418}));
  // The last value makes the location query fail. The caret is visible, yet it must be passed over
  // like a hidden one.
  f.a11y.set_caret_object(kField, platform::CaretObject{0, 300, 400, 2, 18, true});
  EXPECT_EQ(f.accessibility(), (PixelPoint{120, 150}));

  // The focus is the target window itself: one question.
  f.input.set_thread_info(0x12, {kTarget, 0, {}});
  f.target.focus = kTarget;
  f.a11y.clear();
  EXPECT_FALSE(f.accessibility());
  // The count is 1 despite the earlier lookups because clear() resets the counter along with the
  // caret objects.
  EXPECT_EQ(f.a11y.caret_object_calls(), 1u);
}

TEST(CaretLocator, ARequestPastItsDeadlineIsAnsweredWithoutALookup) {
  LocatorFixture f;
  // Sleeping moves the manual clock, so waits between attempts take no real time.
  const auto ports = caret_ports(f.context, [&f](std::chrono::milliseconds d) { f.clock.advance(d); });
  auto late = f.request();
  // The request was made first, with 350 ms to go. 351 is the first whole millisecond that is too
  // late, since the deadline itself still counts as in time.
  f.clock.advance(std::chrono::milliseconds(351));
  // Comparing with the earlier count, not with 0, leaves out any calls made before the lookup.
  const auto before = f.a11y.automation_calls();
  EXPECT_FALSE(locate_caret(ports, late));
  EXPECT_EQ(f.a11y.automation_calls(), before);
  EXPECT_EQ(f.a11y.caret_object_calls(), 0u);
  // In time, the worker's ports find the automation caret.
  EXPECT_EQ(locate_caret(ports, f.request()), (PixelPoint{300, 418}));
}

}  // namespace
}  // namespace quillet::clipboard_history
