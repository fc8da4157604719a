// The lifecycle record and its UI-thread cells, the full-screen sessions, the toggle, reveal,
// motion-action filter, pump and the main page's save, suspend and wake rounds.
#include "island/lifecycle.hpp"
#include "base/try.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace quillet::island {
namespace {

// Hides the island while another program is full screen, shows it again afterwards or briefly on
// request, and steps the page through saving, suspending and waking. Operations that change the
// record borrow it from Cells, act on the desktop through LifecyclePorts, and announce most
// changes through emit_state. Notices that arrive during an operation wait in Cells until a later
// pump, which applies a suspension answer before a toggle or full-screen check. hide_token ties
// these steps together: acknowledgements and answers carry a token, and an outdated one cannot
// change the page's current retention. A record must be installed first.
enum class SuspendOutcome { none, failed, suspended };

struct LifecycleRecord {
  Lifecycle* owner = nullptr;
  LifecyclePorts ports;
  // Token of the suspension requested but not yet answered. While it is set,
  // acknowledge_lifecycle_save refuses to request another.
  std::optional<std::uint64_t> pending_suspend;
  base::Clock::SteadyTime pending_since{};
  std::string retention;
  // Moves on with each wake, show, hide or new save round. It never goes back within one record,
  // so an old token cannot match again.
  std::uint64_t hide_token = 0;
  // The motion state to restore when the session ends. Its presence is also the test for an active
  // session.
  std::optional<MotionState> fullscreen_session;
  std::uint64_t session = 0;
  FullscreenMatch fullscreen;
  // The motion state from before a drag opened the island. start_session prefers it to a fresh
  // clone, so the later restore also undoes the drag's opening.
  std::optional<MotionState> drag_saved_state;
  // Kept apart from the session number so that numbers are not reused after a session ends.
  std::uint64_t session_counter = 0;
  // Counts announcements, not changes: a wake or the step to suspending leaves it alone.
  std::uint64_t revision = 0;
  bool temporary = false;
};

}  // namespace

// UI-thread cells: read by the window procedure's steps without locking.
struct Lifecycle::Cells {
  std::optional<LifecycleRecord> record;
  bool in_use = false;  // an operation holds the record (a nested dispatch must not run the pump)
  // Holds the parity of the requests, so two that arrive before a pump can run cancel each other.
  bool toggle_requested = false;
  // Has meaning only while suspend_result is not none.
  std::uint64_t suspend_result_token = 0;
  SuspendOutcome suspend_result = SuspendOutcome::none;
  // A copy outside the record, so a destroy notice can be compared with it even while the record
  // is borrowed. Zero means no session window.
  WindowId fullscreen_window = 0;
  // Consumed by the next evaluate_fullscreen_hide, whatever that check then decides.
  bool fullscreen_window_destroyed = false;
};

