// The island window's native shape on the UI thread: its window region, the passive shadow
// window ("QuilletShadow") beneath it with the soft shadow (and, in solid mode, the island's
// opaque body and control strip) painted into a layered picture, and the batch move that keeps
// the two together. The last full presentation is remembered per thread, so an unchanged frame
// costs at most one batch move.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/native_window.hpp"
#include "records/island.hpp"

namespace quillet::island_shape {

// How the shadow surface is painted for one motion frame.
struct MotionShadowStyle {
  double strength = 1.0;     // shadow strength when not solid
  double close_scale = 1.0;  // the close control's feedback: scale, tint, cross opacity, ring
  double close_tint = 0.0;
  double close_cross = 0.0;
  bool close_ring = false;
  bool solid = false;  // also paint the island's body and control strip
  bool light = false;  // light palette
  friend bool operator==(const MotionShadowStyle&, const MotionShadowStyle&) = default;
};

inline constexpr std::string_view kShadowClassName = "QuilletShadow";

// Rounds halves away from zero and saturates to the signed 32-bit range; NaN gives 0.
std::int32_t round_to_i32(double value);
// Saturates an integer to the signed 32-bit range.
std::int32_t saturate_i32(std::int64_t value);

// Sets the island's region, paints and places its shadow, and moves the island to `target`
// (physical screen pixels) unless `previous` says it is already there.
tl::expected<void, std::string> present_motion_region(platform::WindowHandle window, const IslandGeometry& geometry,
                                                      double scale, platform::RegionRect target,
                                                      std::optional<platform::RegionRect> previous,
                                                      const MotionShadowStyle& style);

// The prototype's static shape and shadow, the window at (x, y); nothing is cached.
tl::expected<void, std::string> present_island_shape(platform::WindowHandle window, const IslandGeometry& geometry,
                                                     double scale, std::int32_t x, std::int32_t y);

// Forgets the last presentation, releases the cached surface and hides the shadow window.
void release_motion_shadow();

// The shadow window of this thread, made on first use: without owner and kept beneath the
// island by an ordering subclass (`subclass`), or owned by the island.
tl::expected<platform::WindowHandle, std::string> create_passive_shadow(bool subclass, platform::WindowHandle window);

// Moves the island to `target` and the shadow to (x, y) in one deferred batch.
tl::expected<void, std::string> move_content_and_surface(platform::WindowHandle window, platform::WindowHandle shadow,
                                                         platform::RegionRect target, std::int32_t x, std::int32_t y);

std::optional<platform::WindowHandle> passive_shadow_handle();

}  // namespace quillet::island_shape
