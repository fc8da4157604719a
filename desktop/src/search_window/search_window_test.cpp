// The search window in a running application: opening and the page's ready call, sessions of
// close and hide with their event payloads, resize, the focus hand-over of a closing preview,
// and the request relay on a manual clock.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "island/island.hpp"
#include "island/motion_state.hpp"
#include "preview/preview.hpp"
#include "search_window/placement.hpp"
#include "search_window/relay.hpp"
#include "search_window/search_window.hpp"

namespace quillet::search_window {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;  // "label event payload"

// A manual clock that tells how many deadlines wait on it.
class CountingClock final : public base::Clock {
 public:
  std::int64_t unix_millis() const override { return clock_.unix_millis(); }
  SteadyTime steady_now() const override { return clock_.steady_now(); }
  // A deadline subscribes when it is armed, so the count tells a test that a request has reached
  // its wait.
  std::uint64_t subscribe(std::function<void()> on_advance) override {
    waiting_.fetch_add(1);
    return clock_.subscribe(std::move(on_advance));
  }
  void unsubscribe(std::uint64_t id) override {
    waiting_.fetch_sub(1);
    clock_.unsubscribe(id);
  }
  bool is_manual() const override { return true; }
  void advance(Duration by) { clock_.advance(by); }
  // Polls (real time) until a deadline is armed.
  void wait_for_deadline() const {
    while (waiting_.load() == 0) std::this_thread::sleep_for(1ms);
  }

 private:
  base::ManualClock clock_;
  // Atomic, because the worker thread arms deadlines while the test thread polls.
  std::atomic<int> waiting_{0};
};

// A running application with the search window's state, the island's layout at scale 1, a
// main window standing at the top, and a record of the events reaching "main" and "search".
class Running {
 public:
  // The order matters: the listeners are in place before the application runs, so no event is
  // missed, and the main window is created only after setup has reported that the application is
  // up. The worker thread for coroutines starts last.
  Running() {
    auto started = std::make_shared<std::promise<void>>();
    auto ready = started->get_future();
    auto state = std::make_shared<SearchWindow>(clock_);
    // Stands in for the real window factory. The window starts hidden and unfocused, so a test can
    // tell whether the page's ready call has shown it.
    state->seams().open_window = [](const framework::AppHandle& app) {
      framework::WindowConfig config;
      config.label = "search";
      config.visible = false;
      config.focused = false;
      return app.create_window(config);
    };
    IslandLayout layout;
    layout.scale = 1.0;
    auto island = std::make_shared<island::Island>();
    **island->lock() = layout;
    auto built = framework::Builder(framework::Context{}, ui_clock_)
                     .manage(state)
                     .manage(island)
                     .manage(std::make_shared<island::motion::Motion>())
                     .manage(std::make_shared<preview::Preview>())
                     .setup([started](const framework::AppHandle&) -> tl::expected<void, std::string> {
                       started->set_value();
                       return {};
                     })
                     .build();
    app_.emplace(std::move(built).value());
    handle_.emplace(app_->handle());
    // Each event is listened for under both labels. One sent to the whole application is therefore
    // recorded twice, one addressed to "main" only once.
    for (const char* label : {"main", "search"}) {
      for (const char* event : {"search-show", "search-hide", "search-visibility", "search-focus-restored",
                                "search-return-focus", "search-outside", "search-request"}) {
        handle_->events().listen_native(event, framework::EventTarget::any_label(label),
                                        [this, label](const framework::EventMessage& m) {
                                          std::lock_guard lock(mutex_);
                                          events_.push_back(std::string(label) + " " + m.event + " " + m.payload);
                                        });
      }
    }
    thread_ = std::thread([this] { (void)app_->run(); });
    ready.wait();
    framework::WindowConfig main;
    main.label = "main";
    // The main window's corner is the origin for anchors: an anchor at x 400 lies at 1000 on the
    // screen.
    main.position = framework::Position{600, 0};
    main.inner_size = {720, 100};
    EXPECT_TRUE(app().create_window(main));
    worker_ = std::thread([this] { io_.run(); });
  }
  // Dropping the work guard lets `io_.run()` return when nothing is left to do. The worker is
  // joined before the application exits, since its coroutines use the application.
  ~Running() {
    work_.reset();
    worker_.join();
    app().exit(0);
    thread_.join();
  }

  const framework::AppHandle& app() const { return *handle_; }
  SearchWindow& state() const { return *app().state<SearchWindow>(); }
  CountingClock& clock() { return clock_; }
  framework::Window search() const { return *app().get_window("search"); }

