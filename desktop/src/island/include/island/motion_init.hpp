// Creation of the motion record for the main window: monitor choice, default and remembered
// sizes, the carried-over values of a previous record, and the effective theme rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "island/motion_state.hpp"
#include "platform/monitors.hpp"
#include "records/appearance.hpp"
#include "records/settings.hpp"

namespace quillet::island {

inline constexpr std::string_view kNoMonitorText = "No monitor";
inline constexpr std::string_view kWorkAreaTooSmallText = "Display work area too small for POC-02";

// What creation reads besides the monitors. Without a previous record the window memory and
// the appearance are used; with one they are ignored and its values carry over.
struct MotionStartup {
  std::optional<WindowMemory> memory;
  std::optional<Appearance> appearance;
  bool glass_argument = false;  // a process argument is exactly "--glass"
  bool agent_start = false;     // started for the command-line agent
  bool hidden = false;          // the lifecycle keeps the island hidden
  bool system_light_theme = false;
  base::Clock::SteadyTime now{};
};

// dark for glass, light for liquid; black follows the setting, "system" the desktop's theme.
json::Theme effective_theme(json::MaterialKind requested, json::Theme setting, bool system_light_theme);

// Builds the record of a window whose physical origin is `window_origin`.
tl::expected<MotionState, std::string> create_motion_state(const std::optional<MotionState>& previous,
                                                           const MotionStartup& startup,
                                                           const platform::Monitors& monitors,
                                                           platform::PixelPoint window_origin);

}  // namespace quillet::island
