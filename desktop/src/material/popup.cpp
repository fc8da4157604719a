// Popup backdrops in their least form.
#include "material/popup.hpp"

namespace quillet::material {

tl::expected<BackdropVisibility, std::string> apply_window_backdrop(const framework::AppHandle&,
                                                                    const framework::Window&, Kind kind) {
  hide_window_backdrop(kind);
  return BackdropVisibility::hidden;
}

void publish_window_material(const framework::AppHandle&, const framework::Window&, Kind, bool) {}

std::string preview_material_failure_flag() {
  const auto session = material_session();
  if (session.slots[kDeviceSlot].text || session.slots[slot_of(Kind::preview)].text) return std::string(1, '\x01');
  return {};
}

}  // namespace quillet::material
