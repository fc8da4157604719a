// The caret lookups of the caret worker: UI Automation's focused element and its text
// patterns, then the accessible caret object, each checked against the paste target.
#include "clipboard/caret.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "clipboard/paste.hpp"

namespace quillet::clipboard_history {
namespace {

// The focused element and up to 63 of its ancestors.
constexpr int kWalkLimit = 64;

// The clamp has to come before the cast, since converting a double outside the int32 range is
// undefined behaviour. NaN becomes 0, 300.5 becomes 301, and 3e9 becomes 2147483647.
std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double rounded = std::round(v);  // halves away from zero
  return static_cast<std::int32_t>(std::clamp(rounded, double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

// The target window itself or a window inside it.
bool within_target(const platform::Desktop& desktop, platform::DesktopWindowId handle,
                   platform::DesktopWindowId target) {
  // The target itself passes without a desktop lookup. Another handle passes only if the desktop
  // knows it and its root is the target, so a window that has since closed fails.
  if (handle == target) return true;
  const auto window = desktop.window(handle);
  return window && window->root == target;
}

// Climbs from the element through its parents until one has a native window, and that first window
// alone decides: if it lies outside the target the answer is false, even if a later ancestor would
// lie inside. Reply, deadline and focus are checked again before each step, so a slow climb ends
// soon after its answer stops being useful.
bool walk_reaches_target(const CaretContext& c, const CaretRequest& request, platform::AutomationElement element) {
  for (int seen = 0; seen < kWalkLimit; ++seen) {
    if (request.reply.expired() || c.now() > request.deadline ||
        !is_target_focus_unchanged(*c.desktop, *c.input, request.target)) {
      return false;
    }
    if (element.native_window != 0) return within_target(*c.desktop, element.native_window, request.target.window);
    auto parent = c.accessibility->parent(element.id);
    if (!parent) return false;
    element = std::move(*parent);
  }
  return false;
}

// The range that stands for the caret: the second pattern's active caret, else the one empty
// selection of the first pattern.
std::optional<platform::TextRange> caret_range_of(const platform::AutomationElement& focused) {
  // A caret range that is present settles the matter. If it is inactive the result is empty, and
  // the selection is not tried as a fallback.
  if (focused.caret_range) {
    if (!focused.caret_range->first) return std::nullopt;
    return focused.caret_range->second;
  }
  // Two ranges, or one that spans text, do not name a single caret position.
  if (!focused.selection || focused.selection->size() != 1 || !focused.selection->front().empty) return std::nullopt;
  return focused.selection->front();
}

}  // namespace

// The deadline is inclusive: a request whose deadline equals the current time still passes.
bool check_caret_target(const CaretContext& c, const CaretRequest& request) {
  return !request.reply.expired() && c.now() <= request.deadline &&
         is_target_focus_unchanged(*c.desktop, *c.input, request.target);
}

// Takes a snapshot of the focused element, proves that it belongs to the target, reads its
// rectangle, and then asks for the focus again. The target is checked after the slower steps
// because the user can move on while they run, and an anchor for the old place must not be
// returned.
std::optional<platform::PixelPoint> locate_caret_by_automation(const CaretContext& c, const CaretRequest& request) {
  const auto focused = c.accessibility->focused_element();
  if (!focused || !check_caret_target(c, request)) return std::nullopt;
  if (!focused->keyboard_focus || focused->offscreen) return std::nullopt;
  if (!walk_reaches_target(c, request, *focused)) return std::nullopt;
  const auto range = caret_range_of(*focused);
  if (!range || !check_caret_target(c, request)) return std::nullopt;
  const auto rect = read_rect_safearray(range->rects);
  if (!rect) return std::nullopt;
  // The element must still have the focus, and still be the focused one.
  const auto now_focused = c.accessibility->element(focused->id);
  const auto fresh = c.accessibility->focused_element();
  // Both answers are needed: the element may still report keyboard focus while the focused element
  // is already another one.
  if (!now_focused || !now_focused->keyboard_focus || !fresh || fresh->id != focused->id) return std::nullopt;
  return caret_rect_to_anchor(*c.desktop, request.target.window, *rect);
}

// Tries the focused window first and the target window second, and returns the first caret that
// gives a valid anchor.
std::optional<platform::PixelPoint> locate_caret_by_accessibility(const CaretContext& c, const CaretRequest& request) {
  std::vector<platform::DesktopWindowId> candidates;
  if (request.target.focus) candidates.push_back(*request.target.focus);
  // Adds the target only if it is not in the list already, so one window is not asked twice.
  if (!request.target.focus || *request.target.focus != request.target.window) {
    candidates.push_back(request.target.window);
  }
  for (const auto candidate : candidates) {
    if (!check_caret_target(c, request)) return std::nullopt;
    const auto caret = c.accessibility->caret_object(candidate);
    // A hidden caret only rules out this candidate and the loop goes on, whereas a failed target
    // check at the top of the loop ends the whole lookup.
    if (!caret || (caret->state & (platform::kStateInvisible | platform::kStateOffscreen)) != 0) continue;
    if (!check_caret_target(c, request) || caret->location_fails) continue;
    const CaretRect rect{double(caret->left), double(caret->top), double(caret->width), double(caret->height)};
    // A rectangle outside the target window gives no anchor, and the next candidate gets its turn.
    if (auto anchor = caret_rect_to_anchor(*c.desktop, request.target.window, rect)) return anchor;
  }
  return std::nullopt;
}

// Exactly four doubles in one dimension are accepted, read as x, y, width and height. Text over
// two lines yields eight values and is refused.
std::optional<CaretRect> read_rect_safearray(const std::optional<platform::RectArray>& array) {
  if (!array || array->dimensions != 1 || !array->doubles || array->values.size() != 4) return std::nullopt;
  return CaretRect{array->values[0], array->values[1], array->values[2], array->values[3]};
}

std::optional<platform::PixelPoint> caret_rect_to_anchor(const platform::Desktop& desktop,
                                                         platform::DesktopWindowId window, const CaretRect& r) {
  const auto target = desktop.window(window);
  if (!target) return std::nullopt;
  // Comparisons with NaN are false, so the bounds test below would let a NaN through without this
  // loop.
  for (const double v : {r.x, r.y, r.width, r.height}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  const double left = target->rect.x;
  const double top = target->rect.y;
  const double right = left + target->rect.width;
  const double bottom = top + target->rect.height;
  // Edges are inclusive. For a target from x 100 to 900, a caret at 899 passes with width 1 but
  // fails with width 2, as 901 is past the edge. Width 0 is normal for a caret, but height 0 is
  // refused.
  if (r.x < left || r.width < 0 || r.height <= 0 || r.y < top || r.x + r.width > right || r.y + r.height > bottom) {
    return std::nullopt;
  }
  // The anchor is the caret's lower left corner: (300, 400) with height 18 gives (300, 418). The
  // sum is rounded once, not each part.
  return platform::PixelPoint{to_i32(r.x), to_i32(r.y + r.height)};
}

// Each function keeps its own copy of the context, but the copies point to the same desktop, input
// and accessibility objects, which must outlive the ports.
CaretPorts caret_ports(CaretContext context, std::function<void(std::chrono::milliseconds)> sleep) {
  CaretPorts ports;
  ports.now = context.now;
  ports.sleep = std::move(sleep);
  ports.target_unchanged = [context](const PasteTarget& target) {
    return is_target_focus_unchanged(*context.desktop, *context.input, target);
  };
  // Asked once, here. Without automation the port stays empty, and the caller has to test it
  // before use.
  if (context.accessibility->automation_available()) {
    ports.locate_by_automation = [context](const CaretRequest& request) {
      return locate_caret_by_automation(context, request);
    };
  }
  ports.locate_by_accessibility = [context](const CaretRequest& request) {
    return locate_caret_by_accessibility(context, request);
  };
  return ports;
}

}  // namespace quillet::clipboard_history
