// The backdrop slots in their least form: nothing is drawn, every window shows its solid colour.
#include "material/backdrop.hpp"

namespace quillet::material {

json::MaterialKind material_of(BackdropVisibility visibility) {
  switch (visibility) {
    case BackdropVisibility::glass:
      return json::MaterialKind::glass;
    case BackdropVisibility::liquid:
      return json::MaterialKind::liquid;
    case BackdropVisibility::hidden:
      break;
  }
  return json::MaterialKind::black;
}

BackdropVisibility apply_island_backdrop(platform::WindowHandle, const IslandGeometry&, double, json::MaterialKind,
                                         std::int32_t, std::int32_t, bool, float) {
  return BackdropVisibility::hidden;
}

std::uint8_t refresh_window_backdrop(Kind) { return kRefreshNothing; }
void hide_window_backdrop(Kind) {}
void set_backdrop_opacity(Kind, bool, bool) {}
std::optional<BackdropVisibility> backdrop_visibility(Kind) { return std::nullopt; }
void drop_backdrop_slots() {}

void exit_after_backdrop_teardown(const framework::AppHandle& app) {
  reset_material_backdrops(true);
  app.exit(0);
}

}  // namespace quillet::material
