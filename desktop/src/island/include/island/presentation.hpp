// Frame presentation: one motion frame of the island turned into what the user sees — the
// native window rectangle (the union of every shape the transition or gesture can reach,
// never covering a whole monitor the island does not), the outline and controls, the region
// and shadow, the material that can be shown and why not, and the `IslandLayout` with its
// `MotionFrame` stored and emitted. The material and web-view steps sit behind
// `PresentationServices`, whose defaults answer "black, no failure".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "framework/app.hpp"
#include "island/motion_state.hpp"
#include "island_shape/native_shadow.hpp"
#include "island_shape/raster.hpp"
#include "json/shared_enums.hpp"
#include "platform/gdi.hpp"
#include "records/island.hpp"

namespace quillet::island {

inline constexpr std::string_view kIslandUnavailableText = "Island unavailable";
inline constexpr std::string_view kSpanningFallbackText = "跨屏时暂用毛玻璃，移入单个屏幕后恢复液态玻璃。";
inline constexpr std::string_view kLiquidFailurePrefix = "液态玻璃后景暂时不可用，已使用纯色背景（";
inline constexpr std::string_view kGlassFailurePrefix = "桌面毛玻璃暂时不可用，已使用纯色背景（";
inline constexpr std::string_view kFailureSuffix = "）";

// What the lifecycle window and its pointer hook read of the last presentation (UI thread).
struct IslandHoverContext {
  std::optional<json::Edge> docked_edge;  // docked and collapsed, no gesture
  std::uint64_t expanded_token = 0;       // transitionId + 1 while expanded and docked; 0 = none
  std::optional<std::pair<std::int32_t, std::int32_t>> monitor_centre;  // physical pixels
};
IslandHoverContext island_hover_context(const framework::AppHandle& app);
// Sets the context from the record (UI thread): every presentation does, and so does hiding.
void update_island_hover_context(const framework::AppHandle& app, const MotionState& state);

// The steps of other subsystems a presentation calls.
struct PresentationServices {
  // The web view's rasterization scale (runs on the UI thread); its error text on failure.
  std::function<tl::expected<void, std::string>(const framework::AppHandle&, const framework::Window&, double scale)>
      configure_webview_settings;
  std::function<tl::expected<void, std::string>(const framework::Window&)> notify_webview_position_changed;
  // Why only a solid colour can be shown (remote session, high contrast, battery saver,
  // transparency off), if so.
  std::function<std::optional<std::string>()> solid_colour_fallback_reason;
  // The island's recorded material failure, if any.
  std::function<std::optional<std::string>()> material_failure_text;
  std::function<bool()> has_material_failure;
  // Shows the backdrop; answers the material actually shown.
  std::function<json::MaterialKind(platform::WindowHandle, const IslandGeometry&, double scale,
                                   json::MaterialKind chosen, std::int32_t left, std::int32_t top, bool light,
                                   double close_scale)>
      apply_island_backdrop;
};
// The defaults: no web-view work, no reason, no failure, the backdrop black.
PresentationServices default_presentation_services();
void set_presentation_services(const framework::AppHandle& app, PresentationServices services);

// Managed state, registered on first use: the installed services, the hover context and the
// web-view scale last applied.
class PresentationRecords {
 public:
  PresentationServices services() const;
  void set_services(PresentationServices services);
  IslandHoverContext hover() const;
  void set_hover(IslandHoverContext hover);
  std::optional<double> applied_webview_scale() const;
  void set_applied_webview_scale(double scale);

 private:
  mutable std::mutex mutex_;
  PresentationServices services_ = default_presentation_services();
  IslandHoverContext hover_;
  std::optional<double> applied_webview_scale_;
};
std::shared_ptr<PresentationRecords> presentation_records(const framework::AppHandle& app);

// How many monitors a physical rectangle overlaps by more than one pixel both ways: 0, 1, or
// 2 for two or more. Monitor edges are their DIP rectangles times their own scale.
std::uint8_t count_monitors_spanned(std::span<const MonitorEntry> monitors, std::int32_t x, std::int32_t y,
                                    std::int32_t width, std::int32_t height);

// The island's outline for a frame (content origin at (16, 16) DIP).
island_shape::Contour build_island_outline(const MotionState& state);

// The native window rectangle of the frame (physical pixels).
platform::RegionRect island_window_rect(const MotionState& state);

// UI thread, `Motion` held by the caller. `announce`: store and emit the layout even when the
// material status is unchanged.
tl::expected<void, std::string> present_motion_material(const framework::AppHandle& app,
                                                        const framework::Window& window, MotionState& state,
                                                        bool announce, base::Clock& clock = base::system_clock());

}  // namespace quillet::island