  // Blocks until the function has run on the UI thread, which is why callers may capture their
  // locals by reference.
  template <class F>
  auto on_ui(F fn) {
    auto result = app().ui_thread().call(std::move(fn));
    EXPECT_TRUE(result);
    return std::move(*result);
  }
  // The empty calls make round trips through the UI thread, so that events queued there, and those
  // they queue in turn, are recorded before the list is taken. Taking it also empties it, so each
  // check sees only what came since the last one.
  Events take_events() {
    for (int i = 0; i < 3; ++i) (void)app().ui_thread().call([] {});
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Starts a coroutine on the worker thread.
  template <class T>
  std::future<T> spawn(asio::awaitable<T> work) {
    return asio::co_spawn(io_, std::move(work), asio::use_future);
  }
  // Blocks the calling thread until the opening is finished. On the worker thread it would wait
  // for itself.
  tl::expected<void, std::string> open(std::optional<Anchor> anchor, std::optional<std::string> archive) {
    return spawn(search_open(app(), anchor, std::move(archive))).get();
  }

 private:
  // Both clocks are declared before the application and so outlive it. They are separate, so
  // advancing the one for request deadlines does not move the application's own.
  CountingClock clock_;
  base::ManualClock ui_clock_;
  std::optional<framework::App> app_;
  std::optional<framework::AppHandle> handle_;
  std::thread thread_;
  asio::io_context io_;
  // Keeps `io_.run()` from returning while no coroutine has been started yet.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread worker_;
  std::mutex mutex_;
  Events events_;
};

void ok(const tl::expected<void, std::string>& done) { EXPECT_TRUE(done) << done.error(); }

TEST(SearchWindowSessions, FirstOpenPlacesTheNewWindowAndItsPageShowsIt) {
  Running r;
  // The entry's right edge is at 600 + 400 + 30 = 1030. Adding 18 and taking off the width of 500
  // gives a left of 548. Its bottom is at 50, and the overlap of 8 gives a top of 42. Above the
  // entry the top would be 28 - 380, off the screen.
  ok(r.open(Anchor{400, 20, 30, 30}, "archived-page"));
  const auto window = r.search().state().value();
  EXPECT_FALSE(window.visible);  // its page shows it once it has loaded
  EXPECT_EQ(window.inner_size, (framework::Size{500, 380}));
  // Below the entry, which has no room above it: right edge 18 beyond the entry's right.
  EXPECT_EQ(window.outer_position, (framework::Position{548, 42}));
  EXPECT_TRUE(r.state().visible());
  EXPECT_EQ(r.take_events(), (Events{R"(main search-visibility {"opened":true,"session":1})"}));

  // The second call plays a reloaded page: it gets the same session and the same archive, which
  // shows that the first call did not use them up.
  for (int i = 0; i < 2; ++i) {
    const auto shown = r.on_ui([&] { return search_ready(r.app(), r.search()); });
    ASSERT_TRUE(shown && *shown);
    EXPECT_EQ((*shown)->session, 1u);
    EXPECT_EQ((*shown)->archive, "archived-page");
  }
  EXPECT_TRUE(r.search().is_visible().value());
  EXPECT_TRUE(r.search().is_focused().value());
}

TEST(SearchWindowSessions, OpeningAShownWindowKeepsItsPlaceAndSendsShow) {
  Running r;
  ok(r.open(std::nullopt, "a"));
  // A spot that placement would not choose, so a second placement would show. The page never
  // called `search_ready` here, but the state already counts the window as open, and that is what
  // `search_open` goes by.
  ok(r.search().set_position({10, 10}));
  (void)r.take_events();
  ok(r.open(Anchor{400, 20, 30, 30}, std::nullopt));
  EXPECT_EQ(r.search().outer_position().value(), (framework::Position{10, 10}));
  // The main window learns of the new session before "search-show" goes out to both windows.
  const Events expected{
      R"(main search-visibility {"opened":true,"session":2})",
      R"(main search-show {"session":2,"archive":null})",
      R"(search search-show {"session":2,"archive":null})",
  };
  EXPECT_EQ(r.take_events(), expected);
  EXPECT_TRUE(r.search().is_visible().value());
  // The second opening came without an archive, so the "a" of the first must be gone.
  const auto shown = r.on_ui([&] { return search_ready(r.app(), r.search()); });
  EXPECT_EQ((*shown)->archive, std::nullopt);
}

TEST(SearchWindowSessions, ReadyWhileHiddenAnswersNull) {
  Running r;
  ok(r.open(std::nullopt, std::nullopt));
  // Hidden before its page ever asked, as when the user closes the search while it is still
  // loading. The late ready call must not bring it back.
  ok(r.on_ui([&] { return hide_search_window(r.app(), false, false); }));
  const auto shown = r.on_ui([&] { return search_ready(r.app(), r.search()); });
  ASSERT_TRUE(shown);
  EXPECT_FALSE(*shown);
  EXPECT_FALSE(r.search().is_visible().value());
}

TEST(SearchWindowSessions, CloseFollowsTheSessionRules) {
  Running r;
  ok(r.open(std::nullopt, std::nullopt));
  // The record is dropped here so that the result fits `ok`, which takes one without a value.
  ok(r.on_ui([&] { return search_ready(r.app(), r.search()).map([](auto) {}); }));
  (void)r.take_events();

  // A close of an earlier opening does nothing.
  ok(r.on_ui([&] { return search_close(r.app(), true, false, 0); }));
  EXPECT_TRUE(r.state().visible());
  EXPECT_EQ(r.take_events(), Events{});

  // Hiding a shown window advances the session; "search-hide" carries the one before.
  ok(r.on_ui([&] { return search_close(r.app(), false, false, 1); }));
  EXPECT_FALSE(r.state().visible());
  EXPECT_FALSE(r.search().is_visible().value());
  EXPECT_EQ(r.take_events(), (Events{R"(main search-hide {"session":1,"reset":false})",
                                     R"(search search-hide {"session":1,"reset":false})",
                                     R"(main search-visibility {"opened":false,"session":2})"}));

  // Hidden already: without reset the session stays, with reset it advances.
  ok(r.on_ui([&] { return search_close(r.app(), false, false, std::nullopt); }));
  EXPECT_EQ(r.state().session(), 2u);
  ok(r.on_ui([&] { return search_close(r.app(), true, false, std::nullopt); }));
  EXPECT_EQ(r.state().session(), 3u);
  // Both closes send their events although the window is already hidden: "search-hide" to two
  // labels and one "search-visibility", three each. The last entry belongs to the reset.
  const auto events = r.take_events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[5], R"(main search-visibility {"opened":false,"session":3})");
}

TEST(SearchWindowSessions, FocusReturnsToTheIslandOnlyWhenShownAndExpanded) {
  Running r;
  const auto main = *r.app().get_window("main");
  auto hide_with_focus = [&] {
    ok(r.open(std::nullopt, std::nullopt));
    // A first opening leaves the window hidden and unfocused, so the focus is put there by hand.
    // Only then does a later move to the main window prove anything.
    ok(r.search().set_focus());
    (void)r.take_events();
    ok(r.on_ui([&] { return hide_search_window(r.app(), false, true); }));
    return r.take_events();
  };
  // The island is collapsed: the focus stays where it is.
  EXPECT_EQ(hide_with_focus().size(), 3u);
  EXPECT_FALSE(main.is_focused().value());

  island::motion::MotionState expanded;
  expanded.expanded = true;
  r.app().state<island::motion::Motion>()->set(expanded);
  const auto events = hide_with_focus();
  EXPECT_TRUE(main.is_focused().value());
  // The same three, then the hand-over. The session is 4 because each opening and each hide
  // advanced it once: 1 and 2 in the first round, 3 and 4 in this one.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[3], "main search-focus-restored null");
  EXPECT_EQ(events[4], "main search-return-focus 4");
  EXPECT_EQ(events[5], "search search-return-focus 4");

  // Already hidden: nothing to give back.
  ok(r.search().set_focus());
  ok(r.on_ui([&] { return hide_search_window(r.app(), false, true); }));
  EXPECT_FALSE(main.is_focused().value());
}

TEST(SearchWindowSessions, ResizeOfAStaleOrHiddenWindowAnswersBlack) {
  Running r;
  ok(r.open(std::nullopt, std::nullopt));
  const auto before = r.search().state().value();
  // The open session is 1, so 0 stands for an earlier opening and 7 for one that never was.
  for (const std::uint64_t expected : {0u, 7u}) {
    const auto material = r.spawn(search_resize(r.app(), r.search(), true, expected)).get();
    EXPECT_EQ(material, json::MaterialKind::black);
  }
  EXPECT_EQ(r.search().inner_size().value(), before.inner_size);

  // The current session grows to the details layout in place and answers the backdrop's material.
  r.state().seams().apply_backdrop = [](const framework::Window&) { return json::MaterialKind::glass; };
  const auto material = r.spawn(search_resize(r.app(), r.search(), true, 1)).get();
  EXPECT_EQ(material, json::MaterialKind::glass);
  EXPECT_EQ(r.search().inner_size().value(), (framework::Size{900, 500}));

  ok(r.on_ui([&] { return hide_search_window(r.app(), false, false); }));
  // Hiding moved the session to 2, so this number is current and only the hidden state turns the
  // resize away.
  EXPECT_EQ(r.spawn(search_resize(r.app(), r.search(), false, 2)).get(), json::MaterialKind::black);
}

TEST(SearchWindowSessions, ClosingPreviewFocusesSearchOrTheSettingsItCameFrom) {
  Running r;
  framework::WindowConfig settings;
  settings.label = "settings";
  ASSERT_TRUE(r.app().create_window(settings));
  ok(r.open(std::nullopt, std::nullopt));
  // The search window is open, so it takes the focus and the preview is not consulted.
  EXPECT_TRUE(r.on_ui([&] { return focus_search_or_settings_window(r.app()); }));
  EXPECT_TRUE(r.search().is_focused().value());

  ok(r.on_ui([&] { return hide_search_window(r.app(), false, false); }));
  EXPECT_FALSE(r.on_ui([&] { return focus_search_or_settings_window(r.app()); }));  // no image
  **r.app().state<preview::Preview>()->image().lock() = preview::CurrentImage{"id", 1, 10, 10, true};
  // With the search hidden and an image that was opened from the settings, the focus goes there
  // instead.
  EXPECT_TRUE(r.on_ui([&] { return focus_search_or_settings_window(r.app()); }));
  EXPECT_TRUE(r.app().get_window("settings")->is_focused().value());
}

TEST(SearchRelay, RequestsWaitForTheMainPage) {
  Running r;
  // Hidden: refused before anything is sent.
  auto refused = r.spawn(search_request(r.app(), "search", action::Prepare{})).get();
  EXPECT_EQ(refused.error(), kClosedText);
  EXPECT_EQ(r.take_events(), Events{});

  ok(r.open(std::nullopt, std::nullopt));
  // The window is open now, so this refusal comes from the caller's label alone.
  auto from_main = r.spawn(search_request(r.app(), "main", action::Prepare{})).get();
  EXPECT_EQ(from_main.error(), kClosedText);
  (void)r.take_events();

  auto first = r.spawn(search_request(r.app(), "search", action::Prepare{}));
  auto second = r.spawn(search_request(r.app(), "search", action::Restore{"p", 3}));
  Events sent;
  // The requests run on the worker thread, so the events are gathered until both have arrived,
  // then sorted to make the comparison independent of their order.
  while (sent.size() < 2) {
    for (auto& e : r.take_events()) sent.push_back(std::move(e));
  }
  std::sort(sent.begin(), sent.end());
  // The ids start at 1 although two requests came before: a refused request is turned away before
  // it takes an id.
  EXPECT_EQ(sent, (Events{R"(main search-request {"id":1,"session":1,"action":{"type":"prepare"}})",
                          R"(main search-request {"id":2,"session":1,"action":{"type":"restore","id":"p","revision":3}})"}));
  // Answered in the other order, each on its own.
  ok(r.on_ui([&] { return search_resolve(r.app(), 2, Outcome{"便笺已改变"}); }));
  EXPECT_EQ(second.get().error(), "便笺已改变");
  ok(r.on_ui([&] { return search_resolve(r.app(), 1, Outcome{}); }));
  ok(first.get());
  // An id nobody waits for is accepted without an error.
  ok(r.on_ui([&] { return search_resolve(r.app(), 99, Outcome{}); }));
  EXPECT_TRUE(r.state().pending().lock().value()->empty());
}

TEST(SearchRelay, UnansweredRequestTimesOutAndALateAnswerIsDropped) {
  Running r;
  ok(r.open(std::nullopt, std::nullopt));
  auto waiting = r.spawn(search_request(r.app(), "search", action::Prepare{}));
  // Time advanced before the deadline is armed would not count towards it, so the test waits for
  // that first.
  r.clock().wait_for_deadline();
  r.clock().advance(29'999ms);
  // At 29,999 ms the request must still be waiting. The 50 ms here are real time, which gives a
  // premature timeout the chance to show. One more millisecond completes the 30 seconds.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  r.clock().advance(1ms);
  EXPECT_EQ(waiting.get().error(), kTimeoutText);
  // The request removed its own entry when it gave up, so the late answer finds no id and is still
  // a success.
  ok(r.on_ui([&] { return search_resolve(r.app(), 1, Outcome{}); }));
  EXPECT_TRUE(r.state().pending().lock().value()->empty());
}

TEST(SearchRelay, ReplySlotTellsAnAnswerFromABrokenOff) {
  asio::io_context io;
  base::ManualClock clock;
  auto closed = std::make_shared<ReplySlot>();
  closed->close();
  EXPECT_FALSE(closed->send(std::nullopt));
  // The slot was closed before anyone waited, so `wait` returns without arming a deadline. That is
  // why `io.run()` finishes although the manual clock never moves.
  auto result = asio::co_spawn(io, closed->wait(clock, 1s), asio::use_future);
  io.run();
  EXPECT_EQ(result.get().error(), kNoAnswerText);
}

}  // namespace
}  // namespace quillet::search_window
