// The search window's sessions: open, ready, resize, close and hide, the outside reports and
// the focus hand-over of a closing preview.
#include "search_window/search_window.hpp"

#include "base/try.hpp"
#include "island/island.hpp"
#include "island/lifecycle.hpp"
#include "json/codec.hpp"
#include "platform/ui_thread_await.hpp"
#include "preview/preview.hpp"
#include "search_window/placement.hpp"

namespace quillet::search_window {
namespace {

// The payload of "search-visibility".
struct Visibility {
  bool opened = false;
  std::uint64_t session = 0;
};

inline auto json_form(json::Tag<Visibility>) {
  return json::record<Visibility>("Visibility", json::member("opened", &Visibility::opened),
                                  json::member("session", &Visibility::session));
}

// The payload of "search-hide".
struct Hide {
  // The session being hidden, read before `hide_search_window` advances it. Closing session 1
  // sends 1 here and 2 in the "search-visibility" that follows.
  std::uint64_t session = 0;
  bool reset = false;
};

inline auto json_form(json::Tag<Hide>) {
  return json::record<Hide>("Hide", json::member("session", &Hide::session), json::member("reset", &Hide::reset));
}

tl::expected<void, std::string> emit_visibility(const framework::AppHandle& app, bool opened, std::uint64_t session) {
  return app.emit_to(framework::EventTarget::any_label("main"), "search-visibility",
                     json::to_json(Visibility{opened, session}));
}

}  // namespace

// Only the clock's address is kept, so the clock must outlive this state.
SearchWindow::SearchWindow(base::Clock& clock) : clock_(&clock) {}

std::uint64_t current_search_session(const SearchWindow& state) { return state.session(); }

bool is_search_window_open(const SearchWindow& state) { return state.visible(); }

// Every successful opening takes a new session, also when the window is already open, which makes
// closes and resizes that name the earlier one stale. The visible flag is set only after the
// window exists, is placed and has its archive stored, so a failure up to there leaves the flag as
// it was.
asio::awaitable<tl::expected<void, std::string>> search_open(framework::AppHandle app, std::optional<Anchor> anchor,
                                                             std::optional<std::string> archive) {
  const auto state = app.try_state<SearchWindow>();
  if (!state) co_return base::fail(kUnavailableText);
  // Held to the end, failures included, so that two openings never interleave.
  auto waiting = state->open_lock().acquire();
  const auto permit = co_await std::move(waiting);

  auto window = app.get_window(kWindowLabel);
  const bool existed = window.has_value();
  if (!window) {
    if (!state->seams().open_window) co_return base::fail(kUnavailableText);
    auto opened = state->seams().open_window(app);
    if (!opened) co_return tl::unexpected(opened.error());
    window = std::move(*opened);
  }
  // A window that already counts as open keeps its place. Otherwise it gets the normal layout,
  // beside the anchor or, without one, under the island.
  if (!state->visible()) {
    const auto main = app.get_window("main");
    if (!main) co_return base::fail(kMainMissingText);
    if (auto placed = place_search_window(app, *main, *window, false, true, anchor); !placed) {
      co_return tl::unexpected(placed.error());
    }
  }
  {
    // Stored before the flag is set, because `search_ready` hands this value to the page as soon
    // as it sees the window as visible. An opening without an archive overwrites the previous one
    // with nothing.
    auto guard = state->archive().lock_or(kUnavailableText);
    if (!guard) co_return tl::unexpected(guard.error());
    **guard = archive;
  }
  state->set_visible(true);
  const std::uint64_t session = state->next_session();
  if (auto sent = emit_visibility(app, true, session); !sent) co_return sent;
  // A window made just now shows itself once its page asks `search_ready`.
  if (existed) {
    if (auto shown = app.emit_json("search-show", json::to_json(ShowRecord{session, archive})); !shown) {
      co_return shown;
    }
    if (auto shown = window->show(); !shown) co_return shown;
    if (auto focused = window->set_focus(); !focused) co_return focused;
  }
  co_return tl::expected<void, std::string>{};
}

// Called by the page once it has loaded. If the window was hidden in the meantime, the answer is
// an empty record and the window stays hidden. Otherwise it is shown and focused before the record
// is returned.
tl::expected<std::optional<ShowRecord>, std::string> search_ready(const framework::AppHandle& app,
                                                                 const framework::Window& caller) {
  const auto state = app.try_state<SearchWindow>();
  if (!state) return base::fail(kUnavailableText);
  if (!state->visible()) return std::optional<ShowRecord>();
  if (auto shown = caller.show(); !shown) return tl::unexpected(shown.error());
  if (auto focused = caller.set_focus(); !focused) return tl::unexpected(focused.error());
  // Copied, not taken: a reloaded page of the same opening gets it again.
  auto guard = state->archive().lock_or(kUnavailableText);
  if (!guard) return tl::unexpected(guard.error());
  return std::optional<ShowRecord>(ShowRecord{state->session(), **guard});
}

// Hands the work to the UI thread and suspends until it is done. The outer result tells whether
// the call came back at all, the inner one is the resize's own result and is passed on unchanged.
asio::awaitable<tl::expected<json::MaterialKind, std::string>> search_resize(framework::AppHandle app,
                                                                             framework::Window caller, bool details,
                                                                             std::uint64_t expected) {
  auto running = platform::async_call(app.ui_thread(), [app, caller, details, expected] {
    return resize_search_window_on_ui(app, caller, details, expected);
  });
  auto reply = co_await std::move(running);
  if (!reply) co_return base::fail(kResizeLostText);
  co_return std::move(*reply);
}

// A stale or hidden call is answered with black instead of an error. Both checks are needed: after
// session 1 is hidden the current session is 2, so a resize naming 2 would match although nothing
// is shown.
tl::expected<json::MaterialKind, std::string> resize_search_window_on_ui(const framework::AppHandle& app,
                                                                         const framework::Window& caller,
                                                                         bool details, std::uint64_t expected) {
  const auto state = app.try_state<SearchWindow>();
  // A hidden window or a resize of an earlier opening changes nothing.
  if (!state || !state->visible() || expected != state->session()) return json::MaterialKind::black;
  const auto main = app.get_window("main");
  if (!main) return base::fail(kMainMissingText);
  // Without an anchor and not placed from the island, the window keeps its own corner, moved only
  // as far as the work area demands.
  if (auto placed = place_search_window(app, *main, caller, details, false, std::nullopt); !placed) {
    return tl::unexpected(placed.error());
  }
  if (!state->seams().apply_backdrop) return json::MaterialKind::black;
  return state->seams().apply_backdrop(caller);
}

// With an expected session, the close applies only to that opening, and a mismatch is a quiet
// success. Without one it always goes through to `hide_search_window`.
tl::expected<void, std::string> search_close(const framework::AppHandle& app, bool reset, bool focus,
                                             std::optional<std::uint64_t> expected) {
  const auto state = app.try_state<SearchWindow>();
  if (!state) return base::fail(kUnavailableText);
  if (expected && *expected != state->session()) return {};
  return hide_search_window(app, reset, focus);
}

tl::expected<void, std::string> hide_search_window(const framework::AppHandle& app, bool reset, bool focus) {
  const auto state = app.try_state<SearchWindow>();
  if (!state) return base::fail(kUnavailableText);
  island::hide_window_backdrop(app, island::BackdropSlot::search);
  // Cleared before the steps that can fail, so the window counts as closed even if an event or the
  // hiding itself fails. The old value decides below about the session and the focus.
  const bool was_visible = [&] {
    const bool was = state->visible();
    state->set_visible(false);
    return was;
  }();
  if (const auto window = app.get_window(kWindowLabel)) {
    if (auto sent = app.emit_json("search-hide", json::to_json(Hide{state->session(), reset})); !sent) return sent;
    if (auto hidden = window->hide(); !hidden) return hidden;
  }
  // Hiding a shown window or resetting starts a new session. A repeated plain hide keeps it:
  // hiding session 1 gives 2, hiding again stays at 2, and a reset then gives 3.
  const std::uint64_t session = reset || was_visible ? state->next_session() : state->session();
  if (auto sent = emit_visibility(app, false, session); !sent) return sent;
  if (!focus || !was_visible) return {};
  const auto main = app.get_window("main");
  // The focus goes back only to an expanded island that is not hidden. In the other cases the hide
  // has still succeeded.
  if (!main || !island::is_island_expanded(app) || island::is_lifecycle_hidden(app)) return {};
  if (auto focused = island::focus_webview_and_emit(app, *main, "search-focus-restored"); !focused) return focused;
  return app.emit_json("search-return-focus", std::to_string(session));
}

tl::expected<void, std::string> emit_search_outside(const framework::AppHandle& app, bool focus, std::uint64_t session) {
  return app.emit_to(framework::EventTarget::any_label(std::string(kWindowLabel)), "search-outside",
                     json::to_json(SearchOutside{focus, session}));
}

void note_search_outside_click(const framework::AppHandle& app, std::uint64_t token) {
  if (!island::has_lifecycle(app)) return;
  const auto state = app.try_state<SearchWindow>();
  if (!state) return;
  // While the search is open the click is reported to its page alone, and "shell-outside-click" is
  // not sent.
  if (state->visible()) {
    (void)emit_search_outside(app, false, state->session());
    return;
  }
  (void)app.emit_json("shell-outside-click", std::to_string(token - 1));
}

// An open search window comes first, and the result of focusing it is final: if that fails,
// settings is not tried. Settings gets the focus only when the current preview image was opened
// from there. The return value tells whether a window took the focus.
bool focus_search_or_settings_window(const framework::AppHandle& app) {
  const auto state = app.try_state<SearchWindow>();
  if (state && state->visible()) {
    if (const auto window = app.get_window(kWindowLabel)) return window->set_focus().has_value();
  }
  const auto preview = app.try_state<preview::Preview>();
  if (!preview) return false;
  // Two checks in one: the read itself may fail, and a successful read may hold no image.
  const auto image = preview->current();
  if (!image || !*image || !(*image)->opened_from_settings) return false;
  const auto settings = app.get_window("settings");
  return settings && settings->set_focus().has_value();
}

}  // namespace quillet::search_window
