// The preview window's geometry: the desktop description, the region, presses and the drag.
#include "preview/geometry.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/try.hpp"
#include "island/island.hpp"
#include "island/layout.hpp"
#include "platform/input.hpp"
#include "platform/pointer.hpp"
#include "platform/ui_thread_await.hpp"
#include "preview/preview.hpp"

namespace quillet::preview {
namespace {

// Clamps instead of wrapping: 3,000,000,000 becomes 2,147,483,647, not a negative number.
std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
}

// Edges are 64-bit because a monitor's position plus its size can exceed 32 bits. Right and bottom
// lie one past the last pixel.
struct Union {
  std::int64_t left, top, right, bottom;
};

// Starts inside out, so the first monitor sets all four edges. Monitors at (-1280, 0) sized
// 1280x1024 and at (0, 0) sized 1920x1080 give left -1280, top 0, right 1920, bottom 1080. An
// empty list leaves the extreme values in place, and subtracting those overflows, so callers check
// for it first.
Union union_of(std::span<const platform::MonitorInfo> monitors) {
  Union u{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
          std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};
  for (const auto& m : monitors) {
    u.left = std::min<std::int64_t>(u.left, m.bounds.x);
    u.top = std::min<std::int64_t>(u.top, m.bounds.y);
    u.right = std::max<std::int64_t>(u.right, std::int64_t{m.bounds.x} + m.bounds.width);
    u.bottom = std::max<std::int64_t>(u.bottom, std::int64_t{m.bounds.y} + m.bounds.height);
  }
  return u;
}

// Gives x, y, width, height relative to the origin and divided by the scale. With origin x -1280
// and scale 2, a monitor at x 0 lands at 640. Negative sizes become 0.
std::vector<double> scaled(const platform::PixelRect& r, platform::PixelPoint origin, double scale) {
  return {static_cast<double>(std::int64_t{r.x} - origin.x) / scale, static_cast<double>(std::int64_t{r.y} - origin.y) / scale,
          static_cast<double>(std::max(r.width, 0)) / scale, static_cast<double>(std::max(r.height, 0)) / scale};
}

// Combines the outer position with the inner size, both from one state reading. preview_region
// compares this box with the one it was asked for.
tl::expected<PixelBox, std::string> rect_of(const framework::Window& window) {
  const auto state = window.state();
  if (!state) return tl::unexpected(state.error());
  return PixelBox{state->outer_position.x, state->outer_position.y, saturate(state->inner_size.width),
                  saturate(state->inner_size.height)};
}

tl::expected<framework::Window, std::string> preview_window(const framework::AppHandle& app) {
  auto window = app.get_window(kWindowLabel);
  if (!window) return base::fail(framework::kWindowNotFound);
  return std::move(*window);
}

// The island's wake for the preview's material.
void request_material_refresh() {
  auto& wake = island::material_wake();
  wake.add_reasons(island::MaterialWake::kApplyPreview);
  // The reason is added before posting so that it is in place when the message arrives. If posting
  // fails the mark is taken back; otherwise later requests would take a message to be on its way
  // and post none.
  if (wake.mark_posted() && !wake.post(island::kMaterialWakeMessage)) wake.clear_posted();
}

}  // namespace

// One scale applies to all monitors, whatever their own, so that neighbouring displays still meet
// at their edges.
std::vector<PreviewDisplay> scale_points_to_ratios(std::span<const platform::MonitorInfo> monitors,
                                                   platform::PixelPoint origin, double scale) {
  std::vector<PreviewDisplay> displays;
  displays.reserve(monitors.size());
  for (const auto& m : monitors) displays.push_back({scaled(m.bounds, origin, scale), scaled(m.work_area, origin, scale)});
  return displays;
}

tl::expected<PreviewPreparation, std::string> describe_desktop(std::span<const platform::MonitorInfo> monitors,
                                                               double scale) {
  // Must come before union_of, whose result for no monitors cannot be subtracted.
  if (monitors.empty()) return base::fail(kNoDisplayText);
  const Union u = union_of(monitors);
  const platform::PixelPoint origin{saturate(u.left), saturate(u.top)};
  PreviewPreparation p;
  // The difference is taken in 64 bits before scaling: edges -1280 and 1920 at scale 2 give a
  // width of 1600.
  p.width = static_cast<double>(u.right - u.left) / scale;
  p.height = static_cast<double>(u.bottom - u.top) / scale;
  p.dpi = scale;
  // The origin stays in physical pixels, while the sizes and displays are divided by the scale.
  // Mixing the two up would misplace the window on scaled desktops.
  p.origin = {origin.x, origin.y};
  p.drag_threshold = {kDragThreshold[0], kDragThreshold[1]};
  p.displays = scale_points_to_ratios(monitors, origin, scale);
  return p;
}

