// The running application: start order, exit, the UI thread, and the road of a call from the
// transport through the permission check to the handlers and back.
#include "framework/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/version.hpp"
#include "base/try.hpp"

namespace framework {
namespace {

// The origin given to the application and the default for calls made by Answers; a test that calls
// from elsewhere passes its own.
constexpr std::string_view kOrigin = "http://127.0.0.1:4100";

std::shared_ptr<const PermissionAuthority> test_authority() {
  // These tables are static and outlive the function, while the arrays `app` and `grants` end with
  // it, so the authority must not hold on to those two.
  static const std::array<std::string_view, 1> notes_commands = {"ping"};
  static const std::array<CommandFamily, 1> plugins = {{{"notes", "notes", notes_commands, {}}}};
  const std::string_view app[] = {"storage_save", "session_info", "storage_fault"};
  // The grants are uneven on purpose. storage_save belongs to main alone, so settings can be
  // refused, and storage_fault is granted although no handler knows it, which separates "not
  // found" from "not allowed".
  const GrantEntry grants[] = {
      {"storage_save", "main"},
      {"session_info", "main"},
      {"session_info", "settings"},
      {"storage_fault", "main"},
      {"plugin:event|listen", "main"},
      {"plugin:event|unlisten", "main"},
      {"plugin:app|version", "settings"},
      {"plugin:window|toggle_maximize", "settings"},
      {"plugin:window|outer_position", "settings"},
      {"plugin:notes|ping", "main"},
  };
  auto built = PermissionAuthority::build(app, grants, {}, plugins);
  if (!built) ADD_FAILURE() << built.error();
  // After a failed build value() throws, so the failure recorded above comes with its reason
  // before the test ends.
  return std::make_shared<const PermissionAuthority>(std::move(built).value());
}

Context test_context() { return {"Quillet", std::string(base::app_version), "app.quillet.desktop", test_authority(), {}}; }

// Runs an application on its own thread; the loop ends with the fixture.
class Running {
 public:
  // The thread starts in the body, not in the initialiser list, because done_ and result_ are
  // declared after thread_ and must exist before it uses them. The wait then ends when the loop
  // runs or run() has already returned, so a refused start cannot hang it.
  explicit Running(App app) : app_(std::move(app)) {
    thread_ = std::thread([this] {
      result_ = app_.run();
      done_ = true;
    });
    while (!done_ && !app_.handle().ui_thread().running()) std::this_thread::yield();
  }
  ~Running() {
    // Not joinable once join() was called; joining twice would throw.
    if (thread_.joinable()) {
      // This exit passes through the exit hook as well, so a hook that refuses each time would
      // leave the join below waiting for ever.
      app_.handle().exit(0);
      thread_.join();
    }
  }
  AppHandle handle() const { return app_.handle(); }
  // Everything queued on the loop so far has run.
  void sync() const {
    (void)app_.handle().ui_thread().call([] {});
  }
  // Waits for run() to return, so the test must have caused an exit first. result_ needs no lock,
  // because joining the thread makes its write visible here.
  tl::expected<int, std::string> join() {
    thread_.join();
    return result_;
  }

