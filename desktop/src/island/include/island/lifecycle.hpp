// The island's lifecycle on the UI thread: the record of the full-screen hide sessions, the
// derived status the pages read, the pump that reacts to desktop changes, the toggle and reveal,
// the filter it puts in front of every motion action, and the keeping of the main page's web view
// (save round, suspension, wake). Everything it touches outside the record goes through
// LifecyclePorts, which the shell binds to the main window and tests bind to a script.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "framework/app.hpp"
#include "island/island.hpp"
#include "island/motion_state.hpp"
#include "platform/desktop.hpp"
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

// The clipboard window that the mouse hook watches for presses outside it (session 0: none).
struct ClipboardClickRecord {
  platform::DesktopWindowId window = 0;  // 0: not known, every press counts as outside
  std::uint64_t session = 0;
};

// Managed state: the lifecycle's record and the cells the window procedure's steps read, with
// what the lifecycle window keeps beside them. The record and its cells belong to the UI thread;
// the hidden flag, the queued check, the search window's hider and the clipboard record may be
// read from any thread.
class Lifecycle {
 public:
  struct Cells;  // lifecycle.cpp

  Lifecycle();
  ~Lifecycle();
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  Cells& cells() { return *cells_; }
  bool hidden() const { return hidden_.load(); }
  void set_hidden(bool hidden) { hidden_.store(hidden); }

  // A check of the lifecycle window already queued: a burst of window events posts one.
  std::atomic<bool> check_posted{false};

  void set_search_window_hider(std::function<LifecycleResult()> hide);
  std::function<LifecycleResult()> search_window_hider() const;
  void set_clipboard_click_record(ClipboardClickRecord record);
  ClipboardClickRecord clipboard_click_record() const;

 private:
  std::unique_ptr<Cells> cells_;
  std::atomic<bool> hidden_{false};
  mutable std::mutex mutex_;  // guards the two below
  std::function<LifecycleResult()> hide_search_;
  ClipboardClickRecord clipboard_click_;
};

// The application's lifecycle state, registered on first use.
std::shared_ptr<Lifecycle> lifecycle_of(const framework::AppHandle& app);

// The wake for seams kept in other managed state, which must not hold the application: nothing
// happens once the lifecycle is gone.
std::function<LifecycleResult()> lifecycle_waker(std::weak_ptr<Lifecycle> lifecycle);

// Creates the record with the ports bound to the main window; an older record is dropped first.
void install_lifecycle(Lifecycle& lifecycle, LifecyclePorts ports);
// Drops the record, releasing its handles; the window procedure's steps then find none. The
// hidden flag and the pending cells stay; nothing is emitted and the page is not resumed.
void shutdown_lifecycle(Lifecycle& lifecycle);
bool has_lifecycle(Lifecycle& lifecycle);
bool has_lifecycle(const framework::AppHandle& app);

// The lifecycle's look at a motion action: true when it consumed it (answered null, not applied).
tl::expected<bool, std::string> refresh_lifecycle_state(Lifecycle& lifecycle, const MotionAction& action);

// The window procedure's inputs.
void run_lifecycle_pump(Lifecycle& lifecycle);
void note_suspend_result(Lifecycle& lifecycle, std::uint64_t token, bool suspended);
void request_lifecycle_toggle(Lifecycle& lifecycle);
// A destroyed window; it matters only when it is the session's full-screen window.
void note_window_destroyed(Lifecycle& lifecycle, WindowId window);
// The other program's window that keeps the island hidden now; 0 for none.
WindowId lifecycle_fullscreen_window(Lifecycle& lifecycle);

// The commands' bodies and the operations other parts call.
tl::expected<LifecycleStatus, std::string> read_lifecycle_status(Lifecycle& lifecycle);
void acknowledge_lifecycle_save(Lifecycle& lifecycle, std::uint64_t token);
LifecycleResult mark_lifecycle_idle(Lifecycle& lifecycle);
LifecycleResult set_lifecycle_drag(Lifecycle& lifecycle, bool active);
LifecycleResult reveal_island(Lifecycle& lifecycle, bool force);
// Resumes a suspended main page before something is emitted to it; nothing without a record.
LifecycleResult wake_island_webview(Lifecycle& lifecycle);

}  // namespace quillet::island
