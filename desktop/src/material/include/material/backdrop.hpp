// The composition backdrop of the island, search and clipboard windows: one slot per window
// kind on the UI thread holding the window's composition tree (frosted glass layers clipped to
// the outline, or the liquid renderer's surface), built, updated, hidden, faded and released
// here; failures go to the material session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "framework/app.hpp"
#include "json/shared_enums.hpp"
#include "material/session.hpp"
#include "platform/composition.hpp"
#include "platform/native_window.hpp"
#include "records/island.hpp"

namespace quillet::material {

enum class BackdropVisibility : std::uint8_t { hidden = 0, glass = 1, liquid = 2 };
json::MaterialKind material_of(BackdropVisibility visibility);

// refresh_window_backdrop's answers.
inline constexpr std::uint8_t kRefreshFailed = 0;
inline constexpr std::uint8_t kRefreshShown = 2;
inline constexpr std::uint8_t kRefreshNothing = 3;

using Contour = std::vector<GeometryPoint>;
// Mode 1 shrinks an outline by 5/7 about the rectangle's centre.
struct Inset {
  std::int32_t mode = 0;
  GeometryRect rect;
};
std::vector<platform::Float2> shrink_points_about_center(const Contour& points, const Inset& inset, double scale);

// One window's composition tree with the caches of what it last gave the compositor.
struct BackdropComposition;
struct BackdropRelease {
  void operator()(BackdropComposition* composition) const;
};
using BackdropHandle = std::unique_ptr<BackdropComposition, BackdropRelease>;
tl::expected<BackdropHandle, MaterialError> create_backdrop_composition(
    std::shared_ptr<MaterialHost> host, platform::WindowHandle window, Kind kind);
tl::expected<BackdropVisibility, MaterialError> update_backdrop(BackdropComposition& composition,
                                                                const IslandGeometry& geometry, double scale,
                                                                json::MaterialKind material, std::int32_t screen_x,
                                                                std::int32_t screen_y, bool light, float close_scale);
// The kind's slot (search and clipboard use theirs from the popup path).
BackdropHandle& backdrop_slot_cell(Kind kind);
// The popup outline cached for a physical inner size and scale; `build` makes it from the size
// in DIP when either changed.
const IslandGeometry& popup_geometry(BackdropComposition& composition, std::uint32_t width, std::uint32_t height,
                                     double scale, IslandGeometry (*build)(double width, double height));

// The island's backdrop for one frame; the look in effect.
BackdropVisibility apply_island_backdrop(const std::shared_ptr<MaterialHost>& host, platform::WindowHandle window,
                                         const IslandGeometry& geometry, double scale, json::MaterialKind material,
                                         std::int32_t screen_x, std::int32_t screen_y, bool light, float close_scale);
std::uint8_t refresh_window_backdrop(Kind kind);
void hide_window_backdrop(Kind kind);
void set_backdrop_opacity(Kind kind, bool visible, bool animate);
// The visibility of the kind's composition; none while its slot is empty.
std::optional<BackdropVisibility> backdrop_visibility(Kind kind);
// Empties the three slots, releasing their compositions.
void drop_backdrop_slots();
// At most once per UI thread: tears the backdrops down, then ends the application with 0.
void exit_after_backdrop_teardown(const framework::AppHandle& app);

}  // namespace quillet::material
