// The preview material's checks, the strip's shape and its liquid-glass drawing, and its stop.
#include "preview/material.hpp"

#include <cmath>

#include <memory>
#include <optional>
#include <utility>

#include "base/try.hpp"
#include "island/island.hpp"
#include "island/monitors.hpp"
#include "island/motion_action.hpp"
#include "island/motion_host.hpp"
#include "island/presentation.hpp"
#include "island_shape/native_shadow.hpp"
#include "island_shape/outline.hpp"
#include "liquid/material_binding.hpp"
#include "material/preview_material.hpp"
#include "platform/ui_thread_await.hpp"
#include "preview/preview.hpp"

namespace quillet::preview {
namespace {

// Logical units. Shape and pixel budget both use this fixed height, so the request's own height
// only has to be above zero.
constexpr double kStripHeight = 24.0;

}  // namespace

// Runs before any shape or renderer is touched. Every refusal carries the same text, so the page
// can't tell which limit it hit.
tl::expected<void, std::string> check_material_request(const std::vector<double>& rect, double dpi) {
  const auto refused = [] { return base::fail(kMaterialRegionText); };
  if (!std::isfinite(dpi) || dpi < 0.5 || dpi > 8) return refused();
  if (rect.size() != 4) return refused();
  // Once each number is known to be finite and bounded, the products below are finite too and
  // their comparisons can't be defeated by a NaN.
  for (const double v : rect) {
    if (!std::isfinite(v) || std::fabs(v) > 100000) return refused();
  }
  const double pixel_width = rect[2] * dpi;
  if (pixel_width < 1 || pixel_width > 8192 || !(rect[3] > 0)) return refused();
  // The strip is 24 * dpi pixels high, so the budget shrinks with the square of dpi. At dpi 8 it
  // is 192 high: 682 units give 5456 * 192 = 1,047,552 pixels and pass, 683 give 5464 * 192 =
  // 1,049,088 and are refused.
  if (pixel_width * kStripHeight * dpi > 1048576) return refused();
  return {};
}

namespace {

// The strip's shape and renderer, kept between requests on the UI thread.
struct StripShape {
  // In logical units with its corner at (0, 0), so it depends on the width alone and survives a
  // move or a dpi change.
  IslandGeometry outline;
  std::int32_t x = 0;
  std::int32_t y = 0;
  double width = 0.0;
  double dpi = 0.0;
  // True when the strip lies on exactly one monitor.
  bool drawable = false;
};
// The two members live separately: the renderer can be dropped while the shape stays, and a new
// shape is drawn with the existing renderer.
struct StripState {
  std::optional<StripShape> shape;
  std::unique_ptr<liquid::LiquidRenderer> renderer;
};
// Each thread would see its own copy, so preparing, drawing and dropping must all happen on the UI
// thread to meet the same strip.
thread_local StripState t_strip;

// Makes `t_strip.shape` match `area` and answers whether it may be drawn. An error means the
// monitors could not be listed.
tl::expected<bool, std::string> prepare_strip_shape(const framework::AppHandle& app,
                                                    const material::PreviewArea& area) {
  // Position, width and dpi form the key. The monitors are listed only when one of them differs.
  if (t_strip.shape && t_strip.shape->x == area.x && t_strip.shape->y == area.y &&
      t_strip.shape->width == area.width && t_strip.shape->dpi == area.dpi) {
    return t_strip.shape->drawable;
  }
  // The old shape is taken out first, so a failed monitor listing below leaves none behind and the
  // next request starts afresh instead of matching a stale key.
  auto old = std::exchange(t_strip.shape, std::nullopt);
  StripShape shape;
  // Only a new width needs a new outline; otherwise the old contours are moved over.
  if (old && old->width == area.width) {
    shape.outline = std::move(old->outline);
  } else {
    shape.outline.width = area.width;
    shape.outline.height = kStripHeight;
    shape.outline.body = {0, 0, area.width, kStripHeight};
    shape.outline.contours = {island_shape::build_rounded_outline({0, 0, area.width, kStripHeight}, 6, 3)};
  }
  shape.x = area.x;
  shape.y = area.y;
  shape.width = area.width;
  shape.dpi = area.dpi;
  const auto host = island::motion_host(app);
  const auto& monitors = host && host->monitors ? *host->monitors : platform::system_monitors();
  const auto listed = island::list_window_monitors(monitors, {area.x, area.y});
  if (!listed) return tl::unexpected(listed.error());
  // The spanned area is in physical pixels: 100 units at dpi 1.25 count as 125 by 30. A strip
  // across two monitors, or on none, is not drawable.
  shape.drawable =
      island::count_monitors_spanned(listed->entries, area.x, area.y,
                                     island_shape::round_to_i32(area.width * area.dpi),
                                     island_shape::round_to_i32(kStripHeight * area.dpi)) == 1;
  // Stored even when it is not drawable, so repeated requests for the same place get that answer
  // without another listing.
  t_strip.shape = std::move(shape);
  return t_strip.shape->drawable;
}

// Needs a successful `prepare_strip_shape` first, because the shape is dereferenced unchecked. An
// empty string means that nothing was drawn.
tl::expected<std::string, material::MaterialError> draw_strip(const framework::AppHandle& app,
                                                              const material::PreviewArea& area,
                                                              json::MaterialKind kind, std::uint64_t token,
                                                              bool cached) {
  const auto fail = [](const liquid::LiquidError& error) {
    return tl::unexpected(material::MaterialError{error.code, error.text});
  };
  const IslandGeometry& outline = t_strip.shape->outline;
  // Made at the first draw and again after it was dropped. Place, dpi and kind are passed with
  // each draw, so a change in them needs no new renderer.
  if (!t_strip.renderer) {
    auto made = liquid::create_liquid_renderer(liquid::liquid_ports(app), false, 3, outline, area.dpi, area.x, area.y);
    if (!made) return fail(made.error());
    t_strip.renderer = std::move(*made);
  }
  const auto drawn = liquid::render_liquid_glass(*t_strip.renderer, outline, area.dpi, area.x, area.y, 1.0F,
                                                 kind == json::MaterialKind::glass ? 0 : 2);
  if (!drawn) return fail(drawn.error());
  if (!*drawn) return std::string();
  const auto frame = liquid::read_liquid_frame(*t_strip.renderer, token, cached);
  if (!frame) return fail(frame.error());
  return std::string(frame->begin(), frame->end());
}

}  // namespace

void drop_preview_strip() { t_strip = {}; }

tl::expected<std::string, std::string> present_preview_material(const framework::AppHandle& app,
                                                                std::string_view caller, std::uint64_t token,
                                                                const std::vector<double>& rect, double dpi,
                                                                bool cached) {
  // A stale token or a foreign caller is refused here, before the window is looked up.
  if (auto image = current_preview_image(app, caller, token); !image) return tl::unexpected(image.error());
  const auto window = app.get_window("preview");
  if (!window) return base::fail(kMaterialLostText);
  // The steps capture this call's arguments by reference, so they may run only until it returns.
  material::PreviewMaterialSteps steps;
  // Uses the overload without a token, so it reports whichever image is current at that moment
  // instead of failing on a mismatch.
  steps.current_token = [&]() -> tl::expected<std::uint64_t, std::string> {
    auto image = current_preview_image(app, caller);
    if (!image) return tl::unexpected(image.error());
    return image->token;
  };
  steps.requested_material = [&]() -> tl::expected<json::MaterialKind, std::string> {
    auto requested = island::read_requested_material(app);
    if (!requested) return base::fail(kAppearanceUnavailableText);
    return *requested;
  };
  steps.prepare_shape = [&](const material::PreviewArea& area) { return prepare_strip_shape(app, area); };
  steps.draw = [&](const material::PreviewArea& area, json::MaterialKind kind, std::uint64_t drawn_token,
                   bool from_cache) { return draw_strip(app, area, kind, drawn_token, from_cache); };
  // Only the renderer goes. The shape stays, so a later request for the same strip skips the
  // monitor listing.
  steps.take_state = [] { t_strip.renderer.reset(); };
  return material::run_preview_material(*material::material_host(app), *window, token, rect, dpi, cached, steps);
}

asio::awaitable<tl::expected<std::string, std::string>> preview_material(framework::AppHandle app, std::string caller,
                                                                         std::uint64_t token, std::vector<double> rect,
                                                                         double dpi, bool cached) {
  // Checked before the hop, so a malformed request never takes up the UI thread.
  if (auto checked = check_material_request(rect, dpi); !checked) co_return tl::unexpected(checked.error());
  // Captures values, so the work on the UI thread does not lean on this coroutine's frame.
  auto running = platform::async_call(app.ui_thread(), [app, caller = std::move(caller), token, rect, dpi, cached] {
    return present_preview_material(app, caller, token, rect, dpi, cached);
  });
  auto reply = co_await std::move(running);
  // This is the failure of the call itself; an error from the presenter travels inside the reply
  // and keeps its own text.
  if (!reply) co_return base::fail(kMaterialLostText);
  co_return std::move(*reply);
}

void stop_preview_material(const framework::AppHandle& app) {
  // The pointer is null when no preview state is managed. The strip is dropped all the same, only
  // the count is skipped.
  reset_preview_material_state(app.try_state<Preview>().get());
  island::set_preview_material_deadline(app, false);
  // The deadline was cleared just above, so the timer is rearmed from what remains, and only while
  // there is a lifecycle window.
  if (island::material_wake().has_lifecycle_window()) island::rearm_material_deadline_timer(app);
}

}  // namespace quillet::preview
