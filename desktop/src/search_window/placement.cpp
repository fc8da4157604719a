// The search window's placement: the entry, the monitor and work area, size and position.
#include "search_window/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/try.hpp"
#include "island/island.hpp"
#include "island/layout.hpp"

namespace quillet::search_window {
namespace {

// Works out the size and position of the search window and applies them. The entry point picks a
// reference window and its scale, converts the anchor to screen pixels, finds the monitor there
// and passes plain numbers to the placement arithmetic, which calls no window or monitor function.
// That arithmetic runs in 64 bits and is narrowed with saturation only at the end, so extreme
// coordinates cannot overflow on the way.
constexpr double kAnchorLimit = 1'000'000.0;

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
}

// Into [low, high]; a range inverted by a work area narrower than two margins keeps `low`.
std::int64_t keep_within(std::int64_t value, std::int64_t low, std::int64_t high) {
  // The lower bound is applied last and so wins. With low 20, high -30 and value 50 the result is
  // 20. `std::clamp` would be undefined for such an inverted range.
  return std::max(low, std::min(value, high));
}

// The limit itself is refused. Negative values pass, so the entry's size needs its own check for
// being above zero.
bool usable(double value) { return std::isfinite(value) && std::fabs(value) < kAnchorLimit; }

// Widens before adding, so that a position near the 32-bit limit cannot overflow before it is
// saturated.
Edges edges_of(const platform::PixelRect& r) {
  return {r.x, r.y, saturate(std::int64_t{r.x} + r.width), saturate(std::int64_t{r.y} + r.height)};
}

}  // namespace

// NaN and out-of-range values must be sorted out before the cast, which is undefined for them.
std::int32_t trunc_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

tl::expected<EntryRect, std::string> entry_on_screen(const Anchor& anchor, platform::PixelPoint client_origin,
                                                      double scale) {
  if (!usable(anchor.x) || !usable(anchor.y) || !usable(anchor.width) || !usable(anchor.height) ||
      !(anchor.width > 0) || !(anchor.height > 0)) {
    return base::fail(kBadAnchorText);
  }
  // The origin is already in physical pixels, so only the anchor is scaled. With origin 100, x 40,
  // width 30 and scale 1.5, the entry runs from 160 to 205.
  const double ox = client_origin.x;
  const double oy = client_origin.y;
  return EntryRect{ox + anchor.x * scale, oy + anchor.y * scale, ox + (anchor.x + anchor.width) * scale,
                   oy + (anchor.y + anchor.height) * scale};
}

Placement place_in_work_area(bool details, bool from_island, const std::optional<EntryRect>& entry,
                             const Edges& reference, const Edges& work, double scale) {
  const std::int64_t margin = trunc_i32(20 * scale);
  const std::int64_t work_width = std::int64_t{work.right} - work.left;
  const std::int64_t work_height = std::int64_t{work.bottom} - work.top;
  // The wanted size gives way to the work area. At scale 1.5 the details layout wants 1350, but a
  // work area 1280 wide with margins of 30 leaves 1220. The floor of 1 keeps the size positive
  // even where the margins use up all the space.
  const std::int64_t w = std::max<std::int64_t>(1, std::min(work_width - 2 * margin, std::int64_t{trunc_i32((details ? 900 : 500) * scale)}));
  const std::int64_t h = std::max<std::int64_t>(1, std::min(work_height - 2 * margin, std::int64_t{trunc_i32((details ? 500 : 380) * scale)}));
  const std::int64_t min_x = work.left + margin;
  const std::int64_t max_x = work.right - margin - w;
  const std::int64_t min_y = work.top + margin;
  const std::int64_t max_y = work.bottom - margin - h;

  std::int64_t x = reference.left;
  std::int64_t y = reference.top;
  if (entry) {
    // The window's right edge 18 beyond the entry's; its bottom overlapping the entry's top by
    // 8, or its top the entry's bottom when it does not fit above.
    x = std::int64_t{trunc_i32(entry->right)} + trunc_i32(18 * scale) - w;
    // For a 380 high window at scale 1 and an entry from 300 to 340, `above` is 300 - 380 + 8 =
    // -72 and `below` is 340 - 8 = 332. In a work area from 0 to 1040 the first misses the margin
    // at 20, so the window goes to 332.
    const std::int64_t above = std::int64_t{trunc_i32(entry->top)} - h + trunc_i32(8 * scale);
    const std::int64_t below = std::int64_t{trunc_i32(entry->bottom)} - trunc_i32(8 * scale);
    if (above >= min_y) {
      y = above;
    } else {
      // When neither side fits, `above` is kept, and the final limiting moves it down to the top
      // margin.
      y = below + h <= work.bottom - margin ? below : above;
    }
  } else if (from_island) {
    // Centred as the normal layout would be, also in the details layout.
    x = (std::int64_t{reference.left} + reference.right - trunc_i32(500 * scale)) / 2;
    y = std::int64_t{reference.top} + trunc_i32(56 * scale);
  }
  return {saturate(keep_within(x, min_x, max_x)), saturate(keep_within(y, min_y, max_y)), saturate(w), saturate(h)};
}

