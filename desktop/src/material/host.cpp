// Binding the island's material seams.
#include "material/host.hpp"

#include "island/island.hpp"
#include "material/backdrop.hpp"
#include "material/session.hpp"

namespace quillet::material {

// Fills two tables of callbacks: the hooks, which are installed here, and the material steps of
// the caller's `presentation`. Lambdas that need the host capture the shared pointer by value, so
// it lives as long as they do, and they go through it on each call instead of keeping a copy of
// its ports.
void install_material_host(const framework::AppHandle& app, island::PresentationServices& presentation) {
  const auto host = material_host(app);
  island::MaterialHooks hooks;
  hooks.dispatch = &spawn_material_dispatch;
  hooks.deadline_expired = [host] { on_material_deadline_timer(*host); };
  hooks.rearm = [host] { rearm_material_deadline_timer(*host); };
  hooks.refresh_solid_colour_fallback = [host] { return refresh_solid_colour_fallback(*host); };
  hooks.forget_fallback_reason = &forget_solid_colour_fallback;
  // The kind arrives as a plain byte and is cast without a check, so callers must pass a `Kind`
  // value, 0 to 3.
  hooks.hide_backdrop = [](std::uint8_t kind) { hide_window_backdrop(static_cast<Kind>(kind)); };
  hooks.refresh_backdrop = [](std::uint8_t kind) { return refresh_window_backdrop(static_cast<Kind>(kind)); };
  hooks.reset_after_appearance_change = [host] { reset_after_appearance_change(*host); };
  hooks.clear_preview_deadline = [host] { clear_preview_material_deadline(*host); };
  hooks.exit_after_teardown = &exit_after_backdrop_teardown;
  island::set_material_hooks(app, std::move(hooks));

  presentation.solid_colour_fallback_reason = [host] { return solid_colour_fallback_reason(*host); };
  // Fixed to the main window, yet a failure of the shared device shows here too, because its text
  // comes before the kind's own.
  presentation.material_failure_text = [] { return material_failure_text(Kind::main); };
  presentation.has_material_failure = [] { return has_material_failure(Kind::main); };
  presentation.apply_island_backdrop = [host](platform::WindowHandle window, const IslandGeometry& geometry,
                                              double scale, json::MaterialKind chosen, std::int32_t left,
                                              std::int32_t top, bool light, double close_scale) {
    // The answer is the look in effect, which can differ from `chosen`, for example when liquid is
    // drawn as glass.
    return material_of(apply_island_backdrop(host, window, geometry, scale, chosen, left, top, light,
                                             static_cast<float>(close_scale)));
  };
}

}  // namespace quillet::material
