// The preview material's UI-thread body.
#include "material/preview_material.hpp"

#include <cmath>

#include "island_shape/native_shadow.hpp"
#include "material/popup.hpp"
#include "base/try.hpp"

namespace quillet::material {

// Answers one request for the preview's material with an error, an empty string, the failure flag
// or what the draw step returned. The token is checked first, so a request for an outdated image
// changes nothing. Black, a solid colour reason, or a minimized or hidden window then stops the
// preview session, and a pending failure answers before any shape work. Draw results are recorded
// in the session, which schedules the retries.
tl::expected<std::string, std::string> run_preview_material(MaterialHost& host, const framework::Window& window,
                                                            std::uint64_t token, const std::vector<double>& rect,
                                                            double dpi, bool cached,
                                                            const PreviewMaterialSteps& steps) {
  const auto current = steps.current_token();
  if (!current) return tl::unexpected(current.error());
  if (*current != token) return base::fail(kImageChangedText);
  const auto material = steps.requested_material();
  if (!material) return tl::unexpected(material.error());

  bool stop = *material == json::MaterialKind::black || solid_colour_fallback_reason(host).has_value();
  if (!stop) {
    const auto minimized = window.is_minimized();
    if (!minimized) return tl::unexpected(minimized.error());
    stop = *minimized;
  }
  if (!stop) {
    const auto visible = window.is_visible();
    if (!visible) return tl::unexpected(visible.error());
    stop = !*visible;
  }
  if (stop) {
    stop_preview_material_session(host);
    return std::string();
  }
  if (has_material_failure(Kind::preview)) return preview_material_failure_flag();

  const auto origin = window.outer_position();
  if (!origin) return tl::unexpected(origin.error());
  const double x = rect.size() > 0 ? rect[0] : 0.0;
  const double y = rect.size() > 1 ? rect[1] : 0.0;
  // The offset is scaled and rounded before it is added: origin 100, x 10.4 and dpi 1.5 give 100 +
  // 16 = 116. The 64-bit sum is saturated, so extreme positions cannot overflow.
  const PreviewArea area{island_shape::saturate_i32(std::int64_t{origin->x} + island_shape::round_to_i32(x * dpi)),
                         island_shape::saturate_i32(std::int64_t{origin->y} + island_shape::round_to_i32(y * dpi)),
                         rect.size() > 2 ? rect[2] : 0.0, dpi};
  const auto needed = steps.prepare_shape(area);
  if (!needed) return tl::unexpected(needed.error());
  if (*needed) {
    auto drawn = steps.draw(area, *material, token, cached);
    if (!drawn) {
      stop_preview_material_session(host);
      record_material_failure(host, Kind::preview, drawn.error());
      return preview_material_failure_flag();
    }
    // A non-empty result also resets the count of attempts and ends a device loss; an empty one
    // proves nothing and leaves both.
    if (!drawn->empty()) record_material_success(Kind::preview, true);
    return std::move(*drawn);
  }
  if (steps.take_state) steps.take_state();
  clear_preview_material_deadline(host);
  return std::string();
}

}  // namespace quillet::material
