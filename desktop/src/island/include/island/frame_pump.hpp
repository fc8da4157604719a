// The motion frame pump: a thread that waits for each display refresh and has the UI thread
// advance the island by one frame, until everything has settled, the island is hidden or the
// record's generation moves on. The thread never touches the record; it only posts the step
// and waits for its answer, so it is never more than one frame ahead.
#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "island/motion_state.hpp"

namespace quillet::island {

// The springs move or the close control has not reached its targets.
bool motion_needs_frames(const MotionState& state);

// On the UI thread under the Motion lock, after a presentation: when the island is shown,
// needs frames and no pump runs, starts one for the record's generation. When no thread can
// be started the island is not left mid-way: it snaps to its targets, is presented, and
// "island-error" carries the reason.
void start_motion_pump_if_needed(const framework::AppHandle& app, const framework::Window& window, MotionState& state);

tl::expected<void, std::string> spawn_motion_frame_pump(const framework::AppHandle& app, const framework::Window& window,
                                                        std::uint64_t generation);
// The thread body.
void run_motion_frame_pump(const framework::AppHandle& app, const framework::Window& window, std::uint64_t generation);
// One frame on the UI thread; true while the pump should keep stepping.
bool step_motion_frame(const framework::AppHandle& app, const framework::Window& window, std::uint64_t generation);

// Emits "island-error" with `text` to every window; a failed emit is ignored.
void emit_island_error(const framework::AppHandle& app, std::string_view text);

}  // namespace quillet::island
