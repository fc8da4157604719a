// The clipboard window's session record, its hide in two stages, focus loss, the page's ready
// and show commands, and the UI-thread tasks of its backdrop and outside-click watch.
#include "clipboard/window_session.hpp"

#include <string>

#include "base/clock_timer.hpp"
#include "base/try.hpp"
#include "clipboard/paste.hpp"
#include "island/layout.hpp"
#include "island/lifecycle_window.hpp"
#include "material/backdrop.hpp"

namespace quillet::clipboard_history::window {

// Keeps the one session record of the clipboard window and moves it from open to shown to hidden.
// State changes go through `with_record`, and callers name the session they mean, so late work for
// an older session has no effect. Hiding ends the session at once, then fades the backdrop and,
// after a delay, hides the window in posted UI-thread tasks that check the record again. Showing
// puts the window up first and marks the session as shown afterwards, which is what lets focus
// loss hide it.
std::optional<ClipboardWindow::Session> ClipboardWindow::session() const {
  return with_record([](const SessionRecord& r) -> std::optional<Session> {
    if (!r.open) return std::nullopt;
    return Session{r.session, r.shown, r.detail_left};
  });
}

// Reopening the session that is already open changes only its shown and panel flags. Any other
// case cancels the old work and clears the target, so `set_paste_target` has to follow before
// `begin_use` can succeed.
void ClipboardWindow::open(Session session) {
  with_record([&](SessionRecord& r) {
    if (r.session != session.id || !r.open) {
      r.cancel->store(true);
      r.cancel = fresh_flag();
      r.target.reset();
      r.use_running = r.use_holding = false;
      r.advance = 0;
    }
    r.session = session.id;
    r.open = true;
    r.shown = session.shown;
    r.detail_left = session.detail_left;
  });
}

void ClipboardWindow::set_paste_target(std::uint64_t session, PasteTarget target) {
  with_record([&](SessionRecord& r) {
    // A target that arrives for a closed or replaced session is dropped.
    if (r.open && r.session == session) r.target = target;
  });
}

bool ClipboardWindow::using_entries() const {
  return with_record([](const SessionRecord& r) { return r.use_running; });
}

// Needs an open session with a target. The two flags returned are the ones kept in the record,
// through which a later hide can cancel the use and the focus check can see that the paste handed
// the focus over.
tl::expected<ClipboardWindow::UseStart, std::string> ClipboardWindow::begin_use(std::uint64_t session) {
  return with_record([&](SessionRecord& r) -> tl::expected<UseStart, std::string> {
    if (!r.open || r.session != session) return base::fail(kClosedSessionText);
    if (!r.target) return base::fail(kNoPasteTargetText);
    r.use_running = true;
    r.use_holding = false;
    r.cancel = fresh_flag();
    r.focus_handover = fresh_flag();
    return UseStart{*r.target, r.cancel, r.focus_handover};
  });
}

// Does not ask whether the session is open, since a use can end after its window was hidden. A
// warned use turns into a holding one, which makes the next shortcut press hide the window.
void ClipboardWindow::finish_use(std::uint64_t session, bool warned) {
  with_record([&](SessionRecord& r) {
    if (r.session != session) return;
    r.use_running = false;
    r.use_holding = warned;
  });
}

// Both values are integers, so nothing needs escaping. Session 7 with advance 2 gives
// {"session":7,"advance":2}.
std::string write_clipboard_advance(const ClipboardAdvance& advance) {
  return R"({"session":)" + std::to_string(advance.session) + R"(,"advance":)" + std::to_string(advance.advance) +
         "}";
}

// The answer can be outdated as soon as the lock is released, so callers ask again after each wait
// or slow step, and code that must act on it tests inside the lock.
bool is_current_clipboard_session(const framework::AppHandle& app, std::uint64_t session) {
  const auto state = app.try_state<ClipboardWindow>();
  return state && state->with_record([&](const SessionRecord& r) { return r.open && r.session == session; });
}

std::optional<std::uint64_t> current_clipboard_session(const framework::AppHandle& app) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state) return std::nullopt;
  return state->with_record([](const SessionRecord& r) -> std::optional<std::uint64_t> {
    if (!r.open) return std::nullopt;
    return r.session;
  });
}

// True without a target, while the target still has its focus, or when the clipboard window itself
// is focused. A focus query that fails counts as not focused.
bool check_paste_target_active(const framework::AppHandle& app, const std::optional<PasteTarget>& target) {
  if (!target) return true;
  const auto state = app.try_state<ClipboardWindow>();
  if (state && is_target_focus_unchanged(*state->seams().desktop, *state->seams().input, *target)) return true;
  const auto window = app.get_window(kWindowLabel);
  if (!window) return false;
  const auto focused = window->is_focused();
  return focused && *focused;
}

