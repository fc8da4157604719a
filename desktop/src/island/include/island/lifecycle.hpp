// The island's lifecycle on the UI thread: the record of the full-screen hide sessions, the
// derived status the pages read, the pump that reacts to desktop changes, the toggle and reveal,
// the filter it puts in front of every motion action, and the keeping of the main page's web view
// (save round, suspension, wake). Everything it touches outside the record goes through
// LifecyclePorts, which the shell binds to the main window and tests bind to a script.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "island/island.hpp"
#include "island/motion_state.hpp"
#include "records/island.hpp"

namespace quillet::island {

inline constexpr std::string_view kLifecycleStateEvent = "lifecycle-state";
inline constexpr std::string_view kLifecycleFocusEvent = "lifecycle-focus";
inline constexpr std::string_view kIslandErrorEvent = "island-error";
inline constexpr std::string_view kLifecycleHotkeyLabel = "Ctrl+Alt+F9";
inline constexpr std::string_view kStatusWithoutLifecycleText = "Start with --poc-05 and wait for ready";
inline constexpr std::string_view kDragWithoutLifecycleText = "Lifecycle not initialized";
inline constexpr std::string_view kRevealWithoutLifecycleText = "窗口尚未就绪";
inline constexpr std::string_view kMainWindowOnlyText = "Only the main window may mutate the sample";

// How long a requested suspension may stay unanswered before it counts as failed, so that a
// lost answer cannot keep the page from ever being suspended again.
inline constexpr base::Clock::Duration kSuspendAnswerLimit = std::chrono::seconds(10);

namespace retention {
inline constexpr std::string_view active = "active";
inline constexpr std::string_view waiting_save = "waiting-save";
inline constexpr std::string_view suspending = "suspending";
inline constexpr std::string_view suspended = "suspended";
inline constexpr std::string_view unavailable = "unavailable";
}  // namespace retention

using WindowId = std::uint64_t;

// Another program's window that passed the full-screen rule.
struct FullscreenMatch {
  WindowId window = 0;
  std::uint32_t process = 0;
  std::uint32_t thread = 0;
  bool operator==(const FullscreenMatch&) const = default;
};

struct ForegroundWindow {
  WindowId window = 0;  // 0: none
  bool own_process = false;
};

using LifecycleResult = tl::expected<void, std::string>;

// What a start registered; dropping the record releases it in this order (an empty one is
// skipped; every release is called, failures are not reported).
struct LifecycleHandles {
  std::function<void()> clear_material_wake;
  std::function<void()> unhook_mouse;
  std::vector<std::function<void()>> unhook_win_events;  // in the order they were installed
  std::function<void()> unregister_power;
  std::function<void()> unregister_hotkey;
  std::function<void()> kill_check_timer;
  std::function<void()> destroy_window;
};

struct LifecyclePorts {
  base::Clock* clock = &base::system_clock();
  bool product_shell = false;  // the notes-database shell (save acknowledgements apply)
  std::function<ForegroundWindow()> foreground;
  // The full-screen rule for one window against the island's monitor; none when it fails.
  std::function<std::optional<FullscreenMatch>(WindowId)> detect_fullscreen;
  std::function<bool()> main_visible;
  std::function<LifecycleResult(bool hide)> set_island_hidden;
  std::function<LifecycleResult()> hide_search_window;
  std::function<void()> present_pending_link_prompt;
  std::function<tl::expected<MotionState, std::string>()> clone_motion_state;
  // Puts the island back to `saved` (unless reconfigured meanwhile) on the current monitors.
  std::function<LifecycleResult(const MotionState& saved)> restore_motion;
  std::function<LifecycleResult(const MotionAction&)> handle_motion_gesture;
  std::function<bool()> island_expanded;
  std::function<std::uint64_t()> expanded_token;  // 0: outside clicks not watched
  std::function<LifecycleResult()> resume_webview;
  // Fire-and-forget; the outcome arrives later through note_suspend_result(token, ...).
  std::function<void(std::uint64_t token)> request_suspend;
  std::function<LifecycleResult()> focus_webview;  // focuses and emits "lifecycle-focus"
  std::function<LifecycleResult(const LifecycleStatus&)> emit_state;
  std::function<void(const std::string&)> emit_error;
  LifecycleHandles handles;
};

// Creates the record with the ports bound to the main window; an older record is dropped first.
void install_lifecycle(LifecyclePorts ports);
// Drops the record, releasing its handles; the window procedure's steps then find none. The
// hidden flag and the pending cells stay; nothing is emitted and the page is not resumed.
void shutdown_lifecycle();
bool has_lifecycle();

// The lifecycle's look at a motion action: true when it consumed it (answered null, not applied).
tl::expected<bool, std::string> refresh_lifecycle_state(const MotionAction& action);

// The window procedure's inputs.
void run_lifecycle_pump();
void note_suspend_result(std::uint64_t token, bool suspended);
void request_lifecycle_toggle();
// A destroyed window; it matters only when it is the session's full-screen window.
void note_window_destroyed(WindowId window);
// The other program's window that keeps the island hidden now; 0 for none.
WindowId lifecycle_fullscreen_window();

// The commands' bodies and the operations other parts call.
tl::expected<LifecycleStatus, std::string> read_lifecycle_status();
void acknowledge_lifecycle_save(std::uint64_t token);
LifecycleResult mark_lifecycle_idle();
LifecycleResult set_lifecycle_drag(bool active);
LifecycleResult reveal_island(bool force);
// Resumes a suspended main page before something is emitted to it; nothing without a record.
LifecycleResult wake_island_webview();

}  // namespace quillet::island