tl::expected<void, std::string> place_search_window(const framework::AppHandle& app, const framework::Window& island,
                                                    const framework::Window& search, bool details, bool from_island,
                                                    const std::optional<Anchor>& anchor) {
  const framework::Window& reference = from_island ? island : search;
  // Only the failure matters here: without a native handle for the reference window, nothing is
  // measured or moved.
  if (auto handle = island::native_window_handle(reference); !handle) return tl::unexpected(handle.error());

  double scale = 1.0;
  if (from_island) {
    const auto state = app.try_state<island::Island>();
    if (!state) return base::fail(kIslandNotReadyText);
    // The guard lives only inside this branch, so the island's state is not held during the window
    // and monitor calls below. A failed lock and an island without a layout give different texts.
    auto guard = state->lock();
    if (!guard) return base::fail(kAppearanceUnavailableText);
    if (!**guard) return base::fail(kIslandNotReadyText);
    scale = (**guard)->scale;
  } else {
    auto factor = search.scale_factor();
    if (!factor) return tl::unexpected(factor.error());
    scale = *factor;
  }

  const auto window = reference.state();
  if (!window) return base::fail(kWindowRectText);
  const platform::PixelRect outer{window->outer_position.x, window->outer_position.y,
                                  saturate(window->inner_size.width), saturate(window->inner_size.height)};
  const Edges rect = edges_of(outer);

  // The windows are undecorated: the client area starts at the outer corner.
  const platform::PixelPoint client_origin{rect.left, rect.top};
  std::optional<EntryRect> entry;
  // The monitor is looked up at the centre of the reference window, or at the centre of the entry
  // once an anchor is given, so the entry decides when the island spans two monitors.
  platform::PixelPoint probe{saturate((std::int64_t{rect.left} + rect.right) / 2),
                             saturate((std::int64_t{rect.top} + rect.bottom) / 2)};
  if (anchor) {
    auto on_screen = entry_on_screen(*anchor, client_origin, scale);
    if (!on_screen) return tl::unexpected(on_screen.error());
    entry = *on_screen;
    probe = {trunc_i32((entry->left + entry->right) / 2), trunc_i32((entry->top + entry->bottom) / 2)};
  }
  const auto& monitors = platform::system_monitors();
  const auto monitor = monitors.monitor_from_point(probe);
  // A failed query and a point without a monitor end in the same error.
  if (!monitor || !*monitor) return base::fail(kMonitorText);

  if (from_island && anchor) {
    // The entry keeps the island's scale; the window takes its monitor's.
    auto listed = monitors.monitors();
    if (!listed) return tl::unexpected(listed.error());
    // Monitors are matched by the top-left corner of their bounds. If none matches, the island's
    // scale stays in use.
    for (const auto& m : *listed) {
      if (m.bounds.x == (*monitor)->bounds.x && m.bounds.y == (*monitor)->bounds.y) {
        scale = m.scale;
        break;
      }
    }
  }

  const Placement placed = place_in_work_area(details, from_island, entry, rect, edges_of((*monitor)->work_area), scale);
  // Size comes before position, and a failure here leaves the window where it was. The casts
  // cannot wrap, since both sizes are at least 1.
  if (auto sized = search.set_size({static_cast<std::uint32_t>(placed.width), static_cast<std::uint32_t>(placed.height)});
      !sized) {
    return sized;
  }
  return search.set_position({placed.x, placed.y});
}

}  // namespace quillet::search_window
