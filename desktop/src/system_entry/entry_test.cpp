// The system entry in a running application: the start and its tray, shortcuts and recording,
// the system actions, the status, the shortcut settings and start at log-on.
#include <cerrno>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "base/os_error.hpp"
#include "clipboard/clipboard_history.hpp"
#include "platform/clipboard.hpp"
#include "platform/files.hpp"
#include "platform/testing/global_shortcuts_model.hpp"
#include "platform/testing/registry_model.hpp"
#include "platform/testing/tray_model.hpp"
#include "search_window/search_window.hpp"
#include "support/temp_folder.hpp"
#include "system_entry/system_entry.hpp"
#include "base/try.hpp"

namespace quillet::system_entry {
namespace {

// What the system says when a folder holds the name a file is to take.
std::string folder_holding_the_name() {
#ifdef _WIN32
  return base::os_error_text(ERROR_ACCESS_DENIED);
#else
  return base::os_error_text(EISDIR);
#endif
}

namespace fs = std::filesystem;
using Events = std::vector<std::string>;  // "label event payload"
using std::chrono::milliseconds;

// value() throws when the text does not parse, so a mistyped shortcut in a test stops that test at
// once.
Shortcut key(std::string_view text) { return platform::parse_shortcut_text(text).value(); }

// The error text is read only when the check fails, because the assertion macro skips its message
// on success. As a plain function it can also be used inside lambdas.
void ok(const tl::expected<void, std::string>& done) { EXPECT_TRUE(done) << done.error(); }

// The entry's facilities as models of the test's own, which it plays the user and other
// programs on.
struct ModelFacilities {
  std::shared_ptr<platform::GlobalShortcutsModel> shortcuts = std::make_shared<platform::GlobalShortcutsModel>();
  std::shared_ptr<platform::TrayModel> tray = std::make_shared<platform::TrayModel>();
  std::shared_ptr<platform::RegistryModel> registry = std::make_shared<platform::RegistryModel>();
  std::shared_ptr<platform::Autostart> autostart;
  std::function<tl::expected<fs::path, std::string>()> executable;

  explicit ModelFacilities(const fs::path& config_home) {
    // Only the autostart and the executable lookup are taken from the result. The three models
    // remain the test's own objects, which is how a test can press a shortcut or click the tray
    // that the entry uses.
    auto made = make_facilities(config_home, shortcuts, tray, registry);
    autostart = std::move(made.autostart);
    executable = std::move(made.executable);
  }
  // Hands out shared pointers to the same models. Running calls this after the adjust callback, so
  // a replaced executable or autostart is what the service receives.
  Facilities entry() const { return Facilities{shortcuts, tray, registry, autostart, executable, std::nullopt}; }
};

// A running application with the entry's state, its own facility models, a manual clock, and a
// record of the events that reach the main, settings, clipboard and search windows.
class Running {
 public:
  explicit Running(const std::function<void(ModelFacilities&, const fs::path& folder)>& adjust = {}) {
    fs::create_directories(data_root());
    // Runs before the service is built. Held shortcuts, tray failures and a pretended installation
    // must be in place by then, since the service gets its facilities at construction.
    if (adjust) adjust(facilities_, folder_.path());
    // Setup fulfils this promise and the constructor waits for it at the end, so a test body
    // doesn't begin before the application's setup has run.
    auto started = std::make_shared<std::promise<void>>();
    auto ready = started->get_future();
    auto built = framework::Builder(framework::Context{}, clock_)
                     .manage(std::make_shared<Service>(default_system_bindings(), facilities_.entry(), clock_))
                     .manage(std::make_shared<clipboard_history::Service>())
                     .manage(std::make_shared<clipboard_history::window::ClipboardWindow>(clock_))
                     .manage(std::make_shared<search_window::SearchWindow>())
                     .setup([started](const framework::AppHandle&) -> tl::expected<void, std::string> {
                       started->set_value();
                       return {};
                     })
                     .build();
    app_.emplace(std::move(built).value());
    handle_.emplace(app_->handle());
    // Four windows times seven events gives 28 listeners, all added before the application's
    // thread starts. An event sent to every window is therefore recorded once per label, in this
    // label order.
    for (const char* label : {"main", "settings", "clipboard", "search"}) {
      for (const char* event : {"system-request", "system-collect-request", "storage-exit-request", "island-error",
                                "system-shortcut-recorded", "clipboard-advance", "search-outside"}) {
        handle_->events().listen_native(event, framework::EventTarget::any_label(label),
                                        [this, label](const framework::EventMessage& m) {
                                          // Events are recorded where they are delivered, while
                                          // the test takes them from its own thread, so both sides
                                          // hold the lock.
                                          std::lock_guard lock(mutex_);
                                          events_.push_back(std::string(label) + " " + m.event + " " + m.payload);
                                        });
      }
    }
    thread_ = std::thread([this] { (void)app_->run(); });
    ready.wait();
  }
  // The thread uses app_, so it has to end before the members are destroyed. Destroying a thread
  // that is still joinable would also terminate the program.
  ~Running() {
    app().exit(0);
    thread_.join();
  }

