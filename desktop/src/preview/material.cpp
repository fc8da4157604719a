// The preview material's checks, its solid form and its stop.
#include "preview/material.hpp"

#include <cmath>

#include "island/island.hpp"
#include "island/motion_state.hpp"
#include "platform/ui_thread_await.hpp"
#include "preview/preview.hpp"

namespace quillet::preview {
namespace {

std::string text(std::string_view message) { return std::string(message); }

constexpr double kStripHeight = 24.0;

}  // namespace

tl::expected<void, std::string> check_material_request(const std::vector<double>& rect, double dpi) {
  const auto refused = [] { return tl::unexpected(text(kMaterialRegionText)); };
  if (!std::isfinite(dpi) || dpi < 0.5 || dpi > 8) return refused();
  if (rect.size() != 4) return refused();
  for (const double v : rect) {
    if (!std::isfinite(v) || std::fabs(v) > 100000) return refused();
  }
  const double pixel_width = rect[2] * dpi;
  if (pixel_width < 1 || pixel_width > 8192 || !(rect[3] > 0)) return refused();
  if (pixel_width * kStripHeight * dpi > 1048576) return refused();
  return {};
}

tl::expected<std::string, std::string> present_preview_material(const framework::AppHandle& app,
                                                                std::string_view caller, std::uint64_t token) {
  if (auto image = current_preview_image(app, caller, token); !image) return tl::unexpected(image.error());
  const auto motion = app.try_state<island::motion::Motion>();
  if (!motion) return tl::unexpected(text(kAppearanceUnavailableText));
  {
    auto guard = motion->lock();
    if (!guard || !**guard) return tl::unexpected(text(kAppearanceUnavailableText));
  }
  // The glass and liquid looks need the island's material host; until it draws them the
  // material stops, and the page shows its solid colour.
  stop_preview_material();
  return std::string();
}

asio::awaitable<tl::expected<std::string, std::string>> preview_material(framework::AppHandle app, std::string caller,
                                                                         std::uint64_t token, std::vector<double> rect,
                                                                         double dpi, bool) {
  if (auto checked = check_material_request(rect, dpi); !checked) co_return tl::unexpected(checked.error());
  auto running = platform::async_call(app.ui_thread(), [app, caller = std::move(caller), token] {
    return present_preview_material(app, caller, token);
  });
  auto reply = co_await std::move(running);
  if (!reply) co_return tl::unexpected(text(kMaterialLostText));
  co_return std::move(*reply);
}

void stop_preview_material() {
  reset_preview_material_state();
  island::set_preview_material_deadline(false);
  if (island::material_wake().has_lifecycle_window()) island::rearm_material_deadline_timer();
}

}  // namespace quillet::preview