void hide_clipboard_window(const framework::AppHandle& app, std::uint64_t session) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state) return;
  // Hiding the latest session again repeats the steps: it does not look at `open`.
  const auto animate = state->with_record([&](SessionRecord& r) -> std::optional<bool> {
    // A newer session has taken over, so a late hide must not close it.
    if (r.session != session) return std::nullopt;
    // `open` is cleared before the tasks are posted, because both of them do nothing while the
    // session is open.
    r.open = false;
    r.cancel->store(true);
    return r.animate;
  });
  if (!animate) return;
  // Failures of posting, telling and hiding leave nothing to undo: the session has ended.
  (void)app.ui_thread().post([app, session, animate = *animate] { fade_clipboard_backdrop_on_ui(app, session, animate); });
  (void)app.emit_to(framework::EventTarget::window(std::string(kWindowLabel)), "clipboard-hide",
                    write_clipboard_advance({session, 0}));
  // Runs after the delay, or at once without a spawner, and posts because the last step belongs on
  // the UI thread.
  auto finish = [app, session] {
    (void)app.ui_thread().post([app, session] { finish_clipboard_hide_on_ui(app, session); });
  };
  if (!state->seams().spawn) return finish();
  // The delay counts from the hide itself, not from when the task first runs.
  state->seams().spawn([](base::Clock& clock, base::Clock::SteadyTime at, auto finish) -> asio::awaitable<void> {
    // The lambda captures nothing on purpose: parameters are kept in the coroutine's frame, while
    // captures would be gone with the temporary lambda once it suspends. The clock is a reference
    // and must outlive the task.
    const auto executor = co_await asio::this_coro::executor;
    auto park = std::make_shared<base::Park>(executor);
    base::Deadline deadline(executor, clock, at, [park] { park->wake(); });
    co_await park->wait();
    finish();
  }(state->clock(), state->clock().steady_now() + kFinalHideDelay, std::move(finish)));
}

void hide_current_clipboard_window(const framework::AppHandle& app) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state) return;
  // Passes the latest number even when that session is closed, which just repeats the hide steps.
  hide_clipboard_window(app, state->with_record([](const SessionRecord& r) { return r.session; }));
}

void hide_clipboard_window_if_unfocused(const framework::AppHandle& app) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state) return;
  const auto session = state->with_record([](const SessionRecord& r) -> std::optional<std::uint64_t> {
    // Before it is shown, the window is not expected to have the focus, so lacking it means
    // nothing yet.
    if (!r.open || !r.shown) return std::nullopt;
    // The paste itself moved the focus to the target; the use decides whether the window stays.
    if ((r.use_running || r.use_holding) && r.focus_handover->load()) return std::nullopt;
    return r.session;
  });
  if (!session) return;
  if (const auto window = app.get_window(kWindowLabel)) {
    const auto focused = window->is_focused();
    // Only a confirmed focus keeps the window. A failed query falls through to the hide.
    if (focused && *focused) return;
    hide_clipboard_window(app, *session);
  }
}

std::optional<ClipboardAdvance> clipboard_ready(const framework::AppHandle& app) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state) return std::nullopt;
  return state->with_record([](SessionRecord& r) -> std::optional<ClipboardAdvance> {
    // Remembered even with no session open, so that later openings are announced by event. A
    // session that is already open is returned directly instead.
    r.ready = true;
    if (!r.open) return std::nullopt;
    return ClipboardAdvance{r.session, r.advance};
  });
}

// Called with the session the page was told about. Returns an error if that session has ended or
// the target lost its focus, and in the second case hides the window as well.
tl::expected<void, std::string> clipboard_show(const framework::AppHandle& app, std::uint64_t session, bool animate) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state || !is_current_clipboard_session(app, session)) return base::fail(kClosedSessionText);
  // Copied out because the focus check calls the desktop and locks nothing, so it should not run
  // under the record's mutex.
  const auto target = state->with_record([](const SessionRecord& r) { return r.target; });
  if (!check_paste_target_active(app, target)) {
    hide_clipboard_window(app, session);
    return base::fail(kTargetFocusChangedText);
  }
  material::set_backdrop_opacity(material::Kind::clipboard, true, animate);
  const auto window = app.get_window(kWindowLabel);
  if (!window) return base::fail(framework::kWindowNotFound);
  QUILLET_TRY(window->show());
  QUILLET_TRY(window->set_focus());
  // The handle is read before the record is locked: the lock is never held across a window call.
  const auto handle = island::native_window_handle(*window);
  // The session can end during the window calls above, so it is tested again in the same locked
  // step that marks it shown. `animate` is kept for the later hide, which fades in the same
  // manner.
  const bool current = state->with_record([&](SessionRecord& r) {
    if (!r.open || r.session != session) return false;
    r.shown = true;
    r.animate = animate;
    return true;
  });
  // The session ended meanwhile. The click record is left alone, as it may already belong to a
  // newer one.
  if (!current) return {};
  // Reported only after `shown` is set, so a window without a readable handle can still be hidden
  // by focus loss.
  if (!handle) return base::fail(handle.error());
  island::set_clipboard_click_record(app, {handle->value, session});
  return {};
}

void watch_clipboard_clicks_on_ui(const framework::AppHandle& app, std::uint64_t session) {
  // Until the window records itself every press counts as outside.
  if (is_current_clipboard_session(app, session)) island::set_clipboard_click_record(app, {0, session});
}

// The two hide tasks test and act under the record's mutex, so that an opening on another
// thread is seen whole or not at all; the backdrop steps never reach back into the record.
void fade_clipboard_backdrop_on_ui(const framework::AppHandle& app, std::uint64_t session, bool animate) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state) return;
  state->with_record([&](const SessionRecord& r) {
    // An opening may have come between the post and this run. Clearing the click record then would
    // end the new session's outside-click watch.
    if (r.session != session || r.open) return;
    island::set_clipboard_click_record(app, {0, 0});
    material::set_backdrop_opacity(material::Kind::clipboard, false, animate);
  });
}

void finish_clipboard_hide_on_ui(const framework::AppHandle& app, std::uint64_t session) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state) return;
  state->with_record([&](const SessionRecord& r) {
    // If session 4 is hidden and session 5 opens before the delay ends, the task for 4 finds
    // number 5 and leaves the window visible.
    if (r.session != session || r.open) return;
    material::hide_window_backdrop(material::Kind::clipboard);
    if (const auto window = app.get_window(kWindowLabel)) (void)window->hide();
  });
}

}  // namespace quillet::clipboard_history::window
