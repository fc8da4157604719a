// The window-event hook: wakes the backdrop of the popup windows after they moved or changed
// size, turns close requests of the main, search and clipboard windows into the program's own
// exit and hide flows, returns the focus to the island when a focused window closes, and
// reports focus losses of the main, search and clipboard windows.
#pragma once

#include <chrono>
#include <cstdint>

#include "framework/app.hpp"

namespace quillet {

// How long a focus loss of the search window waits before it counts as a click outside.
inline constexpr std::chrono::milliseconds kSearchFocusLossDelay{150};

// Runs on the UI thread for every event of every window; every error inside is dropped.
void handle_window_event(const framework::AppHandle& app, const framework::Window& window,
                         const framework::WindowEvent& event);

// After kSearchFocusLossDelay on the UI thread's clock: when the search window is still
// visible in `session` and neither it nor the preview window has the focus, emits
// "search-outside" {focus: false, session}.
void confirm_search_focus_loss(const framework::AppHandle& app, std::uint64_t session);

}  // namespace quillet
