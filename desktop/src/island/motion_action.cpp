// Applying the page's motion actions to the record.
#include "island/motion_action.hpp"

#include <type_traits>
#include <variant>

#include "island/frame_pump.hpp"
#include "island/gestures.hpp"
#include "island/motion_host.hpp"
#include "island/motion_init.hpp"
#include "island/targets.hpp"
#include "island/visibility.hpp"
#include "base/try.hpp"

namespace quillet::island {
namespace {

// Takes one page action at a time, changes the locked motion record accordingly, presents the
// result and starts the frame pump where needed. run_motion_action first offers the action to the
// host's lifecycle hook, and what the hook does not consume goes on to handle_motion_gesture. The
// link prompt setter follows the same path of change, present and pump, but gives up when the
// record is held elsewhere. Presentation and pump start happen with the lock still held.
bool moves_island(const MotionAction& action) {
  return std::holds_alternative<motion_action::Toggle>(action) ||
         std::holds_alternative<motion_action::Target>(action) || std::holds_alternative<motion_action::Outside>(action);
}

// Starting or cancelling a gesture counts here too, although neither is a move. Ready, material,
// reduced motion and close feedback leave a pending prompt alone.
bool takes_link_prompt_first(const MotionAction& action) {
  return moves_island(action) || std::holds_alternative<motion_action::Gesture>(action) ||
         std::holds_alternative<motion_action::CancelGesture>(action);
}

// The liquid renderer is driven by the running pump; a present here would only add a frame.
bool pump_presents_next(const MotionState& state) {
  // All four conditions matter: with reduced motion on or animations off, the caller has to
  // present the change itself.
  return state.pump_running && state.effective_material == json::MaterialKind::liquid && !state.reduced_motion &&
         state.animations;
}

// The last branch toggles for whatever is not Target or Outside, so callers must check
// moves_island first. Outside leaves gesture and snap edge alone because collapse_after_outside
// refuses to act during a gesture.
void move_island(MotionState& state, const MotionAction& action) {
  if (const auto* target = std::get_if<motion_action::Target>(&action)) {
    state.gesture.reset();
    state.snap_edge.reset();
    transition_motion(state, target->expanded, target->edge);
  } else if (const auto* outside = std::get_if<motion_action::Outside>(&action)) {
    collapse_after_outside(state, outside->transition);
  } else {
    state.gesture.reset();
    state.snap_edge.reset();
    transition_motion(state, !state.expanded, std::nullopt);
  }
}

}  // namespace

void collapse_after_outside(MotionState& state, std::uint64_t transition) {
  // The id ties the click to the transition it was reported for. A click reported for transition 4
  // is ignored once the record is at 5, so a late message cannot collapse a newly expanded island.
  if (transition != state.transition_id || !state.expanded || state.floating || state.hidden || state.gesture) return;
  transition_motion(state, false, std::nullopt);
}

tl::expected<void, std::string> run_motion_action(const framework::AppHandle& app, const framework::Window& window,
                                                  const MotionAction& action) {
  const auto host = motion_host(app);
  // The hook is optional. Its error ends the action, ActionConsumed ends it as a success, and any
  // other verdict lets it continue.
  if (host->start_lifecycle) {
    auto verdict = host->start_lifecycle(app, window, action);
    if (!verdict) return tl::unexpected(std::move(verdict.error()));
    if (std::holds_alternative<ActionConsumed>(*verdict)) return {};
  }
  return handle_motion_gesture(app, window, action);
}

tl::expected<void, std::string> handle_motion_gesture(const framework::AppHandle& app, const framework::Window& window,
                                                      const MotionAction& action) {
  const auto host = motion_host(app);
  // Runs before the lock is taken, because set_motion_link_prompt_active gives up on a held record
  // and a callback leading there would achieve nothing.
  if (takes_link_prompt_first(action) && host->present_pending_link_prompt) host->present_pending_link_prompt();
  const auto motion = app.try_state<motion::Motion>();
  if (!motion) return base::fail(kMotionUnavailableText);
  auto guard = motion->lock();
  if (!guard) return tl::unexpected(guard.error());
  // The lock can succeed on an empty record, for example after clear(), so the content is checked
  // separately.
  if (!**guard) return base::fail(kMotionNotInitializedText);
  MotionState& state = ***guard;

  if (moves_island(action) && pump_presents_next(state)) {
    move_island(state, action);
    return {};
  }
  if (moves_island(action)) {
    move_island(state, action);
  } else if (std::holds_alternative<motion_action::Ready>(action)) {
    if (!state.hidden) {
      if (auto shown = show_island_window(window); !shown) return shown;
    }
  } else if (const auto* material = std::get_if<motion_action::Material>(&action)) {
    reset_material_after_appearance(app, *host);
    state.requested_material = material->material;
    // Derived from the requested material, so it has to follow the assignment above.
    state.effective_theme = effective_theme(state.requested_material, state.theme_setting, system_uses_light_theme(*host));
  } else if (const auto* reduced = std::get_if<motion_action::ReducedMotion>(&action)) {
    state.reduced_motion = reduced->enabled;
  } else if (const auto* gesture = std::get_if<motion_action::Gesture>(&action)) {
    if (auto started = start_motion_gesture(state, gesture->kind, *host->pointer); !started) return started;
    // Starting can succeed without recording a gesture, when the button was released before the
    // message arrived. Nothing changed then, so nothing is presented.
    if (!state.gesture) return {};
  } else if (std::holds_alternative<motion_action::CancelGesture>(action)) {
    cancel_motion_gesture(state);
  } else if (const auto* feedback = std::get_if<motion_action::CloseFeedback>(&action)) {
    apply_close_feedback(state, feedback->hovered, feedback->pressed, feedback->focused);
  }

  const bool announce = !std::holds_alternative<motion_action::CloseFeedback>(action);
  // A failed presentation returns before the pump starts, but the change already made to the
  // record stays.
  if (auto presented = present_motion(app, window, state, announce); !presented) return presented;
  start_motion_pump_if_needed(app, window, state);
  return {};
}

// False means the record was absent or busy and nothing changed. True means the flag now has the
// wanted value. An error means an empty record or a failed presentation, and in the second case
// the flag is already set.
tl::expected<bool, std::string> set_motion_link_prompt_active(const framework::AppHandle& app,
                                                              const framework::Window& window, bool active) {
  const auto motion = app.try_state<motion::Motion>();
  if (!motion) return false;
  auto guard = motion->try_lock();
  if (!guard) return false;
  if (!**guard) return base::fail(kMotionNotInitializedText);
  MotionState& state = ***guard;
  if (state.link_prompt == active) return true;
  // Set before the transition, which picks its width and height targets by this flag.
  state.link_prompt = active;
  transition_motion(state, state.expanded, std::nullopt);
  if (auto presented = present_motion(app, window, state, true); !presented) {
    return tl::unexpected(std::move(presented.error()));
  }
  start_motion_pump_if_needed(app, window, state);
  return true;
}

tl::expected<json::MaterialKind, std::string> read_requested_material(const framework::AppHandle& app) {
  const auto motion = app.try_state<motion::Motion>();
  if (!motion) return base::fail(kAppearanceUnavailableText);
  const auto guard = motion->lock();
  // A failed lock and an empty record give the same text, so callers cannot tell them apart.
  if (!guard || !**guard) return base::fail(kAppearanceUnavailableText);
  return (**guard)->requested_material;
}

}  // namespace quillet::island
