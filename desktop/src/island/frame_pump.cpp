// The frame pump's start rule, its thread and the UI-thread step of one frame.
#include "island/frame_pump.hpp"

#include <chrono>
#include <future>
#include <memory>

#include "island/gestures.hpp"
#include "island/motion_host.hpp"
#include "island/spring.hpp"
#include "json/value.hpp"

namespace quillet::island {
namespace {

// Drives the island's animation from a background thread that waits for vsync, posts
// step_motion_frame to the UI thread and blocks for its answer. The step advances the gesture and
// the springs, presents the result and says whether another frame is needed. The pump thread never
// touches MotionState itself: it carries a generation number, and a step that finds another
// generation or a cleared pump_running ends the pump.
constexpr base::Clock::Duration kFlushFailurePause{16};

bool control_feedback_pending(const ControlFeedback& feedback) { return feedback.current != feedback.to; }

}  // namespace

// Decides both whether a pump starts and whether it goes on, so the two cannot disagree.
bool motion_needs_frames(const MotionState& state) {
  return is_motion_animating(state) || control_feedback_pending(state.control_feedback);
}

void emit_island_error(const framework::AppHandle& app, std::string_view text) {
  (void)app.emit("island-error", json::Value(text));
}

void start_motion_pump_if_needed(const framework::AppHandle& app, const framework::Window& window, MotionState& state) {
  if (state.hidden || state.pump_running || !motion_needs_frames(state)) return;
  // Restarts the clock so that the idle time before this call does not enter the first dt.
  state.last_frame_time = motion_host(app)->clock->steady_now();
  // Set before the spawn because a step that finds it false ends the pump.
  state.pump_running = true;
  auto spawned = spawn_motion_frame_pump(app, window, state.generation);
  if (spawned) return;
  // Without a pump nothing would ever step the springs again.
  state.pump_running = false;
  snap_channels(state);
  state.control_feedback.current = state.control_feedback.to;
  (void)present_motion(app, window, state, true);
  emit_island_error(app, spawned.error());
}

tl::expected<void, std::string> spawn_motion_frame_pump(const framework::AppHandle& app, const framework::Window& window,
                                                        std::uint64_t generation) {
  const auto host = motion_host(app);
  auto body = [app, window, generation] { run_motion_frame_pump(app, window, generation); };
  return host->start_thread ? host->start_thread(std::move(body)) : start_detached_thread(std::move(body));
}

void run_motion_frame_pump(const framework::AppHandle& app, const framework::Window& window, std::uint64_t generation) {
  const auto host = motion_host(app);
  for (;;) {
    if (!host->vsync->wait()) host->vsync->sleep(kFlushFailurePause);
    auto answer = std::make_shared<std::promise<bool>>();
    auto keep = answer->get_future();
    const auto posted = app.run_on_main_thread([app, window, generation, answer] {
      answer->set_value(step_motion_frame(app, window, generation));
    });
    if (!posted) return;
    // A closure dropped unrun breaks the promise: the UI thread is gone.
    answer.reset();
    // Waiting here keeps at most one step queued per pump. The reset above leaves the closure as
    // the promise's only owner; a reference kept here would make this wait endless if the closure
    // were dropped.
    try {
      if (!keep.get()) return;
    } catch (const std::future_error&) {
      return;
    }
  }
}

bool step_motion_frame(const framework::AppHandle& app, const framework::Window& window, std::uint64_t generation) {
  const auto motion = app.try_state<motion::Motion>();
  if (!motion) return false;
  auto guard = motion->lock();
  if (!guard || !**guard) return false;
  MotionState& state = ***guard;
  if (state.generation != generation || !state.pump_running) return false;
  const auto host = motion_host(app);
  const auto now = host->clock->steady_now();
  const double dt = std::chrono::duration<double>(now - state.last_frame_time).count();
  state.last_frame_time = now;
  // Read before the springs move, so the frame on which they settle is still presented with true.
  const bool was_animating = is_motion_animating(state);
  track_pointer_gesture(state, *host->pointer);
  integrate_motion_springs(state, dt);
  auto presented = present_motion(app, window, state, was_animating);
  if (!presented) {
    state.pump_running = false;
    emit_island_error(app, presented.error());
    return false;
  }
  const bool keep = motion_needs_frames(state);
  // Cleared under the motion lock when no work is left, so the next start call can launch a new
  // pump.
  state.pump_running = keep;
  return keep;
}

}  // namespace quillet::island