tl::expected<PreviewPreparation, std::string> preview_prepare(const framework::AppHandle& app, std::string_view caller) {
  if (auto image = current_preview_image(app, caller); !image) return tl::unexpected(image.error());
  const auto& model = platform::system_monitors();
  const auto monitors = model.monitors();
  if (!monitors) return tl::unexpected(monitors.error());
  auto window = preview_window(app);
  if (!window) return tl::unexpected(window.error());
  const auto at = window->outer_position();
  if (!at) return tl::unexpected(at.error());
  // The window's top left corner has to lie on a monitor. If it is on none, preparation fails just
  // as it does with no display at all.
  const auto on = model.monitor_from_point({at->x, at->y});
  if (!on) return tl::unexpected(on.error());
  if (!*on) return base::fail(kNoDisplayText);
  const auto scale = window->scale_factor();
  if (!scale) return tl::unexpected(scale.error());
  auto prepared = describe_desktop(*monitors, *scale);
  if (!prepared) return prepared;

  // The web view keeps one rendering scale across monitors; the settings are applied here,
  // which only the UI thread may do.
  if (!app.ui_thread().is_ui_thread()) return base::fail(kNotOnUiThreadText);
  // Both the state and its hook are optional, and without them this step is skipped. A hook that
  // fails ends the preparation.
  const auto state = app.try_state<Preview>();
  if (state && state->seams().configure_webview) {
    if (auto configured = state->seams().configure_webview(app, *window, *scale); !configured) {
      return tl::unexpected(configured.error());
    }
  }

  // The handle itself is not used; preparation just requires that the window has one.
  if (auto handle = island::native_window_handle(*window); !handle) return tl::unexpected(handle.error());
  // Done last, so a preparation that failed earlier leaves the record alone. The press count is
  // carried over, and clearing `pressed` means that a press from before this point cannot start a
  // drag.
  auto record = island::preview_press_record(app);
  record.window = std::string(kWindowLabel);
  record.pressed = false;
  island::set_preview_press_record(app, record);
  return prepared;
}

tl::expected<std::optional<PixelBox>, std::string> preview_region(const framework::AppHandle& app,
                                                                  std::string_view caller, std::uint64_t token,
                                                                  const std::vector<std::int32_t>& bounds) {
  if (auto image = current_preview_image(app, caller, token); !image) return tl::unexpected(image.error());
  // Guards the indexing below, which needs x, y, width and height.
  if (bounds.size() != 4) return base::fail(kBadRegionText);
  const auto monitors = platform::system_monitors().monitors();
  if (!monitors) return tl::unexpected(monitors.error());
  if (monitors->empty()) return base::fail(kBadRegionText);
  const Union screen = union_of(*monitors);
  // Widened so that the sums below cannot overflow: x 2,147,483,000 plus width 1,000 no longer
  // fits in 32 bits.
  const std::int64_t x = bounds[0], y = bounds[1], w = bounds[2], h = bounds[3];
  // The region may touch the desktop's outer edges but not cross them. The test is against the
  // rectangle around all monitors, so a region lying in a gap between them passes.
  if (w < 1 || h < 1 || x < screen.left || y < screen.top || x + w > screen.right || y + h > screen.bottom) {
    return base::fail(kBadRegionText);
  }
  auto window = preview_window(app);
  if (!window) return tl::unexpected(window.error());
  if (auto handle = island::native_window_handle(*window); !handle) return tl::unexpected(handle.error());
  const auto minimized = window->is_minimized();
  if (!minimized) return tl::unexpected(minimized.error());
  // A minimized window is neither moved nor shown, and the caller gets no box instead of an error.
  if (*minimized) return std::optional<PixelBox>();

  const PixelBox wanted = bounds;
  auto rect = rect_of(*window);
  if (!rect) return tl::unexpected(rect.error());
  // Reads the window back after placing it and tries a second time if the system gave something
  // else. If it still differs after two attempts, that is no error: the box actually reached is
  // returned. A window already in place is not touched.
  for (int attempt = 0; attempt < 2 && *rect != wanted; ++attempt) {
    if (auto moved = window->set_position({wanted[0], wanted[1]}); !moved) return tl::unexpected(moved.error());
    if (auto sized = window->set_size({static_cast<std::uint32_t>(wanted[2]), static_cast<std::uint32_t>(wanted[3])});
        !sized) {
      return tl::unexpected(sized.error());
    }
    rect = rect_of(*window);
    if (!rect) return tl::unexpected(rect.error());
  }

  const auto visible = window->is_visible();
  if (!visible) return tl::unexpected(visible.error());
  // Showing comes after placing, so the window does not appear at its old position first. The
  // material refresh and the focus belong to this change from hidden to visible, and a failure to
  // take focus is ignored.
  if (!*visible) {
    if (auto shown = window->show(); !shown) return tl::unexpected(shown.error());
    request_material_refresh();
    (void)window->set_focus();
  }
  return std::optional<PixelBox>(*rect);
}