 private:
  App app_;
  std::thread thread_;
  // Atomic because the constructor polls it while the other thread sets it.
  std::atomic<bool> done_{false};
  tl::expected<int, std::string> result_ = 0;
};

// Collects responses that may arrive on the UI thread. The mutex and the list are shared pointers,
// so a resolver that answers late still has somewhere to write after this object is gone.
struct Answers {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Response>> got = std::make_shared<std::vector<Response>>();
  Invoke call(std::string command, std::string window, json::Value body = json::Object{},
              std::string_view origin = kOrigin) const {
    // The resolver copies `command` here, before the return statement moves it into the call. The
    // callback captures the two pointers, not `this`.
    Resolver resolver(command, [mutex = mutex, got = got](Response r) {
      std::lock_guard lock(*mutex);
      got->push_back(std::move(r));
    });
    return {std::move(command), std::move(window), std::string(origin), std::move(body), {}, std::move(resolver)};
  }
  // Empties the list as it reads it, so each check sees only the answers since the last one. An
  // error is rendered as "error Command storage_fault not found", a success as "ok 7".
  std::vector<std::string> take() const {
    std::lock_guard lock(*mutex);
    std::vector<std::string> out;
    for (const auto& r : *got) out.push_back((r.kind == Response::Kind::error ? "error " : "ok ") + r.text);
    got->clear();
    return out;
  }
};

TEST(App, PluginsThenSetupThenExitCode) {
  std::vector<std::string> order;
  base::ManualClock clock;
  Builder builder(test_context(), clock);
  builder
      .plugin({"single-instance",
               [&](const AppHandle&) -> tl::expected<void, std::string> {
                 order.push_back("single-instance");
                 return {};
               },
               {}})
      .plugin({"updater",
               [&](const AppHandle&) -> tl::expected<void, std::string> {
                 order.push_back("updater");
                 return {};
               },
               {}})
      .setup([&](const AppHandle& app) -> tl::expected<void, std::string> {
        order.push_back("setup");
        // Setup runs on the UI thread, so this call records 3 before it returns; the next one
        // finds a code already set and leaves it.
        app.exit(3);
        app.exit(4);  // the first exit decides
        return {};
      });
  auto app = builder.build();
  ASSERT_TRUE(app);
  // run() takes over the test's own thread until the loop ends, so `order` needs no lock.
  EXPECT_EQ(app->run(), 3);
  EXPECT_EQ(order, (std::vector<std::string>{"single-instance", "updater", "setup"}));
  // The loop has ended: nothing reaches it any more, and a second run is refused.
  EXPECT_EQ(app->handle().run_on_main_thread([] {}).error(), "UI thread unavailable");
  EXPECT_EQ(app->run().error(), "UI thread unavailable");

  // Both faults, a framework family's name and a name used twice, are held back by plugin() and
  // show up only in build().
  EXPECT_FALSE(Builder(test_context(), clock).plugin({"event", {}, {}}).build());
  EXPECT_FALSE(Builder(test_context(), clock).plugin({"a", {}, {}}).plugin({"a", {}, {}}).build());
}

TEST(App, FailuresAndExitsBeforeSetupEndTheRun) {
  base::ManualClock clock;
  bool setup_ran = false;
  const auto setup = [&](const AppHandle&) -> tl::expected<void, std::string> {
    setup_ran = true;
    return base::fail("main window unavailable");
  };
  auto failing = Builder(test_context(), clock).setup(setup).build();
  // The error that setup returns becomes the result of run() unchanged.
  EXPECT_EQ(failing->run().error(), "main window unavailable");

  // A plugin that hands over to a running copy stops this one before setup.
  setup_ran = false;
  auto second = Builder(test_context(), clock)
                    .plugin({"single-instance",
                             [](const AppHandle& app) -> tl::expected<void, std::string> {
                               // Code 0 still counts as an exit, because run() asks whether a code
                               // is set and not whether it is nonzero.
                               app.exit(0);
                               return {};
                             },
                             {}})
                    .setup(setup)
                    .build();
  EXPECT_EQ(second->run(), 0);
  EXPECT_FALSE(setup_ran);

  auto early = Builder(test_context(), clock).setup(setup).build();
  // With no loop to take the request, exit() stores 5 directly. run() then returns it at once,
  // which is why setup never runs.
  early->handle().exit(5);
  EXPECT_EQ(early->run(), 5);
  EXPECT_FALSE(setup_ran);
}

TEST(App, ExitRequestedHookMayKeepTheAppRunning) {
  base::ManualClock clock;
  std::atomic<int> asked{0};
  Running running(*Builder(test_context(), clock)
                       .on_exit_requested([&](const AppHandle&, ExitRequest& request) {
                         // Refuses the first request only: `asked` is 0 then, and 1 by the second.
                         if (asked++ == 0) request.prevent_exit();
                       })
                       .build());
  running.handle().exit(1);
  // exit() from this thread is merely queued; waiting here makes sure the hook has refused before
  // the loop is checked.
  running.sync();
  EXPECT_TRUE(running.handle().ui_thread().running());
  running.handle().exit(2);
  // The refused code 1 was never recorded, so 2 is free to become the result.
  EXPECT_EQ(running.join(), 2);
  EXPECT_EQ(asked, 2);
}

TEST(App, RunOnMainThreadRunsOnTheLoopUntilItEnds) {
  base::ManualClock clock;
  auto app = *Builder(test_context(), clock).build();
  // The handle has its own hold on the core, so it stays usable after `app` is moved away and
  // after the loop has ended.
  const auto handle = app.handle();
  EXPECT_EQ(handle.run_on_main_thread([] {}).error(), "UI thread unavailable");  // not started yet
  std::atomic<bool> on_ui{false};
  {
    // The inner scope ends the loop: its closing brace runs the destructor, which exits and joins
    // before the last check.
    Running running(std::move(app));
    // The task refers to locals of this test; the sync() below makes sure it has finished before
    // they are read.
    ASSERT_TRUE(handle.run_on_main_thread([&] { on_ui = handle.ui_thread().is_ui_thread(); }));
    running.sync();
    EXPECT_TRUE(on_ui);
  }
  EXPECT_EQ(handle.run_on_main_thread([] {}).error(), "UI thread unavailable");
}

TEST(App, CallsPassTheAuthorityThenTheirHandler) {
  base::ManualClock clock;
  std::vector<std::string> routed;  // touched on the UI thread only
  Builder builder(test_context(), clock);
  builder
      .plugin({"notes",
               {},
               [&](const AppHandle&, Invoke& call) {
                 // The plugin sees the full command, "plugin:notes|ping", not only the part after
                 // its family.
                 routed.push_back(call.command);
                 call.resolver.resolve_json("\"pong\"");
                 return true;
               }})
      .invoke_handler([&](const AppHandle&, Invoke& call) {
        // Recorded before the filter below, so `routed` also shows calls that the handler turns
        // down, and a refused call that got this far would be noticed.
        routed.push_back(call.command);
        // Returning false leaves the call unclaimed, and route() answers it as not found.
        if (call.command != "storage_save" && call.command != "session_info") return false;
        if (call.command == "session_info" && call.window == "main") throw std::runtime_error("body failed");
        if (call.command == "session_info") {
          call.resolver.resolve(json::Object{{"window", call.window}});
        } else {
          // Taken, then dropped unanswered: the resolver answers for it.
          Invoke taken = std::move(call);
        }
        // True although the call was taken away: the command was known, and the dropped resolver
        // has already answered.
        return true;
      });
  Running running(*builder.build());
  const auto app = running.handle();
  // Must come before the calls, since until an origin is set every page counts as remote.
  app.set_app_origin(std::string(kOrigin));
  Answers answers;

  app.invoke(answers.call("session_info", "settings"));
  app.invoke(answers.call("storage_save", "settings"));  // not granted to settings
  app.invoke(answers.call("storage_save", "main"));
  app.invoke(answers.call("storage_fault", "main"));  // granted, but no command
  // Only the port differs from the application's origin, which is enough to make the page remote.
  app.invoke(answers.call("session_info", "main", json::Object{}, "http://127.0.0.1:9999"));
  app.invoke(answers.call("plugin:notes|ping", "main"));
  app.invoke(answers.call("plugin:app|version", "settings"));
  app.invoke(answers.call("session_info", "main"));  // the handler throws
  running.sync();
  // Calls run in the order they were queued, so the answers can be compared by position.
  EXPECT_EQ(answers.take(), (std::vector<std::string>{
                                "ok {\"window\":\"settings\"}",
                                "error Command storage_save not allowed by ACL",
                                "error Command storage_save ended without an answer",
                                "error Command storage_fault not found",
                                "error Command session_info not allowed by ACL",
                                "ok \"pong\"",
                                "ok \"" + std::string(base::app_version) + "\"",
                                "error Command session_info ended without an answer",
                            }));
  // Five of the eight calls get this far. The two refused by the authority never do, and
  // plugin:app|version is answered by the framework itself.
  EXPECT_EQ(routed, (std::vector<std::string>{"session_info", "storage_save", "storage_fault", "plugin:notes|ping",
                                              "session_info"}));
}

TEST(App, PageListenersReceiveEmitsThroughTheirWindowSink) {
  base::ManualClock clock;
  Running running(*Builder(test_context(), clock).build());
  const auto app = running.handle();
  app.set_app_origin(std::string(kOrigin));
  Answers answers;
  auto got = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  // Stands in for main's page: whatever its listeners are sent arrives here as text, such as
  // "update-prepare#8=5" for event, listener id and payload.
  app.events().attach("main", [got, mutex](const EventMessage& m) {
    std::lock_guard lock(*mutex);
    got->push_back(m.event + "#" + std::to_string(m.id) + "=" + m.payload);
  });

  // This page proposes its own id, 7, and gets it back. The next call names none and is given 8.
  app.invoke(answers.call("plugin:event|listen", "main", json::Object{{"event", "storage-exit-request"}, {"id", 7}}));
  app.invoke(answers.call("plugin:event|listen", "main",
                          json::Object{{"event", "update-prepare"}, {"target", json::Object{{"kind", "Any"}}}}));
  app.invoke(answers.call("plugin:event|listen", "main", json::Object{{"id", 1}}));
  running.sync();
  const auto listened = answers.take();
  ASSERT_EQ(listened.size(), 3U);
  EXPECT_EQ(listened[0], "ok 7");
  EXPECT_EQ(listened[1], "ok 8");
  // Finding the text at position 0 makes this a prefix check, so the rest of the message may
  // change freely.
  EXPECT_EQ(listened[2].rfind("error invalid args `event` for command `plugin:event|listen`", 0), 0U) << listened[2];

  ASSERT_TRUE(app.emit_to("main", "storage-exit-request", json::Value()));
  // Nobody listens in settings, so this succeeds without reaching main, whose listener has the
  // same event name.
  ASSERT_TRUE(app.emit_to("settings", "storage-exit-request", json::Value()));
  ASSERT_TRUE(app.emit("update-prepare", json::Value(5)));
  EXPECT_FALSE(app.emit("not an event", json::Value()));
  // Queued like any other call, so the sync() below has to come before the next emit, or payload 6
  // could still be delivered.
  app.invoke(answers.call("plugin:event|unlisten", "main", json::Object{{"event", "update-prepare"}, {"id", 8}}));
  running.sync();
  ASSERT_TRUE(app.emit("update-prepare", json::Value(6)));
  {
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*got, (std::vector<std::string>{"storage-exit-request#7=null", "update-prepare#8=5"}));
  }