  const framework::AppHandle& app() const { return *handle_; }
  Service& service() const { return *app().state<Service>(); }
  ModelFacilities& facilities() { return facilities_; }
  base::ManualClock& clock() { return clock_; }
  fs::path data_root() const { return folder_.path() / "data"; }
  // Fields other than these two keep their defaults; a test that needs another start changes them
  // on the returned copy.
  ProcessFacts facts(bool fresh = false) const {
    ProcessFacts facts;
    facts.data_root = data_root();
    facts.fresh_start = fresh;
    return facts;
  }

  template <class F>
  auto on_ui(F fn) {
    // Waits until the function has run on the UI thread, so the test may capture its locals by
    // reference.
    auto result = app().ui_thread().call(std::move(fn));
    EXPECT_TRUE(result);
    // A function without a result leaves nothing to move out, so this return is compiled only for
    // the others.
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
  }
  // Lets posted work and the events it emits through.
  Events take_events() {
    // One round trip gets past the work queued before it. Repeating it also covers work that posts
    // further work.
    for (int i = 0; i < 3; ++i) (void)app().ui_thread().call([] {});
    std::lock_guard lock(mutex_);
    // Empties the record, so each call answers with the events since the last one. Tests discard
    // the result to start from a clean record.
    return std::exchange(events_, {});
  }
  // Plays the main page reporting that it is ready; another window label is passed to check the
  // refusal.
  tl::expected<void, std::string> ready(const ProcessFacts& facts, std::string window = "main") {
    return on_ui([&] { return start_system_entry(app(), window, facts); });
  }
  void open_window(const std::string& label, bool focused) {
    framework::WindowConfig config;
    config.label = label;
    config.focused = focused;
    // A fatal assertion returns from this method only, and the calling test goes on.
    ASSERT_TRUE(app().create_window(config));
  }
  // Runs a coroutine of the entry to its end on a context of its own.
  template <class T>
  T await(asio::awaitable<T> work) {
    // The coroutine runs on the test's thread while the application's UI thread stays free to
    // serve it. run() returns once no work is left, and get() then yields the result or rethrows
    // an exception from the coroutine.
    asio::io_context context;
    auto result = asio::co_spawn(context, std::move(work), asio::use_future);
    context.run();
    return result.get();
  }
  // Asks the shortcut model rather than the entry's status, so a test can tell what is really
  // registered from what the entry reports. The order is the model's, which can differ from the
  // order of the bindings.
  std::vector<std::string> registered() const { return collect_status_entries(facilities_.shortcuts->registered()); }
  std::vector<platform::TrayMenuItem> menu() const {
    const auto icons = facilities_.tray->icons();
    return icons.empty() ? std::vector<platform::TrayMenuItem>{} : icons.front().menu;
  }