namespace {

// Borrows the record for one operation.
class Borrow {
 public:
  // The borrow stays empty when there is no record or when an outer operation holds it. Callers
  // must test it before using the arrows, which would otherwise follow a null pointer.
  explicit Borrow(Lifecycle& lifecycle) : cells_(lifecycle.cells()) {
    if (cells_.record && !cells_.in_use) {
      cells_.in_use = true;
      record_ = &*cells_.record;
    }
  }
  ~Borrow() {
    // Only the borrow that took the record gives it back. An empty nested one must leave the flag
    // set for the operation outside it.
    if (record_ != nullptr) cells_.in_use = false;
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  LifecycleRecord* operator->() const { return record_; }
  LifecycleRecord& operator*() const { return *record_; }
  explicit operator bool() const { return record_ != nullptr; }

 private:
  Lifecycle::Cells& cells_;
  LifecycleRecord* record_ = nullptr;
};

LifecycleStatus build_status(const LifecycleRecord& r) {
  LifecycleStatus status;
  status.revision = r.revision;
  // The number stays in the record after a session ends, so it is reported only while one is
  // active.
  if (r.fullscreen_session) status.session = r.session;
  // Hidden wins over temporary; without either the phase is normal, session or not.
  status.phase = r.owner->hidden() ? "hidden" : r.temporary ? "temporary" : "normal";
  status.hotkey = std::string(kLifecycleHotkeyLabel);
  status.retention = r.retention;
  status.hide_token = r.hide_token;
  return status;
}

LifecycleResult emit_state(LifecycleRecord& r) {
  // Raised before the port is called, so a failed announcement still uses up its number.
  r.revision += 1;
  return r.ports.emit_state(build_status(r));
}

// Hides the island again while a session is active; the page is asked to save.
LifecycleResult send_back(LifecycleRecord& r) {
  if (auto hidden = r.ports.hide_search_window(); !hidden) return hidden;
  if (auto hidden = r.ports.set_island_hidden(true); !hidden) return hidden;
  // The flags change only after both windows are hidden. If a hide fails, temporary stays set and
  // the next toggle tries to send the island back again.
  r.owner->set_hidden(true);
  r.temporary = false;
  r.hide_token += 1;
  r.retention = std::string(retention::waiting_save);
  return emit_state(r);
}

// Starts a session, or moves a running one to another window when saved is given. The token rises
// by two: from 0 it is 1 while the page is resumed and active, then 2 for the save round. A token
// from before the start therefore matches neither step.
LifecycleResult start_session(LifecycleRecord& r, const FullscreenMatch& match, std::optional<MotionState> saved) {
  const std::uint64_t t0 = r.hide_token;
  r.hide_token = t0 + 1;
  r.retention = std::string(retention::active);
  if (auto resumed = r.ports.resume_webview(); !resumed) return resumed;
  if (!saved) {
    // Without a handed-over state, the one from before a drag comes first; the live state is
    // cloned only when there is none.
    if (r.drag_saved_state) {
      saved = std::move(r.drag_saved_state);
      r.drag_saved_state.reset();
    } else {
      auto cloned = r.ports.clone_motion_state();
      if (!cloned) return tl::unexpected(cloned.error());
      saved = std::move(*cloned);
    }
  }
  r.session_counter += 1;
  r.fullscreen_session = std::move(saved);
  r.session = r.session_counter;
  r.fullscreen = match;
  r.owner->cells().fullscreen_window = match.window;
  if (auto hidden = r.ports.hide_search_window(); !hidden) return hidden;
  if (auto hidden = r.ports.set_island_hidden(true); !hidden) return hidden;
  r.owner->set_hidden(true);
  r.temporary = false;
  r.hide_token = t0 + 2;
  r.retention = std::string(retention::waiting_save);
  return emit_state(r);
}

// Needs an active session, since it dereferences the saved state. Motion is restored before the
// window is shown, so the island appears already in its old shape. A retry after a failure raises
// the token again.
LifecycleResult end_session(LifecycleRecord& r) {
  r.ports.present_pending_link_prompt();
  r.hide_token += 1;
  r.retention = std::string(retention::active);
  if (auto resumed = r.ports.resume_webview(); !resumed) return resumed;
  if (auto restored = r.ports.restore_motion(*r.fullscreen_session); !restored) return restored;
  // A failed show keeps the session, so the next check tries again.
  if (auto shown = r.ports.set_island_hidden(false); !shown) return shown;
  r.fullscreen_session.reset();
  r.owner->cells().fullscreen_window = 0;
  r.owner->set_hidden(false);
  r.temporary = false;
  return emit_state(r);
}

// Compares the foreground with the session and picks one of four results: nothing to do, start,
// move to another match, or end. An unchanged match returns early, so repeated pumps announce
// nothing.
LifecycleResult evaluate_fullscreen_hide(LifecycleRecord& r) {
  const bool destroyed = std::exchange(r.owner->cells().fullscreen_window_destroyed, false);
  const bool in_session = r.fullscreen_session.has_value();
  std::optional<FullscreenMatch> candidate;
  const ForegroundWindow fg = r.ports.foreground();
  if (fg.window != 0 && fg.own_process) {
    // The user is in one of the program's own windows: only the session's window is re-checked.
    if (in_session && !destroyed) {
      // The whole match must be equal, not just the window id; a different match for the same id
      // leaves no candidate and ends the session.
      const auto again = r.ports.detect_fullscreen(r.fullscreen.window);
      if (again && *again == r.fullscreen) candidate = again;
    }
  } else {
    candidate = r.ports.detect_fullscreen(fg.window);
  }
  if (!in_session && !candidate) {
    if (destroyed) r.ports.present_pending_link_prompt();
    return {};
  }
  if (!in_session) {
    r.ports.present_pending_link_prompt();
    return start_session(r, *candidate, std::nullopt);
  }
  if (candidate) {
    // After a destroy notice even an equal match opens a new session.
    if (*candidate == r.fullscreen && !destroyed) return {};
    r.ports.present_pending_link_prompt();
    // The existing saved state is passed on, because a clone taken now would record the hidden or
    // temporary island instead of the one from before the first session.
    return start_session(r, *candidate, r.fullscreen_session);
  }
  return end_session(r);
}

LifecycleResult toggle_island_visibility(LifecycleRecord& r) {
  // The check comes first so that the toggle acts on the session as it is now, not as the last
  // pump left it.
  if (auto evaluated = evaluate_fullscreen_hide(r); !evaluated) return evaluated;
  if (r.fullscreen_session && r.temporary) return send_back(r);
  if (!r.fullscreen_session) {
    if (auto toggled = r.ports.handle_motion_gesture(motion_action::Toggle{}); !toggled) return toggled;
  } else {
    r.hide_token += 1;
    r.retention = std::string(retention::active);
    if (auto resumed = r.ports.resume_webview(); !resumed) return resumed;
    // The page is resumed and the island expanded before the window is shown. The phase becomes
    // temporary only once the show has succeeded.
    if (auto opened = r.ports.handle_motion_gesture(motion_action::Target{true, std::nullopt}); !opened) return opened;
    if (auto shown = r.ports.set_island_hidden(false); !shown) return shown;
    r.owner->set_hidden(false);
    r.temporary = true;
    if (auto emitted = emit_state(r); !emitted) return emitted;
  }
  // A plain toggle may just have collapsed the island, and then the focus stays where it is.
  if (r.ports.island_expanded()) return r.ports.focus_webview();
  return {};
}

// The answer of a suspension, or its time-out: applied to the record, then announced.
void apply_suspend_result(LifecycleRecord& r, std::uint64_t token, bool suspended) {
  // An empty optional equals no token, so an answer after the time-out skips this block and is
  // only announced.
  if (r.pending_suspend == token) {
    r.pending_suspend.reset();
    if (token == r.hide_token) {
      r.retention = std::string(suspended ? retention::suspended : retention::unavailable);
    } else if (auto resumed = r.ports.resume_webview(); !resumed) {
      // Shown or woken meanwhile: the page must run.
      r.ports.emit_error(resumed.error());
    } else if (r.owner->hidden() && r.retention == retention::waiting_save) {
      // Acknowledgements were refused while the old suspension was pending, so the waiting round
      // needs a new token. With an answer for 6 and a current token of 8, the page is resumed and
      // the round goes on as 9.
      r.hide_token += 1;
    }
  }
  (void)emit_state(r);
}

void release(const std::function<void()>& step) {
  // Handles that were never registered are empty, and calling an empty std::function throws.
  if (step) step();
}

// The record is taken out of its cell first, so nothing reached from a release finds it.
void stop_lifecycle(Lifecycle::Cells& cells) {
  if (!cells.record) return;
  // Moved out before the reset, which destroys the ports and the handles inside them.
  LifecycleHandles handles = std::move(cells.record->ports.handles);
  cells.record.reset();
  cells.in_use = false;
  cells.fullscreen_window = 0;
  release(handles.clear_material_wake);
  release(handles.unhook_mouse);
  for (const auto& unhook : handles.unhook_win_events) release(unhook);
  release(handles.unregister_power);
  release(handles.unregister_hotkey);
  release(handles.kill_check_timer);
  release(handles.destroy_window);
}

}  // namespace

Lifecycle::Lifecycle() : cells_(std::make_unique<Cells>()) {}
// Defined here because unique_ptr needs the complete Cells type to delete it.
Lifecycle::~Lifecycle() = default;

void Lifecycle::set_search_window_hider(std::function<LifecycleResult()> hide) {
  std::lock_guard lock(mutex_);
  hide_search_ = std::move(hide);
}

// Returns a copy, so the caller runs the hider after the lock is released and the hider may itself
// use these accessors.
std::function<LifecycleResult()> Lifecycle::search_window_hider() const {
  std::lock_guard lock(mutex_);
  return hide_search_;
}

void Lifecycle::set_clipboard_click_record(ClipboardClickRecord record) {
  std::lock_guard lock(mutex_);
  clipboard_click_ = record;
}

ClipboardClickRecord Lifecycle::clipboard_click_record() const {
  std::lock_guard lock(mutex_);
  return clipboard_click_;
}

std::shared_ptr<Lifecycle> lifecycle_of(const framework::AppHandle& app) {
  // Register-if-absent keeps the first instance, so racing first uses share one.
  if (auto found = app.try_state<Lifecycle>()) return found;
  (void)app.manage(std::make_shared<Lifecycle>());
  return app.state<Lifecycle>();
}

// Holds the lifecycle weakly, so a stored waker does not keep it alive. Once it is gone, the call
// does nothing and reports success.
std::function<LifecycleResult()> lifecycle_waker(std::weak_ptr<Lifecycle> lifecycle) {
  return [weak = std::move(lifecycle)]() -> LifecycleResult {
    const auto held = weak.lock();
    return held ? wake_island_webview(*held) : LifecycleResult{};
  };
}

void install_lifecycle(Lifecycle& lifecycle, LifecyclePorts ports) {
  // A new record starts from clean cells.
  auto& cells = lifecycle.cells();
  // A record already installed is stopped first, so its hooks, timer and window are released
  // before the new ports take over.
  stop_lifecycle(cells);
  cells = Lifecycle::Cells{};
  // The hidden flag lives outside Cells, so resetting the cells does not clear it.
  lifecycle.set_hidden(false);
  cells.record.emplace();
  cells.record->owner = &lifecycle;
  cells.record->ports = std::move(ports);
}

void shutdown_lifecycle(Lifecycle& lifecycle) { stop_lifecycle(lifecycle.cells()); }

bool has_lifecycle(Lifecycle& lifecycle) { return lifecycle.cells().record.has_value(); }
bool has_lifecycle(const framework::AppHandle& app) { return has_lifecycle(*lifecycle_of(app)); }

bool is_lifecycle_hidden(const framework::AppHandle& app) { return lifecycle_of(app)->hidden(); }

// Answers whether the action is used up here. False lets it go on to the motion code; that is also
// the answer without a record or during another operation.
tl::expected<bool, std::string> refresh_lifecycle_state(Lifecycle& lifecycle, const MotionAction& action) {
  Borrow r(lifecycle);
  if (!r) return false;
  if (std::holds_alternative<motion_action::Ready>(action)) {
    // Ready announces the state even when the check has just done so. A first Ready under a
    // full-screen window therefore ends at revision 2.
    if (auto evaluated = evaluate_fullscreen_hide(*r); !evaluated) return tl::unexpected(evaluated.error());
    if (auto emitted = emit_state(*r); !emitted) return tl::unexpected(emitted.error());
    return false;
  }
  // While hidden, every action but ReducedMotion is swallowed, so none can move an island nobody
  // sees.
  if (lifecycle.hidden()) return !std::holds_alternative<motion_action::ReducedMotion>(action);
  if (const auto* outside = std::get_if<motion_action::Outside>(&action)) {
    // An outside click counts only for the latest expansion: with expanded_token 5, transition 4
    // passes and 3 is consumed as stale. Adding one here avoids wrapping below zero when the token
    // is 0.
    if (outside->transition + 1 != r->ports.expanded_token()) return true;
  }
  const auto* target = std::get_if<motion_action::Target>(&action);
  const bool collapses = std::holds_alternative<motion_action::Toggle>(action) ||
                         std::holds_alternative<motion_action::Outside>(action) || (target && !target->expanded);
  if (r->temporary && collapses) {
    if (auto back = send_back(*r); !back) return tl::unexpected(back.error());
    return true;
  }
  return false;
}

void run_lifecycle_pump(Lifecycle& lifecycle) {
  Borrow r(lifecycle);
  // Returning before the cells are read keeps a waiting answer or toggle for the next pump.
  if (!r) return;
  auto& cells = lifecycle.cells();
  LifecycleRecord& rec = *r;
  const SuspendOutcome outcome = std::exchange(cells.suspend_result, SuspendOutcome::none);
  if (outcome != SuspendOutcome::none) {
    apply_suspend_result(rec, cells.suspend_result_token, outcome == SuspendOutcome::suspended);
  } else if (rec.pending_suspend && rec.ports.clock->steady_now() - rec.pending_since >= kSuspendAnswerLimit) {
    apply_suspend_result(rec, *rec.pending_suspend, false);
  }
  const bool toggle = std::exchange(cells.toggle_requested, false);
  const auto done = toggle ? toggle_island_visibility(rec) : evaluate_fullscreen_hide(rec);
  // The pump returns nothing to its callers, so failures go out through the error port.
  if (!done) rec.ports.emit_error(done.error());
}

void note_suspend_result(Lifecycle& lifecycle, std::uint64_t token, bool suspended) {
  auto& cells = lifecycle.cells();
  cells.suspend_result_token = token;
  cells.suspend_result = suspended ? SuspendOutcome::suspended : SuspendOutcome::failed;
  // If an operation holds the record, this pump returns at once and the answer stays in the cells.
  run_lifecycle_pump(lifecycle);
}

void request_lifecycle_toggle(Lifecycle& lifecycle) {
  auto& cells = lifecycle.cells();
  cells.toggle_requested = !cells.toggle_requested;
  run_lifecycle_pump(lifecycle);
}

void note_window_destroyed(Lifecycle& lifecycle, WindowId window) {
  auto& cells = lifecycle.cells();
  // Only marks the loss; the next check acts on it. The zero test matters because the cell is also
  // 0 without a session.
  if (window != 0 && window == cells.fullscreen_window) cells.fullscreen_window_destroyed = true;
}

WindowId lifecycle_fullscreen_window(Lifecycle& lifecycle) { return lifecycle.cells().fullscreen_window; }

tl::expected<LifecycleStatus, std::string> read_lifecycle_status(Lifecycle& lifecycle) {
  // Reads without borrowing, so the status is available even in the middle of an operation.
  const auto& record = lifecycle.cells().record;
  if (!record) return base::fail(kStatusWithoutLifecycleText);
  return build_status(*record);
}

void acknowledge_lifecycle_save(Lifecycle& lifecycle, std::uint64_t token) {
  Borrow r(lifecycle);
  // Suspension needs the product shell and an island hidden both by its window and by the
  // lifecycle's own flag.
  if (!r || !r->ports.product_shell || r->ports.main_visible() || !lifecycle.hidden()) return;
  if (token != r->hide_token || r->retention != retention::waiting_save || r->pending_suspend) return;
  // The pending token and start time are set before the request, so an answer or time-out finds
  // them. The step to suspending is not announced.
  r->pending_suspend = token;
  r->pending_since = r->ports.clock->steady_now();
  r->retention = std::string(retention::suspending);
  r->ports.request_suspend(token);
}

// Opens a new save round for a hidden page. A suspension still pending then carries an outdated
// token, and its answer makes the page run again.
LifecycleResult mark_lifecycle_idle(Lifecycle& lifecycle) {
  Borrow r(lifecycle);
  if (!r || !lifecycle.hidden()) return {};
  r->hide_token += 1;
  r->retention = std::string(retention::waiting_save);
  return emit_state(*r);
}

LifecycleResult set_lifecycle_drag(Lifecycle& lifecycle, bool active) {
  // Tested apart from the borrow: a missing record is an error, while one in use is a quiet
  // success.
  if (!has_lifecycle(lifecycle)) return base::fail(kDragWithoutLifecycleText);
  Borrow r(lifecycle);
  if (!r) return {};
  if (!active) {
    r->drag_saved_state.reset();
    return {};
  }
  if (lifecycle.hidden()) return {};
  // A repeated start of the drag keeps the first state; a second clone would record the island
  // already opened by the drag.
  if (!r->drag_saved_state) {
    auto cloned = r->ports.clone_motion_state();
    if (!cloned) return tl::unexpected(cloned.error());
    r->drag_saved_state = std::move(*cloned);
  }
  return r->ports.handle_motion_gesture(motion_action::Target{true, std::nullopt});
}

LifecycleResult reveal_island(Lifecycle& lifecycle, bool force) {
  if (!has_lifecycle(lifecycle)) return base::fail(kRevealWithoutLifecycleText);
  Borrow r(lifecycle);
  if (!r) return {};
  // With force, an expanded island in normal phase is collapsed. Without it, a visible expanded
  // island only gets the focus.
  if (force || lifecycle.hidden() || !r->ports.island_expanded()) return toggle_island_visibility(*r);
  return r->ports.focus_webview();
}

LifecycleResult wake_island_webview(Lifecycle& lifecycle) {
  Borrow r(lifecycle);
  if (!r) return {};
  // The new token outdates a pending suspension, so its late answer resumes the page instead of
  // marking it suspended.
  r->hide_token += 1;
  r->retention = std::string(retention::active);
  return r->ports.resume_webview();
}

}  // namespace quillet::island
