// Hide and show, appearance, environment refresh and the resting copy of the motion record.
#include "island/visibility.hpp"

#include <cmath>

#include "island/frame_pump.hpp"
#include "island/gestures.hpp"
#include "island/island.hpp"
#include "island/layout.hpp"
#include "island/monitors.hpp"
#include "island/motion_init.hpp"
#include "island/presentation.hpp"
#include "island/targets.hpp"
#include "json/value.hpp"
#include "base/try.hpp"

namespace quillet::island {
namespace {

// Changes the shared motion record from outside the gestures: hiding and showing, a new
// appearance, a changed desktop, and the saving and restoring of a resting copy. Almost every path
// goes through with_motion, which holds the record's lock while its callback edits the state and
// presents it. The usual order is to edit the record, snap or retarget its channels, present, and
// start the pump only after presenting has succeeded. Window position and monitor list are read
// before the lock is taken. Failures come back as texts, or are emitted as island errors where the
// caller gets no result.
constexpr double kMinOpacity = 0.82;
constexpr double kMaxOpacity = 1.0;

json::MaterialKind material_of(std::string_view name) {
  if (name == "liquid") return json::MaterialKind::liquid;
  if (name == "glass") return json::MaterialKind::glass;
  // An unknown name falls back to black instead of failing.
  return json::MaterialKind::black;
}

// The locked record, or the motion texts.
template <class F>
auto with_motion(const framework::AppHandle& app, F&& fn) -> tl::expected<void, std::string> {
  // There are three separate ways to fail: no Motion is registered, its lock cannot be taken, or
  // it holds no record yet. The callback runs with the lock held, so it must not call anything
  // that goes through with_motion again.
  const auto motion = app.try_state<motion::Motion>();
  if (!motion) return base::fail(kMotionUnavailableText);
  auto guard = motion->lock();
  if (!guard) return tl::unexpected(guard.error());
  if (!**guard) return base::fail(kMotionNotInitializedText);
  return fn(***guard);
}

}  // namespace

std::uint32_t read_personalize_dword(const MotionHost& host, std::string_view name, std::uint32_t fallback) {
  // A failed read gives the fallback, so a missing value looks the same as one that equals it.
  return host.registry->read_dword(platform::kPersonalizeKey, name).value_or(fallback);
}

bool system_uses_light_theme(const MotionHost& host) {
  // The fallback 0 means dark when the value cannot be read.
  return read_personalize_dword(host, "AppsUseLightTheme", 0) != 0;
}

// The island's own native window goes and comes with the web view's: where that native window
// is what the screen shows, hiding the web view alone would leave the island in sight.
void show_native_island(const framework::Window& window, bool show) {
  // A window without a native handle is passed over silently.
  if (const auto native = native_window_handle(window)) platform::system_windows().show_window(*native, show);
}

tl::expected<void, std::string> show_island_window(const framework::Window& window) {
  if (auto shown = window.show(); !shown) return shown;
  show_native_island(window, true);
  // A successful show() is not taken as proof. An unreadable visibility counts as a failure here,
  // whereas hiding fails only when the window is known to be still visible.
  const auto visible = window.is_visible();
  if (!visible || !*visible) return base::fail(kCannotShowText);
  return {};
}

tl::expected<void, std::string> set_island_hidden(const framework::AppHandle& app, const framework::Window& window,
                                                  bool hide) {
  const auto host = motion_host(app);
  // The hook runs before with_motion, outside the lock, and while the island is not yet marked
  // hidden.
  if (hide && host->present_pending_link_prompt) host->present_pending_link_prompt();
  return with_motion(app, [&](MotionState& state) -> tl::expected<void, std::string> {
    // Clearing the flag and moving the generation on makes a pump that is still running stop at
    // its next step.
    state.pump_running = false;
    state.generation += 1;
    cancel_motion_gesture(state);
    // The flag is set before the hover context is updated, because that call is handed this state.
    state.hidden = hide;
    state.control_feedback = ControlFeedback{};
    if (hide) {
      // No docked edge while hidden, and the monitor the full-screen rule looks at.
      update_island_hover_context(app, state);
      if (auto hidden = window.hide(); !hidden) return hidden;
      show_native_island(window, false);
      release_motion_shadow();
      hide_window_backdrop(app, BackdropSlot::main);
      const auto visible = window.is_visible();
      if (visible && *visible) return base::fail(kCannotHideText);
      return {};
    }
    // Hiding leaves the channels mid-flight. Here they jump to their targets and are presented
    // before the window is shown, so it appears already at rest.
    snap_channels(state);
    if (auto presented = present_motion(app, window, state, true); !presented) return presented;
    return show_island_window(window);
  });
}

tl::expected<void, std::string> apply_appearance_to_motion(const framework::AppHandle& app,
                                                           const framework::Window& window,
                                                           const Appearance& appearance, bool force) {
  const auto material = material_of(appearance.material);
  // NaN compares false against both bounds and would slip through without the isfinite test.
  if (!std::isfinite(appearance.opacity) || appearance.opacity < kMinOpacity || appearance.opacity > kMaxOpacity) {
    return base::fail(kOpacityRangeText);
  }
  const auto host = motion_host(app);
  return with_motion(app, [&](MotionState& state) -> tl::expected<void, std::string> {
    // The theme is worked out before the comparison below, so a changed desktop theme counts as a
    // change even when the setting itself is the same.
    const auto theme = effective_theme(material, appearance.theme, system_uses_light_theme(*host));
    const bool sizes_same = state.compact_width == appearance.compact_width &&
                            state.compact_height == appearance.compact_height &&
                            state.side_length == appearance.side_length;
    // An unchanged appearance ends here with nothing reset or presented, unless the caller forces
    // it.
    if (!force && state.theme_setting == appearance.theme && state.effective_theme == theme &&
        state.requested_material == material && state.opacity == appearance.opacity && sizes_same &&
        state.animations == appearance.animations && state.animation_speed == appearance.animation_speed) {
      return {};
    }
    // The copy is taken before the first edit, so the rollback restores channels and transition id
    // as well as the settings.
    const MotionState saved = state;
    const bool reset_session = force || material != state.requested_material;
    if (reset_session) reset_material_after_appearance(app, *host);
    state.effective_theme = theme;
    state.theme_setting = appearance.theme;
    state.opacity = appearance.opacity;
    state.requested_material = material;
    state.compact_width = appearance.compact_width;
    state.compact_height = appearance.compact_height;
    state.side_length = appearance.side_length;
    state.animation_speed = appearance.animation_speed;
    state.animations = appearance.animations;
    // Only a collapsed island at rest from gestures shows the compact size, so only then are
    // targets moved. An expanded one just records the new size and uses it when it next collapses.
    if (!sizes_same && !state.expanded && !state.gesture) transition_motion(state, false, std::nullopt);
    // Without animation, or while hidden, nothing should be left for the pump to move.
    if (!state.animations || state.hidden) snap_channels(state);
    auto presented = present_motion(app, window, state, true);
    if (!presented) {
      // The material session was reset for the new material, so it is reset again for the old one.
      // The result of presenting the old state is dropped, and the caller gets the first error.
      state = saved;
      if (reset_session) reset_material_after_appearance(app, *host);
      (void)present_motion(app, window, state, true);
      return presented;
    }
    start_motion_pump_if_needed(app, window, state);
    return {};
  });
}

tl::expected<void, std::string> refresh_motion_environment(const framework::AppHandle& app,
                                                           const framework::Window& window) {
  const auto host = motion_host(app);
  const auto origin = window.outer_position();
  // An unreadable position or monitor list returns before the record is touched.
  if (!origin) return tl::unexpected(origin.error());
  auto listed = list_window_monitors(*host->monitors, {origin->x, origin->y});
  if (!listed) return tl::unexpected(std::move(listed.error()));
  return with_motion(app, [&](MotionState& state) -> tl::expected<void, std::string> {
    const bool light = system_uses_light_theme(*host);
    state.effective_theme = effective_theme(state.requested_material, state.theme_setting, light);
    (void)app.emit(kSystemThemeEvent, json::Value(light ? "light" : "dark"));
    // The layout must be renewed before presenting, since the targets depend on the monitor
    // rectangles.
    relayout_motion(state, std::move(listed->entries), listed->current);
    state.presentation.valid = false;
    if (auto presented = present_motion(app, window, state, true); !presented) return presented;
    start_motion_pump_if_needed(app, window, state);
    return {};
  });
}

void refresh_and_present_motion(const framework::AppHandle& app, const framework::Window& window, bool refresh,
                                bool apply) {
  // A refresh presents by itself, so apply is not looked at when both are set.
  if (refresh) {
    if (auto refreshed = refresh_motion_environment(app, window); !refreshed) emit_island_error(app, refreshed.error());
    return;
  }
  // Without `apply`, only a liquid surface that just showed or a backdrop that just failed
  // changes what the island reports.
  if (!apply) {
    const auto hooks = material_hooks(app);
    // A missing hook or the answer 3 ends the call; any other answer goes on to present.
    if (!hooks.refresh_backdrop || hooks.refresh_backdrop(0) == 3) return;
  }
  const auto motion = app.try_state<motion::Motion>();
  if (!motion) return;
  // A broken lock has nothing left to present; the next action reports it.
  auto guard = motion->lock();
  if (!guard || !**guard) return;
  if (auto presented = present_motion(app, window, ***guard, true); !presented) {
    emit_island_error(app, presented.error());
  }
}

void post_motion_refresh(const framework::AppHandle& app) {
  (void)app.run_on_main_thread([app] {
    // The window is looked up when the task runs, not when it is posted, because it may be gone by
    // then.
    const auto main = app.get_window("main");
    if (!main) return;
    if (auto refreshed = refresh_motion_environment(app, *main); !refreshed) emit_island_error(app, refreshed.error());
  });
}

tl::expected<MotionState, std::string> clone_motion_state(const framework::AppHandle& app) {
  std::optional<MotionState> copy;
  auto locked = with_motion(app, [&](MotionState& state) -> tl::expected<void, std::string> {
    // Only the copy is made under the lock. The gesture is cancelled and the channels snapped on
    // the copy, so the live island keeps moving.
    copy = state;
    return {};
  });
  if (!locked) return tl::unexpected(std::move(locked.error()));
  cancel_motion_gesture(*copy);
  snap_channels(*copy);
  return std::move(*copy);
}

MotionState restored_motion_state(const MotionState& current, const MotionState& saved,
                                  std::vector<MonitorEntry> monitors, std::size_t current_monitor) {
  // A reconfigured island keeps its new configuration instead of the saved one.
  MotionState copy = saved.revision == current.revision ? saved : current;
  // This must be compared before the sizes are overwritten below, or it would always be false. It
  // is also false when the copy came from current.
  const bool size_changed = copy.compact_width != current.compact_width ||
                            copy.compact_height != current.compact_height || copy.side_length != current.side_length;
  // Appearance, visibility and counters come from the live record; what survives from the saved
  // one is mainly placement and whether it was expanded.
  copy.opacity = current.opacity;
  copy.compact_width = current.compact_width;
  copy.compact_height = current.compact_height;
  copy.side_length = current.side_length;
  copy.animation_speed = current.animation_speed;
  copy.hidden = current.hidden;
  copy.reduced_motion = current.reduced_motion;
  copy.animations = current.animations;
  copy.requested_material = current.requested_material;
  copy.effective_material = current.effective_material;
  copy.theme_setting = current.theme_setting;
  copy.effective_theme = current.effective_theme;
  copy.frame_count = current.frame_count;
  // The counters continue from the live record, because going back to saved values could make an
  // old generation or transition id match again.
  copy.generation = current.generation + 1;
  copy.transition_id = current.transition_id + 1;
  copy.pump_running = false;
  copy.presentation.valid = false;
  relayout_motion(copy, std::move(monitors), current_monitor);
  // A saved collapsed bar still has targets for its old size. They are recomputed after the
  // relayout, so they use the present monitors.
  if (size_changed && !copy.expanded) transition_motion(copy, false, std::nullopt);
  return copy;
}

tl::expected<void, std::string> restore_motion_state(const framework::AppHandle& app,
                                                     const framework::Window& window, const MotionState& saved) {
  const auto host = motion_host(app);
  const auto origin = window.outer_position();
  if (!origin) return tl::unexpected(origin.error());
  auto listed = list_window_monitors(*host->monitors, {origin->x, origin->y});
  if (!listed) return tl::unexpected(std::move(listed.error()));
  return with_motion(app, [&](MotionState& state) -> tl::expected<void, std::string> {
    // The record is only replaced here. Nothing is presented and no pump is started; that is left
    // to the caller.
    state = restored_motion_state(state, saved, std::move(listed->entries), listed->current);
    return {};
  });
}

}  // namespace quillet::island