  // Native listeners run later, on the UI thread.
  std::atomic<int> heard{0};
  app.listen_any("update-ended", [&](const EventMessage& m) {
    // Counts only if both the payload and the thread are right, so a listener called directly by
    // emit() on the test's thread would leave `heard` at 0.
    if (m.payload == "5" && app.ui_thread().is_ui_thread()) ++heard;
  });
  ASSERT_TRUE(app.emit("update-ended", json::Value(5)));
  running.sync();
  EXPECT_EQ(heard, 1);
}

TEST(App, PagesHearTheirOwnWindowsBlurMovesAndResizes) {
  base::ManualClock clock;
  Running running(*Builder(test_context(), clock).build());
  const auto app = running.handle();
  app.set_app_origin(std::string(kOrigin));
  auto got = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  Answers answers;
  // Both pages listen for all three events, which gives six answers. An event sent to the wrong
  // window would therefore show up in `got`.
  for (const std::string label : {"main", "settings"}) {
    app.events().attach(label, [got, mutex, label](const EventMessage& m) {
      std::lock_guard lock(*mutex);
      got->push_back(label + " " + m.event + "=" + m.payload);
    });
    for (const char* event : {"window://blur", "window://moved", "window://resized"}) {
      // The target names the window itself, matching the window target these events are sent with.
      app.invoke(answers.call("plugin:event|listen", label,
                              json::Object{{"event", event}, {"target", json::Object{{"kind", "Window"}, {"label", label}}}}));
    }
  }
  running.sync();
  EXPECT_EQ(answers.take().size(), 6U);

  WindowConfig main;
  main.label = "main";
  const auto window = app.create_window(main);
  ASSERT_TRUE(window);
  WindowConfig settings;
  settings.label = "settings";
  // Opened without focus, since the expected list has main losing it only after the resize.
  settings.focused = false;
  ASSERT_TRUE(app.create_window(settings));
  ASSERT_TRUE(window->set_position(Position{-40, 120}));
  ASSERT_TRUE(window->set_size(Size{640, 480}));
  ASSERT_TRUE(window->lose_focus());
  running.sync();
  std::lock_guard lock(*mutex);
  // The focus main gains at creation is missing because pages are told only of its loss, and
  // settings hears nothing of what happens to main.
  EXPECT_EQ(*got, (std::vector<std::string>{R"(main window://moved={"x":-40,"y":120})",
                                            R"(main window://resized={"width":640,"height":480})",
                                            "main window://blur=null"}));
}

TEST(App, WindowEventsAreQueuedToTheHookAndCloseCanBePrevented) {
  base::ManualClock clock;
  std::vector<std::string> seen;  // UI thread only
  Builder builder(test_context(), clock);
  builder.on_window_event([&](const AppHandle&, const Window& window, const WindowEvent& event) {
    if (const auto* close = std::get_if<window_event::CloseRequested>(&event)) {
      seen.push_back(window.label() + " close requested");
      // prevent_close() works on a const event, and the close handler reads the outcome from its
      // own copy of the request.
      if (window.label() == "main") close->prevent_close();
    } else if (std::holds_alternative<window_event::Destroyed>(event)) {
      seen.push_back(window.label() + " destroyed");
    } else if (const auto* focus = std::get_if<window_event::Focused>(&event)) {
      seen.push_back(window.label() + (focus->focused ? " focus" : " blur"));
    }
  });
  Running running(*builder.build());
  const auto app = running.handle();
  app.set_app_origin(std::string(kOrigin));

  WindowConfig main;
  main.label = "main";
  const auto main_window = app.create_window(main);
  ASSERT_TRUE(main_window);
  WindowConfig settings;
  settings.label = "settings";
  settings.visible = false;
  ASSERT_TRUE(app.create_window(settings));
  // A label is unique among open windows; once settings is destroyed, the same configuration is
  // accepted again below.
  EXPECT_EQ(app.create_window(settings).error(), "a window with label `settings` already exists");

  // close() only queues the request, so neither window is gone when these two lines return.
  ASSERT_TRUE(main_window->close());
  ASSERT_TRUE(app.get_window("settings")->close());
  running.sync();  // the close requests
  // The destroyed event reaches the hook through a second post, made while the close request runs.
  // That lands behind the task the first sync() waited for, so one wait is not enough.
  running.sync();  // the destruction they led to
  // Hidden settings contributes no focus entry, and main has no destroyed entry because its close
  // was prevented.
  EXPECT_EQ(seen, (std::vector<std::string>{"main focus", "main close requested", "settings close requested",
                                            "settings destroyed"}));
  EXPECT_TRUE(main_window->is_open());
  EXPECT_FALSE(app.get_window("settings"));

  // Window commands act on the calling window.
  Answers answers;
  ASSERT_TRUE(app.create_window(settings));
  app.invoke(answers.call("plugin:window|toggle_maximize", "settings"));
  app.invoke(answers.call("plugin:window|outer_position", "settings"));
  running.sync();
  // A window command without a result answers null. The position is that of the window just
  // created again, which nothing has moved.
  EXPECT_EQ(answers.take(), (std::vector<std::string>{"ok null", "ok {\"x\":0,\"y\":0}"}));
  EXPECT_TRUE(app.get_window("settings")->is_maximized().value());
}

}  // namespace
}  // namespace framework
