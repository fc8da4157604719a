// The lifecycle's receiver of desktop changes: the hidden window with its broadcasts, the power
// notification, the window-event hooks, the outside-click mouse hook and the prototype hot
// key, all over the platform's desktop model. Their handlers only post coalesced steps to the
// UI thread; what the lifecycle then decides is lifecycle.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"
#include "island/lifecycle.hpp"
#include "platform/desktop.hpp"

namespace quillet::island {

inline constexpr std::string_view kCheckTimerRefusedText = "Cannot start fullscreen fallback check";
inline constexpr base::Clock::Duration kLifecycleCheckInterval = std::chrono::milliseconds(1000);
inline constexpr std::string_view kReceiverRefusedText = "Cannot create lifecycle event receiver";
inline constexpr std::string_view kHotkeyTakenText =
    "POC shortcut Ctrl+Alt+F9 is already registered; close the conflicting POC and restart";
inline constexpr std::string_view kWindowEventsRefusedText = "Cannot register native fullscreen events";
inline constexpr std::string_view kOutsideClicksRefusedText = "Cannot register outside-click observation";
inline constexpr std::string_view kPowerNotificationPrefix = "Glass power notifications: ";
inline constexpr std::string_view kClipboardStartFailedText = "剪贴板采集无法启动；便笺仍可使用";
// The material wake's reason for a changed environment (display, power, composition).
inline constexpr std::uint16_t kEnvironmentChanged = 0x200;

// The clipboard window that the mouse hook watches, kept in the application's Lifecycle.
void set_clipboard_click_record(const framework::AppHandle& app, ClipboardClickRecord record);
ClipboardClickRecord clipboard_click_record(const framework::AppHandle& app);

// Bumped whenever a window of this process is created, destroyed, shown or hidden, so that a
// desktop sampler knows its capture may show the program's own windows.
std::atomic<std::uint64_t>& own_window_generation();
// Bumps the generation and wakes the sampler set below, so that it re-reads the windows it
// excludes at once rather than at its next poll.
void note_own_window_change();
// The sampler's wake-up (none to forget it); may be set from any thread.
void set_own_window_listener(std::function<void()> listener);

// Registers the receiver, hooks, hot key (outside the product shell) and mouse hook
// (product shell only) for the lifecycle, filling `handles` as each succeeds; the
// first refusal's text. The caller releases what was registered when it fails.
tl::expected<void, std::string> register_lifecycle_window(const framework::AppHandle& app, bool product_shell,
                                                          LifecycleHandles& handles);

// The ports' view of the desktop: the foreground window, and the full-screen rule of one window
// against the island's monitor.
ForegroundWindow desktop_foreground(const platform::Desktop& desktop);
std::optional<FullscreenMatch> desktop_fullscreen(const platform::Desktop& desktop,
                                                  const platform::Monitors& monitors, WindowId window,
                                                  std::optional<platform::PixelPoint> island_point);

}  // namespace quillet::island