// Gives the number of the press now held, or no value when none is. preview_drag expects this
// number back as `press`.
tl::expected<std::optional<std::uint64_t>, std::string> preview_press(const framework::AppHandle& app,
                                                                      std::string_view caller) {
  if (auto image = current_preview_image(app, caller); !image) return tl::unexpected(image.error());
  const auto record = island::preview_press_record(app);
  if (!record.pressed) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(record.presses);
}

tl::expected<std::optional<PixelBox>, std::string> drag_preview_window(const framework::AppHandle& app,
                                                                       std::string_view caller, std::uint64_t token,
                                                                       std::uint64_t press) {
  using Result = tl::expected<std::optional<PixelBox>, std::string>;
  if (auto image = current_preview_image(app, caller, token); !image) return tl::unexpected(image.error());
  auto window = preview_window(app);
  if (!window) return tl::unexpected(window.error());
  if (auto handle = island::native_window_handle(*window); !handle) return tl::unexpected(handle.error());
  const auto record = island::preview_press_record(app);
  const auto& pointer = platform::system_pointer();
  // The number ties the drag to one press: after a release and a new press, the old number no
  // longer matches. The live button state is checked too, since the record may lag behind a
  // release. A mismatch means no drag, not an error.
  if (record.window != kWindowLabel || press != record.presses || !pointer.left_button_down() || !record.pressed) {
    return Result(std::nullopt);
  }
  const auto cursor = pointer.cursor_position();
  if (!cursor) return tl::unexpected(cursor.error());
  const std::int64_t dx = std::int64_t{cursor->x} - record.x;
  const std::int64_t dy = std::int64_t{cursor->y} - record.y;
  // Travel equal to the threshold does not yet count. One axis beyond it is enough to start the
  // drag.
  if (std::llabs(dx) <= kDragThreshold[0] && std::llabs(dy) <= kDragThreshold[1]) return Result(std::nullopt);

  // Read before the first move, because a cancelled drag has to return here.
  const auto start = rect_of(*window);
  if (!start) return tl::unexpected(start.error());
  // The window first follows the cursor's travel so far, then the system's move loop takes over.
  if (auto moved = window->set_position({saturate((*start)[0] + dx), saturate((*start)[1] + dy)}); !moved) {
    return tl::unexpected(moved.error());
  }
  // Read back instead of computed, as the system may put the window somewhere other than asked,
  // and the Esc check compares against this position.
  const auto followed = rect_of(*window);
  if (!followed) return tl::unexpected(followed.error());
  if (auto dragging = window->start_dragging(); !dragging) return tl::unexpected(dragging.error());
  const auto after = rect_of(*window);
  if (!after) return tl::unexpected(after.error());
  // Esc in the system's move loop puts the window back where the loop found it; the drag as a
  // whole is cancelled, so it goes back to where it stood before the press moved it.
  const bool unmoved = (*after)[0] == (*followed)[0] && (*after)[1] == (*followed)[1];
  // Both conditions are needed, since the button may also be released without further movement,
  // and then the window stays where it followed. From (100, 100) with travel (30, 0) it follows to
  // (130, 100); Esc there sends it back to (100, 100).
  if (unmoved && platform::system_input().key_down(platform::kKeyEscape)) {
    if (auto back = window->set_position({(*start)[0], (*start)[1]}); !back) return tl::unexpected(back.error());
    const auto restored = rect_of(*window);
    if (!restored) return tl::unexpected(restored.error());
    return Result(*restored);
  }
  return Result(*after);
}

asio::awaitable<tl::expected<std::optional<PixelBox>, std::string>> preview_drag(framework::AppHandle app,
                                                                                 std::string caller,
                                                                                 std::uint64_t token,
                                                                                 std::uint64_t press) {
  // The call owns its copies of the handle and the caller's name, so it does not depend on this
  // coroutine's parameters while it waits for the UI thread.
  auto running = platform::async_call(app.ui_thread(), [app, caller = std::move(caller), token, press] {
    return drag_preview_window(app, caller, token, press);
  });
  auto reply = co_await std::move(running);
  // An outer failure means that the call gave no result and is reported as a closed preview.
  // Errors from the drag itself are inside the reply and pass through unchanged.
  if (!reply) co_return base::fail(kPreviewClosedText);
  co_return std::move(*reply);
}

}  // namespace quillet::preview
