// The island's layout: the managed state's latest `IslandLayout`, the static island prototype
// (six fixed shapes at a monitor edge, changed by `configure_island` and recomputed on a scale
// change), the monitor labels it reports and the window-handle query it draws through.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "json/shared_enums.hpp"
#include "platform/monitors.hpp"
#include "platform/native_window.hpp"
#include "records/island.hpp"

namespace quillet::island {

inline constexpr std::string_view kIslandStateUnavailableText = "Island state unavailable";
inline constexpr std::string_view kStartPrototypeText = "Start with --poc-01 to use the island prototype";
inline constexpr std::string_view kPrototypeNotEnabledText = "Island prototype not enabled";
inline constexpr std::string_view kUseMotionActionText = "Use motion_action in POC-02";
inline constexpr std::string_view kMonitorUnavailableText = "Monitor unavailable; select an attached monitor";
inline constexpr std::string_view kDisplayTooSmallText = "Display is too small for this POC sample; collapse it first";

// Per monitor: its name ("Display" when it has none), " · ", round(scale × 100), "%".
std::vector<std::string> label_monitors_rounded(std::span<const platform::MonitorInfo> monitors);

// The prototype's shape at an edge, collapsed or expanded, in window DIP.
IslandGeometry prototype_geometry(json::Edge edge, bool expanded);

// The native window under a framework window (made on first ask); the framework's error when
// the window is gone.
tl::expected<platform::WindowHandle, std::string> native_window_handle(const framework::Window& window);

// UI thread. Places `window` in the prototype shape on the chosen monitor (the window's own
// when none), draws its region and shadow, stores the layout as the next generation and
// emits "island-layout".
tl::expected<IslandLayout, std::string> compute_island_layout(const framework::AppHandle& app,
                                                              const framework::Window& window, json::Edge edge,
                                                              bool expanded, std::optional<std::uint64_t> monitor);

// The body of `island_layout`: the stored layout.
tl::expected<IslandLayout, std::string> read_island_layout(const framework::AppHandle& app);

// UI thread: `compute_island_layout` for the main window.
tl::expected<IslandLayout, std::string> run_configure_island(const framework::AppHandle& app, json::Edge edge,
                                                             bool expanded, std::optional<std::uint64_t> monitor);

// UI thread: recomputes the stored prototype layout for the main window (after a scale
// change); a failure is emitted as "island-error".
void refresh_island_layout(const framework::AppHandle& app);

}  // namespace quillet::island