 private:
  ::test_support::TempFolder folder_{"quillet-entry"};
  base::ManualClock clock_;
  // Its initializer reads the path of folder_, which therefore has to be declared above it:
  // members are built in declaration order.
  ModelFacilities facilities_{folder_.path() / "config"};
  std::optional<framework::App> app_;
  std::optional<framework::AppHandle> handle_;
  std::thread thread_;
  std::mutex mutex_;
  Events events_;
};

// The display forms of the default bindings, in the order reveal, collect, clipboard.
const std::vector<std::string> kDefaultActive{"control+alt+F9", "control+alt+F10", "control+Backquote"};

TEST(SystemReady, RegistersBuildsTheTrayAndRunsOnce) {
  Running r;
  // The refused call must not use up the single start: the call from the main window right after
  // it still registers everything.
  EXPECT_EQ(r.ready(r.facts(), "settings").error(), "Only the main window may mutate the sample");
  ASSERT_TRUE(r.ready(r.facts()));
  EXPECT_EQ(r.registered(), kDefaultActive);
  const auto icons = r.facilities().tray->icons();
  ASSERT_EQ(icons.size(), 1U);
  EXPECT_EQ(icons[0].id, "quillet-system");
  EXPECT_EQ(icons[0].tooltip, "Quillet");
  std::vector<std::string> items;
  for (const auto& item : icons[0].menu) items.push_back(item.id + "=" + item.text);
  EXPECT_EQ(items, (std::vector<std::string>{"toggle=显示便笺", "collect=剪贴板快速收集", "settings=设置", "exit=退出"}));
  // A reloaded main page gets null and nothing new.
  ASSERT_TRUE(r.ready(r.facts()));
  EXPECT_EQ(r.facilities().tray->icons().size(), 1U);
  EXPECT_EQ(r.registered(), kDefaultActive);
  // Neither call asks for a reveal: nothing was pending, no shortcut failed and the start was not
  // a fresh one.
  EXPECT_TRUE(r.take_events().empty());
}

TEST(SystemReady, LabModesStartNothingAndKeepARevealForLater) {
  Running r;
  // Requested before the start, so it is remembered instead of sent.
  r.on_ui([&] { run_system_action(r.app(), "reveal"); });
  auto facts = r.facts();
  // This one fact makes the start succeed without starting: no tray icon, no shortcuts, and the
  // remembered reveal is not consumed.
  facts.uses_sqlite_storage = false;
  ASSERT_TRUE(r.ready(facts));
  EXPECT_FALSE(r.service().started());
  EXPECT_TRUE(r.facilities().tray->icons().empty());
  EXPECT_TRUE(r.registered().empty());
  EXPECT_TRUE(r.service().reveal_pending());
}

TEST(SystemReady, DecidesTheStartReveal) {
  struct Case {
    bool pending;
    bool agent_start;
    bool error;  // a shortcut held by another program
    bool fresh;
    bool reveal;
  };
  // A pending reveal wins over everything, as the last row shows against an agent start. Otherwise
  // an agent start stays quiet even with an error and a fresh start (fourth row), and without one
  // either of the two is enough to reveal.
  const Case cases[] = {
      {false, false, false, false, false}, {false, false, false, true, true}, {false, false, true, false, true},
      {false, true, true, true, false},    {true, true, false, false, true},
  };
  for (const auto& c : cases) {
    Running r([&](ModelFacilities& f, const fs::path&) {
      // Ctrl+Alt+F10 is the default for collect, so its registration fails during the start.
      if (c.error) f.shortcuts->hold_elsewhere(key("Ctrl+Alt+F10"));
    });
    if (c.pending) r.on_ui([&] { run_system_action(r.app(), "reveal"); });
    auto facts = r.facts(c.fresh);
    facts.started_by_agent = c.agent_start;
    ASSERT_TRUE(r.ready(facts));
    // Payloads are recorded as JSON text, so the quotes belong to the expected string.
    const Events expected = c.reveal ? Events{"main system-request \"reveal\""} : Events{};
    EXPECT_EQ(r.take_events(), expected) << c.pending << c.agent_start << c.error << c.fresh;
  }
}

TEST(SystemReady, RecordsEveryProblemAndKeepsGoing) {
  // Sets up two of the three problems: the clipboard combination is taken by another program and
  // the tray has no icon. The third, a repeated combination, comes from the bindings file below.
  Running r([](ModelFacilities& f, const fs::path&) {
    f.shortcuts->hold_elsewhere(key("Ctrl+KeyC"));
    f.tray->set_default_window_icon(std::nullopt);
  });
  // The file is read at the start and not when the service is built, so writing it after Running
  // is early enough. "ctrl+a" names the same combination as Ctrl+KeyA in another spelling.
  ok(platform::write_file_atomic(r.data_root() / "system-bindings.json",
                              R"({"reveal":"Ctrl+KeyA","collect":"ctrl+a","clipboard":"Ctrl+KeyC"})"));
  ASSERT_TRUE(r.ready(r.facts()));
  const auto status = r.on_ui([&] { return read_system_status(r.app(), "settings", r.facts()); });
  ASSERT_TRUE(status);
  // The first binding to claim a combination keeps it, and the failures after it don't take it
  // away.
  EXPECT_EQ(status->active, (std::vector<std::string>{"control+KeyA"}));
  // Problems are listed in the order they arise, collect, clipboard, then tray, and name each
  // shortcut as the file spells it rather than in its display form.
  EXPECT_EQ(status->errors, (std::vector<std::string>{
                                "ctrl+a: 这个快捷键已用于另一项操作，请换一个", "Ctrl+KeyC: 这个快捷键已被占用，请换一个",
                                "托盘不可用：asset not found: tray icon；可用 Ctrl+, 打开设置、Alt+F4 保存退出"}));
  // The file's bad binding text is kept; an unreadable file would have been reported instead.
  EXPECT_EQ(status->bindings.collect, "ctrl+a");
}

TEST(Tray, FollowsTheIslandAndRunsItsItems) {
  Running r;
  ASSERT_TRUE(r.ready(r.facts()));
  // Reads the first menu item, which is the toggle. The tray must exist, so this is used only
  // after a successful start.
  const auto toggle_text = [&] { return r.menu().front().text; };
  r.on_ui([&] { (void)r.app().emit_json("island-layout", R"({"geometry":{"expanded":true}})"); });
  (void)r.take_events();
  EXPECT_EQ(toggle_text(), "收起便笺");
  // Hiding changes the text although the last layout still says expanded.
  r.on_ui([&] { (void)r.app().emit_json("lifecycle-state", R"({"phase":"hidden"})"); });
  (void)r.take_events();
  EXPECT_EQ(toggle_text(), "显示便笺");
  // The text returns without a new layout event, so the expanded state and the phase are
  // remembered separately: the collapse text needs both an expanded layout and a phase other than
  // hidden.
  r.on_ui([&] { (void)r.app().emit_json("lifecycle-state", R"({"phase":"normal"})"); });
  (void)r.take_events();
  EXPECT_EQ(toggle_text(), "收起便笺");
  // A payload that can't be parsed is ignored and the last known state stays.
  r.on_ui([&] { (void)r.app().emit_json("island-layout", "not json"); });
  (void)r.take_events();
  EXPECT_EQ(toggle_text(), "收起便笺");

  r.on_ui([&] {
    r.facilities().tray->click("quillet-system", "toggle");
    r.facilities().tray->click("quillet-system", "collect");
    r.facilities().tray->click("quillet-system", "exit");
  });
  // The collect request carries the clipboard's sequence number. It is read here after the click,
  // so the comparison relies on the clipboard not changing in between.
  const auto sequence = platform::system_clipboard().sequence_number();
  EXPECT_EQ(r.take_events(), (Events{"main system-request \"toggle\"",
                                     "main system-collect-request " + std::to_string(sequence),
                                     "main storage-exit-request null"}));
  EXPECT_EQ(r.service().state().lock().value()->collections, 1U);
}

TEST(Shortcuts, PressesRunTheirActionOrAreRecorded) {
  Running r;
  ASSERT_TRUE(r.ready(r.facts()));
  // Presses the default toggle combination and answers with the events that followed, so a check
  // sees the effect of one press at a time.
  const auto press = [&](platform::KeyState state = platform::KeyState::pressed) {
    r.on_ui([&] { return r.facilities().shortcuts->press(key("Ctrl+Alt+F9"), state); });
    return r.take_events();
  };
  EXPECT_EQ(press(), Events{"main system-request \"toggle\""});
  // A release does nothing, so a full key stroke acts once.
  EXPECT_TRUE(press(platform::KeyState::released).empty());

  r.open_window("main", true);
  // Being focused is not enough: the main window is refused because of its label.
  EXPECT_EQ(r.on_ui([&] { return system_shortcut_recording(r.app(), "main", true); }).error(),
            "只能在设置窗口录制快捷键");
  r.open_window("settings", false);
  r.on_ui([&] { ok(r.app().get_window("main")->set_focus()); });
  // The right window, but main holds the focus, so the refusal has a different text and recording
  // stays off.
  EXPECT_EQ(r.on_ui([&] { return system_shortcut_recording(r.app(), "settings", true); }).error(),
            "请先激活设置窗口再录制");
  EXPECT_FALSE(r.service().recording());
  // Switching recording off is accepted without the focus, unlike switching it on.
  ASSERT_TRUE(r.on_ui([&] { return system_shortcut_recording(r.app(), "settings", false); }));
  r.on_ui([&] { ok(r.app().get_window("settings")->set_focus()); });
  ASSERT_TRUE(r.on_ui([&] { return system_shortcut_recording(r.app(), "settings", true); }));
  // While recording, a press is sent to every window as its display text and the toggle action
  // does not run.
  EXPECT_EQ(press(), (Events{"main system-shortcut-recorded \"control+alt+F9\"",
                             "settings system-shortcut-recorded \"control+alt+F9\"",
                             "clipboard system-shortcut-recorded \"control+alt+F9\"",
                             "search system-shortcut-recorded \"control+alt+F9\""}));
  // Another window active: the press acts again.
  r.on_ui([&] { ok(r.app().get_window("main")->set_focus()); });
  EXPECT_EQ(press(), Events{"main system-request \"toggle\""});
}

TEST(SystemActions, AFailedWakeIsReportedAndTheRequestStillSent) {
  Running r;
  ASSERT_TRUE(r.ready(r.facts()));
  // Replaced after the start, so only the action below meets the failing wake.
  r.service().seams().wake_webview = [] { return tl::expected<void, std::string>(tl::unexpect, "no resume"); };
  r.on_ui([&] { run_system_action(r.app(), "toggle"); });
  // The order matters: the error is sent first, and the request still follows it.
  EXPECT_EQ(r.take_events(), (Events{"main island-error \"no resume\"", "main system-request \"toggle\""}));
}

TEST(SystemActions, BeforeTheStartOnlyARevealIsKept) {
  Running r;
  // Without a started entry these two are dropped: nothing is sent later and the collection
  // counter stays at zero.
  r.on_ui([&] {
    run_system_action(r.app(), "toggle");
    run_system_action(r.app(), "collect");
  });
  EXPECT_TRUE(r.take_events().empty());
  EXPECT_FALSE(r.service().reveal_pending());
  EXPECT_EQ(r.service().state().lock().value()->collections, 0U);
  r.on_ui([&] { run_system_action(r.app(), "reveal"); });
  EXPECT_TRUE(r.service().reveal_pending());
}

TEST(SystemActions, ClipboardShortcutOpensAdvancesAndHides) {
  Running r;
  const auto window = r.app().state<clipboard_history::window::ClipboardWindow>();
  window->seams().spawn = [](asio::awaitable<void>) {};  // the opening's placement is not looked at here
  const auto press = [&] {
    r.on_ui([&] { run_system_action(r.app(), "clipboard"); });
    return r.take_events();
  };
  // The first press opens a session, which sends no advance event.
  EXPECT_TRUE(press().empty());
  EXPECT_EQ(window->session()->id, 1U);
  // Half a second after the last press, with the session still open, a press advances within it.
  r.clock().advance(milliseconds(500));
  EXPECT_EQ(press(), Events{R"(clipboard clipboard-advance {"session":1,"advance":1})"});
  // After a pause of 1500 ms the press closes the open session instead of advancing it. The press
  // after that opens a new one, so the session number goes from 1 to 2.
  r.clock().advance(milliseconds(1500));
  EXPECT_TRUE(press().empty());
  EXPECT_FALSE(window->session());
  EXPECT_TRUE(press().empty());
  EXPECT_EQ(window->session()->id, 2U);
  // Not accepting captures: nothing happens.
  r.app().state<clipboard_history::Service>()->add_hold();
  // Only 100 ms after the last press an open session would normally advance, so the empty record
  // shows that the hold stopped the press. The session is not closed either.
  r.clock().advance(milliseconds(100));
  EXPECT_TRUE(press().empty());
  EXPECT_EQ(window->session()->id, 2U);
}

TEST(SystemActions, SystemActionCommand) {
  Running r([](ModelFacilities&, const fs::path&) {});
  r.service().seams().reveal_island = [](const framework::AppHandle&, bool forced) -> tl::expected<void, std::string> {
    if (forced) return {};
    return base::fail("未能自动聚焦，请点击便笺继续编辑。");
  };
  const auto act = [&](std::string window, std::string action, bool best) {
    // The last argument decides what a failed reveal answers: false as a plain result when it is
    // set, the error text when it is not.
    return r.await(system_action(r.app(), std::move(window), std::move(action), best));
  };
  EXPECT_EQ(act("settings", "toggle", false).error(), "Only the main window may mutate the sample");
  EXPECT_EQ(act("main", "open", false).error(), "无效系统动作");
  EXPECT_EQ(act("main", "toggle", false), true);
  EXPECT_EQ(act("main", "reveal", true), false);
  EXPECT_EQ(act("main", "reveal", false).error(), "未能自动聚焦，请点击便笺继续编辑。");
  // The entry was not started in this test, yet the command counts the collection.
  // run_system_action drops the same action before the start.
  EXPECT_EQ(act("main", "collect", false), true);
  EXPECT_EQ(r.service().state().lock().value()->collections, 1U);
  // An open search window closes itself instead of the island toggling.
  const auto search = r.app().state<search_window::SearchWindow>();
  search->set_visible(true);
  // Being called at all is the failure here: the toggle has to be taken by the visible search
  // window.
  r.service().seams().reveal_island = [](const framework::AppHandle&, bool) -> tl::expected<void, std::string> {
    ADD_FAILURE() << "the island toggled";
    return {};
  };
  EXPECT_EQ(act("main", "toggle", false), true);
  const auto events = r.take_events();
  const std::string outside = "search search-outside {\"focus\":true,\"session\":" +
                              std::to_string(search_window::current_search_session(*search)) + "}";
  // Searched for rather than compared as a whole, because the record also holds the events of the
  // earlier actions in this test.
  EXPECT_NE(std::find(events.begin(), events.end(), outside), events.end());
}

TEST(SystemStatus, AnswersInKeyOrder) {
  Running r;
  // Builds fresh facts on each call, so the log-on flag of one status does not carry over to the
  // next.
  const auto status_json = [&](bool at_log_on) {
    auto facts = r.facts();
    facts.started_at_log_on = at_log_on;
    auto status = r.on_ui([&] { return read_system_status(r.app(), "main", facts); });
    std::string out;
    write_system_status(out, status.value());
    return out;
  };
  // Compared as exact text, so the key order counts as well. Before the start the bindings are
  // already the defaults while nothing is active.
  EXPECT_EQ(status_json(false),
            R"({"bindings":{"reveal":"Ctrl+Alt+F9","collect":"Ctrl+Alt+F10","clipboard":"Ctrl+Backquote"},)"
            R"("active":[],"errors":[],"autostart":false,"autostartAllowed":false,"collections":0,"startup":"manual"})");
  ASSERT_TRUE(r.ready(r.facts()));
  const auto started = status_json(true);
  EXPECT_NE(started.find(R"("active":["control+alt+F9","control+alt+F10","control+Backquote"])"), std::string::npos);
  EXPECT_NE(started.find(R"("startup":"autostart")"), std::string::npos);
  EXPECT_NE(status_json(false).find(R"("startup":"manual")"), std::string::npos);
  // The main and settings windows may read the status; the search window is refused.
  EXPECT_EQ(r.on_ui([&] { return read_system_status(r.app(), "search", r.facts()); }).error(),
            "此窗口不能访问系统入口");
}

class Configure : public ::testing::Test {
 protected:
  // Each test begins with a started entry and the default shortcuts registered. A constructor
  // can't use the fatal assertions, which return from the function.
  Configure() { EXPECT_TRUE(r_.ready(r_.facts())); }
  tl::expected<SystemStatus, std::string> configure(std::string reveal, std::string collect,
                                                    std::optional<std::string> clipboard = std::nullopt) {
    // Stands between the entry and the real save so that a test can count the calls or make one
    // fail. It captures this, and await runs the coroutine to its end before the lambda goes out
    // of scope.
    BindingsSaver save = [this](std::string bytes) -> asio::awaitable<tl::expected<void, std::string>> {
      // Counted before the failure is answered, so this is the number of attempts, not of files
      // written.
      ++saves_;
      if (save_failure_) co_return tl::expected<void, std::string>(tl::unexpect, *save_failure_);
      co_return save_bindings_file(r_.data_root(), bytes);
    };
    return r_.await(system_configure(r_.app(), "settings", r_.facts(), std::move(reveal), std::move(collect),
                                     std::move(clipboard), save));
  }
  std::optional<std::string> file() const {
    // A missing file becomes an empty optional, which lets a test check that nothing was saved.
    auto bytes = platform::read_file(r_.data_root() / "system-bindings.json");
    return bytes ? std::optional(*bytes) : std::nullopt;
  }

