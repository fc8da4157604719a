// The search and clipboard windows' backdrops: whether they get one, their outline from the
// window size, liquid resolved to glass while they straddle monitors, and the events that
// tell their pages the material in effect. Also the preview material's one-byte failure answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "material/backdrop.hpp"

namespace quillet::material {

inline constexpr std::string_view kSearchMaterialEvent = "search-material";
inline constexpr std::string_view kClipboardMaterialEvent = "clipboard-material";

// UI thread; kind search or clipboard. A failing window query answers its text.
tl::expected<BackdropVisibility, std::string> apply_window_backdrop(const framework::AppHandle& app,
                                                                    const framework::Window& window, Kind kind);
// Tells the popup's page its material: after an apply only when it changed, after a refresh
// only when the liquid surface just showed or failed. Nothing while the popup is closed.
void publish_window_material(const framework::AppHandle& app, const framework::Window& window, Kind kind,
                             bool apply);
// {"session":N,"material":"black"|"glass"|"liquid"}, keys in that order.
std::string write_window_material_payload(std::uint64_t session, BackdropVisibility material);
// [1] when the device or the preview holds a failure text, else empty.
std::string preview_material_failure_flag();

}  // namespace quillet::material
