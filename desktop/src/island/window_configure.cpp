// Applying, storing and undoing the settings window's placement changes.
#include "island/window_configure.hpp"

#include "island/monitors.hpp"
#include "island/motion_host.hpp"
#include "island/targets.hpp"
#include "island/window_change.hpp"
#include "storage/reads.hpp"
#include "storage/settings_row.hpp"
#include "storage/storage.hpp"
#include "base/try.hpp"

namespace quillet::island {

// Applies a placement change to the shared motion record, presents it, and can undo or store it.
// run_window_configure returns the record as it was together with the new transition id;
// rollback_window_configure takes both back and acts only if that id is still current. The record
// is reached through the motion lock, and each function that takes it handles a missing state, a
// failed lock and an empty record separately from success. window_configure_lock hands out one
// process-wide lock that the functions here do not take themselves.
base::FifoLock& window_configure_lock() {
  static base::FifoLock lock;
  return lock;
}

tl::expected<WindowConfigureOutcome, std::string> run_window_configure(const framework::AppHandle& app,
                                                                       const WindowChange& change) {
  const auto main = app.get_window("main");
  if (!main) return base::fail(kMainWindowUnavailableText);
  const auto motion = app.try_state<motion::Motion>();
  if (!motion) return base::fail(kWindowStateUnavailableText);
  const auto host = motion_host(app);
  auto guard = motion->lock();
  if (!guard) return base::fail(kWindowStateUnavailableText);
  if (!**guard) return base::fail(kMainWindowNotReadyText);
  MotionState& state = ***guard;
  // The copy has to be made before the change is applied. The id 0 is a placeholder until
  // presentation has succeeded.
  WindowConfigureOutcome outcome{state, 0};
  if (auto applied = apply_window_change(state, change); !applied) return tl::unexpected(std::move(applied.error()));
  if (host->present_pending_link_prompt) host->present_pending_link_prompt();
  // The lock is still held, so the whole record can be put back on failure. The old placement is
  // then presented again, and that result is dropped so that the caller gets the first error.
  if (auto presented = present_motion(app, *main, state, true); !presented) {
    state = outcome.snapshot;
    (void)present_motion(app, *main, state, true);
    return tl::unexpected(std::move(presented.error()));
  }
  outcome.transition_id = state.transition_id;
  return outcome;
}

void rollback_window_configure(const framework::AppHandle& app, const WindowConfigureOutcome& outcome) {
  const auto main = app.get_window("main");
  const auto motion = app.try_state<motion::Motion>();
  if (!main || !motion) return;
  auto guard = motion->lock();
  if (!guard || !**guard) return;
  MotionState& state = ***guard;
  // A different id means that another transition began after the change, and its placement wins
  // over the undo.
  if (state.transition_id != outcome.transition_id) return;
  // The lock was free since the change, so the snapshot is not assigned over the whole record as
  // run_window_configure does.
  restore_motion_placement(state, outcome.snapshot);
  (void)present_motion(app, *main, state, true);
}

tl::expected<void, std::string> save_window_memory(const framework::AppHandle& app, storage::Storage& storage) {
  // The storage is held first and the motion record inside it.
  return storage.run([&app](storage::OpenStore& store) -> tl::expected<void, std::string> {
    auto index = storage::load_page_index(store);
    if (!index) return tl::unexpected(std::move(index.error()));
    Settings settings = std::move(index->settings);
    // This takes the motion lock itself and lets go of it before the settings are written.
    auto memory = snapshot_motion_state(app);
    if (!memory) return base::fail(kWindowStateUnavailableText);
    settings.window = std::move(*memory);
    return storage::save_settings(store, settings);
  });
}

std::optional<WindowMemory> snapshot_motion_state(const framework::AppHandle& app) {
  const auto motion = app.try_state<motion::Motion>();
  if (!motion) return std::nullopt;
  const auto guard = motion->lock();
  // The lock can fail, and a successful lock can still hold no record; both give nullopt.
  if (!guard || !**guard) return std::nullopt;
  return build_window_memory(***guard);
}

WindowControls build_window_controls(const MotionState& state) {
  WindowControls controls;
  controls.memory = build_window_memory(state);
  controls.monitors = clone_monitor_names(state.monitors);
  controls.side_position = side_position_percent(state);
  const auto limits = expanded_limits(state.work_rect);
  controls.max_width = limits.max_width;
  controls.max_height = limits.max_height;
  return controls;
}

tl::expected<WindowControls, std::string> read_window_controls(const framework::AppHandle& app) {
  const auto motion = app.try_state<motion::Motion>();
  if (!motion) return base::fail(kWindowStateUnavailableText);
  const auto guard = motion->lock();
  if (!guard) return base::fail(kWindowStateUnavailableText);
  if (!**guard) return base::fail(kWindowNotReadyText);
  return build_window_controls(***guard);
}

}  // namespace quillet::island