  Running r_;
  int saves_ = 0;
  std::optional<std::string> save_failure_;
};

TEST_F(Configure, RefusalsChangeNothing) {
  struct Case {
    std::string reveal, collect, error;
  };
  // Combinations are compared after parsing, so "alt+ctrl+F9" equals "Ctrl+Alt+F9". An empty text
  // means no shortcut, which leaves one bad text in each of the two middle rows.
  const Case cases[] = {
      {"Ctrl+Alt+F9", "alt+ctrl+F9", "各组快捷键必须不同"},
      {"F9", "", "请使用带修饰键的快捷键"},
      {"", "Ctrl++F9", "快捷键无效，请使用 Ctrl+Alt+F9 等组合"},
      // A swap in one call: the combination is still registered for its old binding.
      {"Ctrl+Alt+F10", "Ctrl+Alt+F9", "这个快捷键已被占用，请换一个"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(configure(c.reveal, c.collect).error(), c.error) << c.reveal;
    EXPECT_EQ(r_.registered(), kDefaultActive) << c.reveal;
  }
  // A refused call ends before the save is reached.
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(file(), std::nullopt);
  // Two empty texts clear reveal and collect. The clipboard argument was left out, so its binding
  // stays.
  EXPECT_EQ(configure("", "").value().active, (std::vector<std::string>{"control+Backquote"}));
}

TEST_F(Configure, RegistersSavesThenUnregistersTheOld) {
  // The reveal text is a new spelling of the combination it already has, so its registration can
  // stay. Only collect moves.
  auto status = configure("control+alt+F9", "Ctrl+Shift+KeyK");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->bindings.reveal, "control+alt+F9");
  EXPECT_EQ(status->active, (std::vector<std::string>{"control+alt+F9", "shift+control+KeyK", "control+Backquote"}));
  // The same shortcuts as in the status but in another order: the status follows the bindings,
  // while here the new one comes last.
  EXPECT_EQ(r_.registered(), (std::vector<std::string>{"control+alt+F9", "control+Backquote", "shift+control+KeyK"}));
  // The file keeps the texts as they were given, not their display forms, and the omitted
  // clipboard is written with its current value.
  EXPECT_EQ(file(), R"({"reveal":"control+alt+F9","collect":"Ctrl+Shift+KeyK","clipboard":"Ctrl+Backquote"})");
  // The moved shortcut acts for its binding.
  r_.on_ui([&] { r_.facilities().shortcuts->press(key("Ctrl+Shift+KeyK")); });
  (void)r_.take_events();
  EXPECT_EQ(r_.service().state().lock().value()->collections, 1U);
  // The same texts again: nothing registered or unregistered, the file written again.
  ASSERT_TRUE(configure("control+alt+F9", "Ctrl+Shift+KeyK", "Ctrl+Backquote"));
  // Saving does not depend on a change in the shortcuts: the second, identical call wrote the file
  // too.
  EXPECT_EQ(saves_, 2);
  EXPECT_EQ(r_.registered(), (std::vector<std::string>{"control+alt+F9", "control+Backquote", "shift+control+KeyK"}));
}

TEST_F(Configure, FailuresUndoTheirRegistrationsAndKeepTheOldShortcuts) {
  r_.facilities().shortcuts->hold_elsewhere(key("Ctrl+KeyB"));
  // Ctrl+KeyA is free and could be registered before Ctrl+KeyB turns out to be taken, so it must
  // be gone again after the error.
  EXPECT_EQ(configure("Ctrl+KeyA", "Ctrl+KeyB").error(), "这个快捷键已被占用，请换一个");
  EXPECT_EQ(r_.registered(), kDefaultActive);
  save_failure_ = "No space left on device (os error 28)";
  // The empty collect would remove Ctrl+Alt+F10, but old shortcuts go only after a successful
  // save, so a failing one finds them still in place.
  EXPECT_EQ(configure("Ctrl+KeyA", "").error(), "No space left on device (os error 28)");
  EXPECT_EQ(r_.registered(), kDefaultActive);
  EXPECT_EQ(r_.service().bindings().reveal, "Ctrl+Alt+F9");
  // The real save, failing: the data root's temporary name is a folder.
  save_failure_.reset();
  ok(platform::write_file_atomic(r_.data_root() / "system-bindings.json", "old"));
  fs::create_directory(r_.data_root() / "system-bindings.tmp");
  EXPECT_EQ(configure("Ctrl+KeyA", "").error(), folder_holding_the_name());
  EXPECT_EQ(file(), "old");
  EXPECT_EQ(r_.registered(), kDefaultActive);
  // Clears the way for the next save, which has to succeed for the call to get as far as
  // unregistering.
  fs::remove(r_.data_root() / "system-bindings.tmp");
  // An old shortcut that will not go: the facility's text; the file and the new registration stay.
  r_.facilities().shortcuts->fail_unregister(key("Ctrl+Alt+F10"), "unregister failed");
  EXPECT_EQ(configure("Ctrl+Alt+F9", "Ctrl+KeyZ").error(), "unregister failed");
  EXPECT_TRUE(r_.facilities().shortcuts->is_registered(key("Ctrl+KeyZ")));
  // The service still names the old collect combination after this error.
  EXPECT_EQ(r_.service().bindings().collect, "Ctrl+Alt+F10");
}

TEST(ConfigureErrors, SuccessDropsEntriesNamingShortcutsOrCtrl) {
  Running r([](ModelFacilities& f, const fs::path&) {
    f.shortcuts->hold_elsewhere(key("Ctrl+Alt+F10"));
    f.tray->fail_next_create("no tray");
  });
  ASSERT_TRUE(r.ready(r.facts()));
  // One entry for the shortcut held elsewhere and one for the tray.
  EXPECT_EQ(r.service().state().lock().value()->errors.size(), 2U);
  // Collect is cleared, so the combination held elsewhere is not tried again and the call can
  // succeed. The saver here only reports success and writes nothing.
  auto status = r.await(system_configure(r.app(), "main", r.facts(), "Ctrl+Alt+F9", "", std::nullopt,
                                         [](std::string) -> asio::awaitable<tl::expected<void, std::string>> {
                                           co_return tl::expected<void, std::string>();
                                         }));
  ASSERT_TRUE(status);
  // The tray entry goes as well, because its advice text mentions a Ctrl+ combination.
  EXPECT_TRUE(status->errors.empty());
  EXPECT_EQ(status->bindings.clipboard, "Ctrl+Backquote");
}

// The running program at <folder>/app/<the installed program's file>, optionally named as installed.
void install_at(ModelFacilities& f, const fs::path& folder) {
  fs::create_directories(folder / "app");
  const auto exe = folder / "app" / std::string(kInstalledExecutableName);
  // An empty file is enough: it is never run, only its path matters.
  ok(platform::write_file_atomic(exe, ""));
  // Captures the path by value, since the function is called long after this helper has returned.
  f.executable = [exe] { return tl::expected<fs::path, std::string>(exe); };
  // Built after f.executable is replaced, because it is given that function. The autostart made
  // earlier would still refer to the test program.
  f.autostart = std::make_shared<platform::Autostart>(platform::AutostartSettings{
      "Quillet", {"--autostart"}, folder / "config", f.registry, f.executable});
}

void uninstall_entry(platform::Registry& registry, const std::string& name, const std::string& display,
                     const std::string& location) {
  // Each name makes a key of its own, so several entries may share one display name.
  const std::string key = std::string(platform::kUninstallKey) + "\\" + name;
  ok(registry.create_key(key));
  ok(registry.write_value(key, "DisplayName", display));
  ok(registry.write_value(key, "InstallLocation", location));
}

TEST(InstalledCopy, ScansTheUninstallEntries) {
  struct Case {
    std::vector<std::array<std::string, 2>> entries;  // display name, location ("@" = the app folder)
    platform::RuntimeProfile profile;
    bool installed;
  };
  using P = platform::RuntimeProfile;
  // The copy counts as installed only in production, with the exact display name and a location
  // that is the program's folder. One matching pair of quotes is removed, a lone quote is not. A
  // later entry can match after an earlier one fails, and "@/../app" resolves to the same folder.
  const Case cases[] = {
      {{{"Quillet", "@"}}, P::production, true},
      {{{"Quillet", "@"}}, P::development, false},
      {{{"Quillet", "@"}}, P::automation, false},
      {{{"quillet", "@"}}, P::production, false},
      {{{"Quillet", "\"@\""}}, P::production, true},
      {{{"Quillet", "\"\""}}, P::production, false},
      {{{"Quillet", "\"@"}}, P::production, false},
      {{{"Quillet", "/elsewhere"}, {"Quillet", "@/../app"}}, P::production, true},
      {{}, P::production, false},
  };
  for (const auto& c : cases) {
    fs::path app;
    Running r([&](ModelFacilities& f, const fs::path& folder) {
      install_at(f, folder);
      app = folder / "app";
      int n = 0;
      for (const auto& [display, location] : c.entries) {
        std::string where = location;
        // Puts the real folder in place of "@", since the temporary path is known only now.
        // Locations without the sign are written as they are.
        if (const auto at = where.find('@'); at != std::string::npos) where.replace(at, 1, app.string());
        uninstall_entry(*f.registry, "entry" + std::to_string(n++), display, where);
      }
    });
    // A row without entries has no location to print, so the message is guarded.
    EXPECT_EQ(is_installed_copy(r.service(), c.profile), c.installed) << (c.entries.empty() ? "" : c.entries[0][1]);
  }
}

TEST(Autostart, RefusedOutsideTheInstalledCopy) {
  // Nothing is installed here: the program is not under the installed name and the registry has no
  // uninstall entry.
  Running r;
  const auto result = r.await(system_autostart(r.app(), "settings", r.facts(), true));
  EXPECT_EQ(result.error(), "请在安装后的正式程序中配置开机启动");
  EXPECT_EQ(r.await(system_autostart(r.app(), "search", r.facts(), true)).error(), "此窗口不能访问系统入口");
}

TEST(Autostart, SwitchesTheRunEntryAndReadsItBack) {
  fs::path folder;
  Running r([&](ModelFacilities& f, const fs::path& where) {
    folder = where;
    install_at(f, where);
    // Together with install_at this makes the running program an installed copy, which the switch
    // requires.
    uninstall_entry(*f.registry, "Quillet", "Quillet", (where / "app").string());
  });
  const auto exe = (folder / "app" / std::string(kInstalledExecutableName)).string();
  const auto status = r.await(system_autostart(r.app(), "settings", r.facts(), true));
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->autostart);
  EXPECT_TRUE(status->autostart_allowed);
  // The path is quoted, so one containing spaces still reads as a single program, and the argument
  // follows outside the quotes.
  EXPECT_EQ(r.facilities().registry->read_text(platform::kRunKey, "Quillet"), "\"" + exe + "\" --autostart");
  // Switching on leaves a file next to the registry value; switching off below has to remove it.
  EXPECT_TRUE(fs::exists(r.facilities().autostart->entry_path()));
  // The path without quotes is not this program's entry.
  ok(r.facilities().registry->write_value(platform::kRunKey, "Quillet", exe + " --autostart"));
  // The state compares the whole command, so a value under the right name is not enough.
  EXPECT_EQ(read_autostart_state(r.service(), platform::RuntimeProfile::production), false);
  const auto off = r.await(system_autostart(r.app(), "main", r.facts(), false));
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->autostart);
  EXPECT_FALSE(fs::exists(r.facilities().autostart->entry_path()));
  // A registry that refuses the write: its text.
  r.facilities().registry->fail_writes("Access is denied. (os error 5)");
  // The registry's own text reaches the caller unchanged.
  EXPECT_EQ(r.await(system_autostart(r.app(), "main", r.facts(), true)).error(), "Access is denied. (os error 5)");
}

}  // namespace
}  // namespace quillet::system_entry
