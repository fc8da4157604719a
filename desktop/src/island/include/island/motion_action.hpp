// The main page's motion actions: ready, toggle, target, outside click, material, reduced
// motion, gesture start and cancel, close-control feedback. Each is applied on the UI thread
// to the motion record, presented, and hands the rest of an animation to the frame pump.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "island/motion_state.hpp"
#include "records/island.hpp"

namespace quillet::island {

inline constexpr std::string_view kMotionDisabledText = "Start with --poc-02";
inline constexpr std::string_view kAppearanceUnavailableText = "外观暂不可用";

// The UI-thread part of the command: the lifecycle looks first (an error, or the action
// consumed answering ok), then the action is applied.
tl::expected<void, std::string> run_motion_action(const framework::AppHandle& app, const framework::Window& window,
                                                  const MotionAction& action);
// Applies one action of any kind, presents, and starts the pump when frames are needed.
tl::expected<void, std::string> handle_motion_gesture(const framework::AppHandle& app, const framework::Window& window,
                                                      const MotionAction& action);
// Collapses only for the click of the current transition on an expanded, docked, shown
// island without a gesture.
void collapse_after_outside(MotionState& state, std::uint64_t transition);

// The link prompt's size switch (UI thread): true when applied or unchanged, false when the
// record is held elsewhere or poisoned; a side-docked collapsed island grows to the prompt's
// size or returns to its compact one.
tl::expected<bool, std::string> set_motion_link_prompt_active(const framework::AppHandle& app,
                                                              const framework::Window& window, bool active);

// requestedMaterial; "外观暂不可用" without a usable record.
tl::expected<json::MaterialKind, std::string> read_requested_material(const framework::AppHandle& app);

}  // namespace quillet::island
