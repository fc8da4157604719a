// The island's surroundings: hiding and showing its window, a new appearance, and re-reading
// monitors and the desktop theme after a display or theme change; plus the resting copy of
// the record the lifecycle keeps before a temporary change.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "island/motion_host.hpp"
#include "island/motion_state.hpp"
#include "records/appearance.hpp"

namespace quillet::island {

inline constexpr std::string_view kCannotHideText = "Cannot hide lifecycle window";
inline constexpr std::string_view kCannotShowText = "Cannot show lifecycle window";
inline constexpr std::string_view kOpacityRangeText = "背景覆盖度必须在 82% 至 100% 之间";
inline constexpr std::string_view kSystemThemeEvent = "appearance-system-theme";

// A value of the desktop's personalisation key; `fallback` when it is not set.
std::uint32_t read_personalize_dword(const MotionHost& host, std::string_view name, std::uint32_t fallback);
// AppsUseLightTheme is set and non-zero.
bool system_uses_light_theme(const MotionHost& host);

// Hiding stops the pump (generation += 1), cancels a gesture, hides the window and its shadow;
// showing snaps every channel to its target, presents and shows without activating.
tl::expected<void, std::string> set_island_hidden(const framework::AppHandle& app, const framework::Window& window,
                                                  bool hide);
tl::expected<void, std::string> show_island_window(const framework::Window& window);

// Takes the appearance's material, theme, opacity, sizes and animation settings; a collapsed
// island springs to a changed compact size. A failed presentation puts the record back.
tl::expected<void, std::string> apply_appearance_to_motion(const framework::AppHandle& app,
                                                           const framework::Window& window,
                                                           const Appearance& appearance, bool force);

// Re-reads the monitors and the desktop theme, announces the theme, re-lays the island out.
tl::expected<void, std::string> refresh_motion_environment(const framework::AppHandle& app,
                                                           const framework::Window& window);
// The material wake of the main window: `refresh` re-reads the environment, `apply` presents.
void refresh_and_present_motion(const framework::AppHandle& app, const framework::Window& window, bool refresh,
                                bool apply);
// Posts an environment refresh of "main" to the UI thread ("island-error" on its failure); a
// failed post is dropped.
void post_motion_refresh(const framework::AppHandle& app);

// The record as it rests: a gesture undone and every channel at its target. The live record
// is not changed.
tl::expected<MotionState, std::string> clone_motion_state(const framework::AppHandle& app);

// The record to come back to when a full-screen session ends: the saved copy, unless the window
// configuration changed meanwhile (then the current record), with the current appearance,
// counters moved on and laid out on today's monitors.
MotionState restored_motion_state(const MotionState& current, const MotionState& saved,
                                  std::vector<MonitorEntry> monitors, std::size_t current_monitor);
// Puts that record in place of the live one (the window is shown by the caller).
tl::expected<void, std::string> restore_motion_state(const framework::AppHandle& app,
                                                     const framework::Window& window, const MotionState& saved);

}  // namespace quillet::island
