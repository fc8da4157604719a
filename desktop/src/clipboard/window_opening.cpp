// The clipboard shortcut's toggle and the opening task of the clipboard window.
#include "clipboard/window_opening.hpp"

#include <limits>
#include <mutex>
#include <thread>
#include <variant>

#include "base/clock_timer.hpp"
#include "base/try.hpp"
#include "clipboard/clipboard_history.hpp"
#include "clipboard/paste.hpp"
#include "clipboard/window_placement.hpp"
#include "clipboard/window_session.hpp"
#include "island/layout.hpp"
#include "json/value.hpp"
#include "platform/ui_thread_await.hpp"

namespace quillet::clipboard_history::window {
namespace {

// Turns one press of the clipboard shortcut into an advance, a hide or an opening, and carries an
// opening through to a placed window. The choice is made under the session record's mutex and
// returned as a variant, so events, hides and spawned work happen after the lock is released. An
// opening continues as a coroutine that finds an anchor, waits its turn at the show gate and
// places the window on the UI thread. Its session number ties these stages together: after a wait,
// a stage whose session is no longer current stops.
struct Advance {
  ClipboardAdvance advance;
};
struct Hide {
  std::uint64_t session = 0;
};
// What was true at the moment of the press, copied out of the lock for the coroutine. An empty
// caret leads to the caret worker when there is a target, and after that to the cursor.
struct Open {
  std::optional<PasteTarget> target;
  std::uint64_t session = 0;
  std::optional<platform::PixelPoint> caret;
  std::optional<platform::PixelPoint> cursor;
};
using Press = std::variant<Advance, Hide, Open>;

// A clock that went backwards counts as no time.
bool within_advance_period(const SessionRecord& r, base::Clock::SteadyTime now) {
  // Without a recorded press there is no period to be within, so a press on an open session hides
  // it.
  if (!r.last_press) return false;
  return now < *r.last_press || now - *r.last_press < kAdvancePeriod;
}

// Step 4 of an opening, under the record's mutex: the target, its caret, the pointer, and the
// new session replacing the previous one.
Open open_session(SessionRecord& r, const Seams& seams, std::optional<std::uint64_t> clipboard_handle,
                  base::Clock::SteadyTime now) {
  Open opening;
  if (auto captured = capture_paste_target(*seams.desktop, *seams.input)) opening.target = *captured;
  // The clipboard window itself in front: the previous session's target still holds.
  if (opening.target && clipboard_handle && *clipboard_handle == opening.target->window) opening.target = r.target;
  // This is the direct lookup only. When it finds nothing, the slower worker is asked later,
  // outside the lock.
  if (opening.target) opening.caret = locate_target_caret(*seams.desktop, *seams.input, *opening.target);
  if (auto cursor = seams.pointer->cursor_position()) opening.cursor = *cursor;
  // The old flag is set before it is replaced, so work still holding it sees the cancellation
  // while the new session starts with an unset flag.
  r.cancel->store(true);
  r.cancel = fresh_flag();
  // The new number makes tasks still carrying the previous one fail their session check.
  opening.session = ++r.session;
  r.open = true;
  r.shown = false;
  r.detail_left = false;
  r.use_running = r.use_holding = false;
  r.target = opening.target;
  // The opening press starts the advance period too, so a quick second press advances instead of
  // hiding.
  r.last_press = now;
  r.advance = 0;
  return opening;
}

// Steps 7 to 10 on the UI thread: the window (made when missing), its place at the anchor, and
// the announcement to a ready page.
tl::expected<void, std::string> place_and_announce(const framework::AppHandle& app, ClipboardWindow& state,
                                                   std::uint64_t session, std::optional<platform::PixelPoint> anchor) {
  auto window = app.get_window(kWindowLabel);
  if (!window) {
    if (!state.seams().open_window) return base::fail(framework::kWindowNotFound);
    window = QUILLET_TRY(state.seams().open_window(app));
  }
  // Neither a caret nor a pointer position was found. The caller treats this like any other failed
  // opening and hides the session.
  if (!anchor) return base::fail(kNoAnchorText);
  QUILLET_TRY(place_clipboard_window(*window, *anchor));
  // Making and placing the window takes time in which the session can end. That counts as success
  // here, because an error would make the caller report a failed opening.
  if (!is_current_clipboard_session(app, session)) return {};
  // The advance count is read at this late point, so presses made while the window was being
  // placed are included in the announcement.
  const auto announced = state.with_record([&](const SessionRecord& r) -> std::optional<ClipboardAdvance> {
    if (!r.open || r.session != session || !r.ready) return std::nullopt;
    return ClipboardAdvance{session, r.advance};
  });
  // A page that is not ready yet announces itself with `clipboard_ready`.
  if (!announced) return {};
  return app.emit_json("clipboard-show", write_clipboard_advance(*announced));
}

}  // namespace

// Decides and updates the record in one locked step, so two presses cannot both open a session.
// Does nothing while the history is not accepting or either state is missing.
void toggle_clipboard_window(const framework::AppHandle& app) {
  const auto history = app.try_state<Service>();
  const auto state = app.try_state<ClipboardWindow>();
  if (!history || !history->accepting() || !state) return;
  const Seams& seams = state->seams();
  // Read before the record is locked, since it may make the native window on first ask.
  std::optional<std::uint64_t> clipboard_handle;
  if (const auto window = app.get_window(kWindowLabel)) {
    if (const auto handle = island::native_window_handle(*window)) clipboard_handle = handle->value;
  }
  const auto now = state->clock().steady_now();
  const Press press = state->with_record([&](SessionRecord& r) -> Press {
    if (!r.open) return open_session(r, seams, clipboard_handle, now);
    // A running or held use makes the press hide even inside the advance period. Otherwise an open
    // window hides once the gap since the last press reaches the period.
    if (r.use_running || r.use_holding || !within_advance_period(r, now)) return Hide{r.session};
    r.last_press = now;
    // The count stops at its maximum, since wrapping to 0 would look like a fresh opening.
    if (r.advance < std::numeric_limits<std::uint32_t>::max()) ++r.advance;
    return Advance{{r.session, r.advance}};
  });
  if (const auto* advance = std::get_if<Advance>(&press)) {
    (void)app.emit_to(framework::EventTarget::window(std::string(kWindowLabel)), "clipboard-advance",
                      write_clipboard_advance(advance->advance));
    return;
  }
  // Hiding locks the record itself, so it has to wait until the deciding lambda has returned.
  if (const auto* hide = std::get_if<Hide>(&press)) return hide_clipboard_window(app, hide->session);
  const auto& opening = std::get<Open>(press);
  (void)app.ui_thread().post([app, session = opening.session] { watch_clipboard_clicks_on_ui(app, session); });
  // With nothing to run the coroutine, the session just opened is closed again. Left open, it
  // would make the next press advance or hide a window that was not placed.
  if (!seams.spawn) return hide_clipboard_window(app, opening.session);
  seams.spawn(show_clipboard_window_at_caret(app, opening.target, opening.session, opening.caret, opening.cursor));
}

// The parameters are taken by value because the coroutine outlives the call that spawned it.
// References into the toggle's locals would dangle after the first suspension.
asio::awaitable<void> show_clipboard_window_at_caret(framework::AppHandle app, std::optional<PasteTarget> target,
                                                     std::uint64_t session,
                                                     std::optional<platform::PixelPoint> caret,
                                                     std::optional<platform::PixelPoint> cursor) {
  const auto state = app.try_state<ClipboardWindow>();
  if (!state) co_return;
  if (!caret && target) {
    auto queue = state->seams().caret_queue ? state->seams().caret_queue() : nullptr;
    auto asking = ask_caret_worker(std::move(queue), state->clock(), *target);
    caret = co_await std::move(asking);
  }
  // The worker may have used its whole budget, and another press may have hidden or replaced the
  // session meanwhile.
  if (!is_current_clipboard_session(app, session)) co_return;
  if (!check_paste_target_active(app, target)) co_return hide_clipboard_window(app, session);
  const auto anchor = caret ? caret : cursor;

  // The gate object lives until the coroutine returns, so it spans the UI-thread call and the
  // error path, and openings place the window one after another.
  auto gating = state->show_gate.acquire();
  const auto gate = co_await std::move(gating);
  // A superseded opening never moves the window.
  if (!is_current_clipboard_session(app, session)) co_return;
  auto placing = platform::async_call(app.ui_thread(), [app, state, session, anchor] {
    return place_and_announce(app, *state, session, anchor);
  });
  const auto placed = co_await std::move(placing);
  // The outer result tells whether the UI thread ran the call, the inner one whether placing
  // worked. Both must hold.
  if (placed && *placed) co_return;
  // The error's own text is dropped: the island says the window could not open.
  hide_clipboard_window(app, session);
  (void)app.emit_to("main", "island-error", json::Value(std::string(kOpenFailedText)));
}

// Waits for whichever comes first, the worker's answer or the end of the budget. A missing
// channel, a refused request and a timeout all read as no caret.
asio::awaitable<std::optional<platform::PixelPoint>> ask_caret_worker(std::shared_ptr<CaretChannel> channel,
                                                                      base::Clock& clock, PasteTarget target) {
  if (!channel) co_return std::nullopt;
  const auto executor = co_await asio::this_coro::executor;
  auto answer = std::make_shared<CaretAnswer>();
  auto answered = answer->get_future();
  auto park = std::make_shared<base::Park>(executor);
  const auto until = clock.steady_now() + kCaretBudget;
  // The request holds the park weakly, so an answer that arrives after this coroutine has gone
  // wakes nothing.
  CaretRequest request{target, answer, until,
                       [weak = std::weak_ptr<base::Park>(park)] {
                         if (const auto parked = weak.lock()) parked->wake();
                       }};
  if (!channel->try_send(std::move(request))) co_return std::nullopt;
  base::Deadline deadline(executor, clock, until, [park] { park->wake(); });
  co_await park->wait();
  deadline.cancel();
  // The deadline wakes the same park, so waking does not prove there is an answer. The zero wait
  // tells them apart, as `get` would block on an unanswered future.
  if (answered.wait_for(std::chrono::seconds(0)) != std::future_status::ready) co_return std::nullopt;
  try {
    co_return answered.get();
  } catch (const std::future_error&) {
    co_return std::nullopt;
  }
}

std::shared_ptr<CaretChannel> system_caret_queue() {
  // The worker starts on the first call, and later or concurrent callers share its one channel.
  static std::once_flag once;
  static std::shared_ptr<CaretChannel> queue;
  std::call_once(once, [] {
    const CaretContext context{&platform::system_desktop(), &platform::system_input(),
                               &platform::system_accessibility(), [] { return base::system_clock().steady_now(); }};
    queue = start_caret_worker(
        caret_ports(context, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }));
  });
  return queue;
}

}  // namespace quillet::clipboard_history::window
