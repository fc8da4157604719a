// Popup backdrops: the decision, the cached outline, liquid across monitors, and publication.
#include "material/popup.hpp"

#include "island/layout.hpp"
#include "island/monitors.hpp"
#include "island/motion_action.hpp"
#include "island/motion_host.hpp"
#include "island/presentation.hpp"
#include "island_shape/outline.hpp"

namespace quillet::material {
namespace {

// The monitors a physical rectangle overlaps: 0, 1, or 2 for two or more.
tl::expected<std::uint8_t, std::string> count_monitors_spanned(const framework::AppHandle& app, std::int32_t x,
                                                               std::int32_t y, std::int32_t width,
                                                               std::int32_t height) {
  // The point passed here is the rectangle's top-left. As an example of the count, with two
  // monitors meeting at x = 1920, a window at x = 1800 that is 600 wide reaches 2400 and gives 2.
  auto listed = island::list_window_monitors(*island::motion_host(app)->monitors, {x, y});
  if (!listed) return tl::unexpected(std::move(listed.error()));
  return island::count_monitors_spanned(listed->entries, x, y, width, height);
}

// Hidden has no name of its own for the page: it leaves the switch and becomes "black", the solid
// background.
const char* material_name(BackdropVisibility visibility) {
  switch (visibility) {
    case BackdropVisibility::glass:
      return "glass";
    case BackdropVisibility::liquid:
      return "liquid";
    case BackdropVisibility::hidden:
      break;
  }
  return "black";
}

}  // namespace

// Session 7 with glass gives {"session":7,"material":"glass"}. Nothing needs escaping, as the
// values are a number and one of three fixed names.
std::string write_window_material_payload(std::uint64_t session, BackdropVisibility material) {
  return "{\"session\":" + std::to_string(session) + ",\"material\":\"" + material_name(material) + "\"}";
}

// Failures take two ways out. A failed settings or window query returns its text before the slot
// is touched, while an error met when building or updating the backdrop empties the slot, goes to
// the session and answers hidden.
tl::expected<BackdropVisibility, std::string> apply_window_backdrop(const framework::AppHandle& app,
                                                                    const framework::Window& window, Kind kind) {
  const auto requested = island::read_requested_material(app);
  if (!requested) return tl::unexpected(requested.error());
  const auto host = material_host(app);
  // A pending retry counts as a failure, as does one of the shared device, so the popup stays
  // solid until that state is cleared. The backdrop is hidden, not released.
  if (has_material_failure(kind) || *requested == json::MaterialKind::black || solid_colour_fallback_reason(*host)) {
    hide_window_backdrop(kind);
    return BackdropVisibility::hidden;
  }
  const auto scale = window.scale_factor();
  if (!scale) return tl::unexpected(scale.error());
  const auto size = window.inner_size();
  if (!size) return tl::unexpected(size.error());
  const auto origin = window.outer_position();
  if (!origin) return tl::unexpected(origin.error());
  const auto handle = island::native_window_handle(window);
  if (!handle) return tl::unexpected(handle.error());

  // A reference to the slot itself, so the composition stored below outlives this call and is
  // reused by the next one.
  auto& cell = backdrop_slot_cell(kind);
  auto applied = [&]() -> tl::expected<BackdropVisibility, MaterialError> {
    if (!cell) {
      auto made = create_backdrop_composition(host, *handle, kind);
      if (!made) return tl::unexpected(std::move(made.error()));
      cell = std::move(*made);
    }
    const auto width = static_cast<std::uint32_t>(size->width);
    const auto height = static_cast<std::uint32_t>(size->height);
    // The outline is cached in the composition, so this reference is good only while the cell is
    // kept. The builder runs only when size or scale changed.
    const IslandGeometry& geometry = popup_geometry(*cell, width, height, *scale,
                                                    kind == Kind::search ? &island_shape::build_search_outline : &island_shape::build_arc_outline);
    json::MaterialKind shown = *requested;
    if (shown == json::MaterialKind::liquid) {
      const auto spanned = count_monitors_spanned(app, origin->x, origin->y, static_cast<std::int32_t>(width),
                                                  static_cast<std::int32_t>(height));
      // Wrapped as a material error without a code, so a failed monitor listing is handled like a
      // failed backdrop.
      if (!spanned) return tl::unexpected(error_text(spanned.error()));
      // Liquid is kept only on exactly one monitor: a count of 0 gives black, 1 liquid and 2
      // glass.
      shown = *spanned == 0 ? json::MaterialKind::black
                            : *spanned == 1 ? json::MaterialKind::liquid : json::MaterialKind::glass;
    }
    // The light flag follows the requested material, not the one shown: liquid that became glass
    // across two monitors stays light, while requested glass is dark.
    return update_backdrop(*cell, geometry, *scale, shown, origin->x, origin->y,
                           *requested == json::MaterialKind::liquid, 1.0F);
  }();
  if (applied) return *applied;
  // Emptying the slot makes a later attempt build a new composition instead of updating the one
  // that failed.
  cell.reset();
  record_material_failure(*host, kind, applied.error());
  return BackdropVisibility::hidden;
}

void publish_window_material(const framework::AppHandle& app, const framework::Window& window, Kind kind,
                             bool apply) {
  const auto ports = material_host(app)->ports();
  const auto& session_of = kind == Kind::search ? ports->search_session : ports->clipboard_session;
  const auto session = session_of ? session_of() : std::nullopt;
  // Without an open session the backdrop is neither applied nor refreshed.
  if (!session) return;
  BackdropVisibility material = BackdropVisibility::hidden;
  if (apply) {
    // Must be read before the apply, which changes the slot. An empty slot gives none, so the
    // first apply is published even when its result is hidden.
    const auto previous = backdrop_visibility(kind);
    material = apply_window_backdrop(app, window, kind).value_or(BackdropVisibility::hidden);
    if (previous && *previous == material) return;
  } else {
    const auto refreshed = refresh_window_backdrop(kind);
    if (refreshed == kRefreshNothing) return;
    // The cast relies on the refresh answers sharing numbers with the enum: 0 is hidden and 2 is
    // liquid. The answer 3 has no counterpart and has to return first.
    material = static_cast<BackdropVisibility>(refreshed);
  }
  (void)app.emit_to(framework::EventTarget::any_label(window.label()),
                    kind == Kind::search ? kSearchMaterialEvent : kClipboardMaterialEvent,
                    write_window_material_payload(*session, material));
}

std::string preview_material_failure_flag() {
  const auto session = material_session();
  // Only final texts count here, unlike `has_material_failure`: a slot that is still waiting for
  // its retry gives an empty answer.
  if (session.slots[kDeviceSlot].text || session.slots[slot_of(Kind::preview)].text) return std::string(1, '\x01');
  return {};
}

}  // namespace quillet::material
