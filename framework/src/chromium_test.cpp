// The browser's command line, finding it, and one run of headless Chromium through the driver:
// a window's page loads from the bridge, calls a command, receives an event, is frozen and
// resumed, and leaves no process behind. Skipped when chromium is not installed.
#include "framework/chromium.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "base/version.hpp"
#include "framework/web_assets_build.hpp"
#include "framework/webviews.hpp"
#include "json/codec.hpp"
#include "json/write.hpp"
#include "support/temp_folder.hpp"
#include "web_messages.hpp"

namespace framework {
namespace {

// Builds an environment lookup from a fixed map, so a test decides exactly which variables exist.
// A name outside the map gives nullopt, which means unset, not an empty value. The map is moved
// into the closure, so the returned lookup owns its data and may outlive the call.
platform::EnvironmentLookup env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// Two argument lists are built from one options object: the first with the switches at their
// defaults, the second after three of them are turned on. Flags that must be opt-in are therefore
// checked both absent and present.
TEST(Chromium, CommandLineIsQuietAndCarriesNoPage) {
  BrowserOptions options;
  options.program = "/usr/bin/chromium";
  options.profile_dir = "/data/webview";
  auto args = browser_arguments(options);
  for (const auto* flag : {"--remote-debugging-pipe", "--user-data-dir=/data/webview", "--disable-gpu",
                           "--disable-quic", "--no-first-run", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync", "--no-startup-window",
                           "--disable-renderer-backgrounding", "--disable-background-timer-throttling",
                           "--disable-backgrounding-occluded-windows", "--disable-extensions",
                           "--disable-background-mode"}) {
    EXPECT_NE(std::find(args.begin(), args.end(), flag), args.end()) << flag;
  }
  // The prefix tests matter here: an argument starting with "http" would be a page address, and
  // the port flag carries its value after "=", so comparing the whole string would miss it.
  for (const auto& a : args) {
    EXPECT_FALSE(a.starts_with("http")) << a;
    EXPECT_NE(a, "--no-sandbox");
    EXPECT_NE(a, "--headless");
    EXPECT_FALSE(a.starts_with("--remote-debugging-port")) << a;
  }
  options.headless = true;
  options.no_sandbox = true;
  options.devtools_port = 9333;
  args = browser_arguments(options);
  EXPECT_NE(std::find(args.begin(), args.end(), "--headless"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--no-sandbox"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--remote-debugging-port=9333"), args.end());
}

// The preferences file belongs to the browser, so the writer has to merge into it. The seed has
// one key nested beside the ones to be written and one unrelated top-level key, and both have to
// come through unchanged.
TEST(Chromium, WindowPreferencesAreMergedIntoWhatTheBrowserKeeps) {
  test_support::TempFolder folder;
  const auto preferences = folder.path() / "Default" / "Preferences";
  std::filesystem::create_directories(preferences.parent_path());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before write_window_preferences reads it.
  std::ofstream(preferences) << R"({"browser":{"window_placement":{"left":3}},"extensions":{"x":1}})";
  ASSERT_TRUE(write_window_preferences(folder.path()));
  std::ifstream in(preferences);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << text;
  // The seed already has a "browser" object, so new keys must be added inside it. Replacing the
  // whole object would lose {"left":3} while still setting custom_chrome_frame.
  EXPECT_EQ(json::to_text(*parsed->find("browser")->find("window_placement")), R"({"left":3})");
  EXPECT_EQ(json::to_text(*parsed->find("extensions")), R"({"x":1})");
  EXPECT_EQ(json::to_text(*parsed->find("browser")->find("custom_chrome_frame")), "false");
  EXPECT_EQ(json::to_text(*parsed->find("translate")->find("enabled")), "false");
  // A file the browser left broken is replaced, not kept.
  std::ofstream(preferences, std::ios::trunc) << "{broken";
  // The call has to succeed although the text on disk no longer parses. Only the validity of the
  // new file is checked here, as there was nothing in the old one to keep.
  ASSERT_TRUE(write_window_preferences(folder.path()));
  std::ifstream again(preferences);
  const std::string fresh((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(json::parse(fresh)) << fresh;
}

TEST(Chromium, FindsTheBrowserAndReadsTheEnvironment) {
  EXPECT_EQ(find_browser(env({{"QUILLET_BROWSER", "/bin/sh"}})), std::filesystem::path("/bin/sh"));
  // A bare name is looked up along PATH in order: /nowhere has no sh, so the search goes on to
  // /bin.
  EXPECT_EQ(find_browser(env({{"QUILLET_BROWSER", "sh"}, {"PATH", "/nowhere:/bin"}})),
            std::filesystem::path("/bin/sh"));
  // A configured path that does not exist is an error, just as an empty search of PATH is in the
  // next case.
  EXPECT_FALSE(find_browser(env({{"QUILLET_BROWSER", "/nonexistent/chromium"}})));
  EXPECT_FALSE(find_browser(env({{"PATH", "/nowhere"}})));

  // With no DISPLAY in the lookup the browser runs headless; adding DISPLAY below turns that off.
  // The sandbox is left out exactly when the effective user is root.
  const auto headless = browser_options("/p", env({{"QUILLET_BROWSER", "/bin/sh"}}));
  ASSERT_TRUE(headless);
  EXPECT_TRUE(headless->headless);
  EXPECT_FALSE(headless->devtools_port);
  EXPECT_EQ(headless->no_sandbox, ::geteuid() == 0);
  const auto shown = browser_options("/p", env({{"QUILLET_BROWSER", "/bin/sh"}, {"DISPLAY", ":0"},
                                                 {"QUILLET_DEVTOOLS_PORT", "9222"}}));
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->headless);
  EXPECT_EQ(shown->devtools_port, 9222);
  // Each bad port makes browser_options fail as a whole instead of being ignored: no number, zero,
  // one past the top of the range 1 to 65535, and "92 22", which a parser that stops at the first
  // odd character would read as 92.
  for (const auto* bad : {"x", "0", "65536", "92 22"}) {
    EXPECT_FALSE(browser_options("/p", env({{"QUILLET_BROWSER", "/bin/sh"}, {"QUILLET_DEVTOOLS_PORT", bad}})))
        << bad;
  }
}

// Browsers that break the start in each way, as small scripts: each is ended and named.
TEST(Chromium, ABrowserThatEndsStaysSilentOrFloodsTheDevToolsPipeIsReportedAndEnded) {
  // As the program does: the farewell to a browser that is gone must not end the test.
  platform::ignore_broken_pipe_signal();
  test_support::TempFolder folder;
  // Only the silent one waits out its limit; the others end or flood well within theirs, even
  // on a busy machine.
  const struct {
    // Used three times: as the script's file name, as the stem of its profile folder and in the
    // failure message.
    std::string_view name;
    // The scripts write to the driver on descriptor 4. The flood is 40000000 bytes of 'a', more
    // than 32 MiB (33554432 bytes), and holds no NUL, so the message never ends and the size limit
    // has to stop it. The exec makes sleep take over the shell's process, so no second process
    // stays behind the one that was started.
    std::string_view script;
    std::chrono::seconds limit;
    // A part of the expected error, not all of it: the first case goes on with a path that differs
    // from run to run.
    std::string_view says;
  } cases[] = {
      {"ends", "exit 3", std::chrono::seconds(10), "ended at start with status 3; its messages are in "},
      {"silent", "exec sleep 30", std::chrono::seconds(1), "did not answer on its DevTools pipe within 1 s; it was ended"},
      {"floods", "head -c 40000000 /dev/zero | tr '\\0' a >&4; exec sleep 30", std::chrono::seconds(10),
       "sent a DevTools message over 32 MiB"},
  };
  for (const auto& c : cases) {
    const auto program = folder.path() / c.name;
    // The stream must be closed before the launch. Besides flushing the text, this matters because
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    BrowserOptions options;
    options.program = program;
    options.profile_dir = folder.path() / (std::string(c.name) + "-profile");
    options.headless = true;
    options.start_limit = c.limit;
    const auto launched = Browser::launch(options);
    ASSERT_FALSE(launched) << c.name;
    EXPECT_NE(launched.error().find(c.says), std::string::npos) << launched.error();
    EXPECT_TRUE(launched.error().starts_with(program.string())) << launched.error();
  }
}

// Text that is no DevTools message is passed over; the browser's answers still arrive.
TEST(Chromium, MalformedMessagesAreCountedAndIgnored) {
  // The browser here ends once it has read a byte, so the farewell may meet a closed pipe.
  platform::ignore_broken_pipe_signal();
  test_support::TempFolder folder;
  const auto program = folder.path() / "garbled";
  // Three messages, each ended by a NUL: text that is no JSON, JSON that is no object, and a
  // proper answer to id 1, which the launch needs in order to succeed. The head command then
  // blocks on descriptor 3, so the script stays alive until the driver has written something.
  std::ofstream(program) << "#!/bin/sh\nprintf 'not json\\000[1,2]\\000{\"id\":1,\"result\":{}}\\000' >&4\nexec head -c 1 <&3 >/dev/null\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  BrowserOptions options;
  options.program = program;
  options.profile_dir = folder.path() / "profile";
  options.headless = true;
  options.start_limit = std::chrono::seconds(5);
  const auto launched = Browser::launch(options);
  ASSERT_TRUE(launched) << launched.error();
  // "not json" and "[1,2]" are the two counted; the third message is the answer and is not.
  EXPECT_EQ((*launched)->malformed_messages(), 2u);
  (*launched)->close();
  EXPECT_FALSE((*launched)->running());
}

// The page takes its token from the URL fragment and sends it as a header with each command, and
// as the first WebSocket message before it subscribes to 'greet'. It reports its progress through
// 'hello': "loaded" at once, "listening" after the subscription is sent, "event" for each message
// received. The answer to "loaded" becomes the document title, which lets a test read a command's
// reply back from the page.
constexpr std::string_view kPageScript = R"(
const token = new URLSearchParams(location.hash.slice(1)).get('token');
async function call(command, args) {
  const r = await fetch('/ipc/' + encodeURIComponent(command), {method: 'POST',
    headers: {'Content-Type': 'application/json', 'X-Quillet-Window-Token': token}, body: JSON.stringify(args)});
  return r.status + ' ' + await r.text();
}
document.addEventListener('freeze', () => { window.froze = true; });
document.addEventListener('resume', () => { window.resumed = true; });
const ws = new WebSocket('ws://' + location.host + '/events');
ws.onopen = () => {
  ws.send(JSON.stringify({token}));
  ws.send(JSON.stringify({listen: {event: 'greet', id: 5, target: {kind: 'Any'}}}));
  call('hello', {step: 'listening'});
};
ws.onmessage = (m) => { call('hello', {step: 'event', message: JSON.parse(m.data)}); };
call('hello', {step: 'loaded', window: new URLSearchParams(location.search).get('window')})
  .then((answer) => { document.title = answer; });
)";

// Every process of the browser's group, with its command line.
std::vector<std::string> group_command_lines(pid_t group) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Only the entries of /proc whose names are all digits are processes.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field of stat is the program name in parentheses, and it may itself hold spaces
    // or parentheses. Searching for the last ')' copes with that: "12 (a) b) S 1 12" leaves "S 1
    // 12", read as state, parent and group. A process that ended since the listing gives empty
    // text, no ')' and is skipped.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long parent = 0;
    long pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp != group) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    // The arguments in cmdline are separated by NUL bytes. Building the string from iterators
    // keeps them, so a later find covers every argument and not just the first.
    out.emplace_back((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  }
  return out;
}

// A log shared between the command handler, which adds to it, and the test thread, which waits on
// it. Records are never removed, so a wait also succeeds for something that arrived before it
// began, and one record can satisfy several waits.
class Recorder {
 public:
  void add(std::string text) {
    {
      // The lock is released before the notification, so a woken waiter does not run straight into
      // a held mutex.
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(text));
    }
    changed_.notify_all();
  }
  // Waits (real time: a real browser is on the other side) for a record containing `part`.
  bool wait_for(std::string_view part) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping and after each wakeup, so neither an early record
    // nor a spurious wakeup matters. After 60 seconds without a match the result is false.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::any_of(seen_.begin(), seen_.end(), [&](const auto& s) { return s.find(part) != std::string::npos; });
    });
  }
  // Returns a copy made under the lock, so the caller can print it while records are still being
  // added.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

// The application with a running UI loop, the bridge serving `page_script` as its index page
// and the web views in headless Chromium; commands "hello" are recorded.
struct HeadlessApp {
  // A constructor cannot use the ASSERT macros, as they return a value from it, so a failed step
  // stores its message in `error` and returns. The members of the later steps then stay empty, and
  // the destructor allows for that. A test has to check `error` before it uses anything else.
  explicit HeadlessApp(std::string_view page_script) {
    auto opened = Bridge::open();
    if (!opened) {
      error = opened.error();
      return;
    }
    bridge = *opened;
    // The bridge is opened first because its origin goes into the security policy below, and the
    // tests use it to recognise the page among the browser's targets.
    origin = bridge->origin();
    const std::string_view commands[] = {"hello"};
    // Both entries are for the window labelled "main": one for the page's own command, one for the
    // subscription it sends over the WebSocket.
    const GrantEntry grants[] = {{"hello", "main"}, {"plugin:event|listen", "main"}};
    auto authority = PermissionAuthority::build(commands, grants);
    Context context{"Quillet", std::string(base::app_version), "app.quillet.desktop",
                    std::make_shared<const PermissionAuthority>(std::move(*authority)), {}};
    // The page uses fetch and also a WebSocket, which has a different scheme, so connect-src names
    // the bridge's WebSocket origin besides the HTTP one.
    context.security_policy =
        "default-src 'self'; script-src 'self'; connect-src 'self' " + origin + " " + bridge->ws_origin();
    context.assets = make_web_asset_table(build_web_assets(
        {{"/index.html", "<!doctype html><html><head><title>t</title><script>" + std::string(page_script) +
                             "</script></head><body></body></html>"}}));
    Builder builder(std::move(context));
    builder.invoke_handler([this](const AppHandle&, Invoke& call) {
      // Returning false says that the command was not handled here; true is returned only after
      // the call has been resolved.
      if (call.command != "hello") return false;
      const auto* body = call.json_body();
      // A record is the window's label, a space and the body as JSON, such as main
      // {"step":"listening"}. The tests search for pieces of exactly this form.
      records.add(call.window + " " + (body ? json::to_text(*body) : std::string("?")));
      const auto* step = body ? body->find("step") : nullptr;
      // The step is echoed back, so {"step":"loaded"} is answered with {"ok":"loaded"}. A body
      // without a step gets a default value in its place.
      call.resolver.resolve(json::Object{{"ok", step ? *step : json::Value()}});
      return true;
    });
    auto built = builder.build();
    if (!built) {
      error = built.error();
      return;
    }
    app.emplace(std::move(*built));
    // The UI loop gets its own thread, which leaves the test thread free to wait and assert. The
    // constructor then yields until the loop reports that it is running, so the web views are not
    // started against an idle UI thread.
    loop = std::thread([this] { (void)app->run(); });
    while (!app->handle().ui_thread().running()) std::this_thread::yield();
    // Hiding the display variables makes the browser headless even on a desktop, and hiding the
    // other two keeps a developer's own settings out of the run. All other names pass through, so
    // PATH and QUILLET_BROWSER still decide which browser is used.
    const auto environment = [](const std::string& name) -> std::optional<std::string> {
      if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QUILLET_WEBVIEW" ||
          name == "QUILLET_DEVTOOLS_PORT") {
        return std::nullopt;
      }
      return platform::get_environment(name);
    };
    auto started = WebViews::start(app->handle(), bridge, {folder.path() / "webview", environment});
    if (!started) {
      error = started.error();
      return;
    }
    views = *started;
  }
  // Ends the loop and the bridge on every way out, failed assertions included.
  ~HeadlessApp() {
    // The order matters. The views stop while the UI loop and the bridge still run, then the
    // bridge stops, and only then is the loop told to exit and joined. Destroying a std::thread
    // that is still joinable would terminate the program, and the handler uses `records` through
    // `this`.
    if (views) views->stop();
    if (bridge) bridge->stop();
    if (app) app->handle().exit(0);
    if (loop.joinable()) loop.join();
  }
  // The loop thread and the command handler both hold `this`, so the object must stay where it was
  // built.
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  // Valid only once `app` is set, which an empty `error` guarantees.
  AppHandle handle() const { return app->handle(); }

  ::test_support::TempFolder folder{"quillet-chromium-test"};
  std::string error;
  std::shared_ptr<Bridge> bridge;
  std::string origin;
  Recorder records;
  std::optional<App> app;
  std::thread loop;
  // Declared last and so released first. The temporary folder is declared first and removed last,
  // after the members that could still use the profile inside it.
  std::shared_ptr<WebViews> views;
};

TEST(Chromium, HeadlessPageCallsACommandAndReceivesAnEvent) {
  const auto program = find_browser(platform::get_environment);
  if (!program) GTEST_SKIP() << "skipped: " << program.error();

  HeadlessApp headless(kPageScript);
  ASSERT_TRUE(headless.error.empty()) << headless.error;
  const std::filesystem::path& temp = headless.folder.path();
  const std::string& origin = headless.origin;
  auto& records = headless.records;
  auto* app = &*headless.app;
  auto* views = &headless.views;
  const auto browser = (*views)->browser();
  ASSERT_NE(browser, nullptr);
  // Kept now because it is needed after the browser has stopped, both as a process id and as the
  // id of its process group.
  const pid_t pid = browser->pid();

  WindowConfig config;
  config.label = "main";
  config.url = "index.html?window=main";
  ASSERT_TRUE(app->handle().create_window(std::move(config)));

  EXPECT_TRUE(records.wait_for(R"(main {"step":"loaded","window":"main"})"));
  EXPECT_TRUE(records.wait_for(R"(main {"step":"listening"})"));
  // The event is sent only after the page has reported "listening", which it does once its
  // subscription is on its way. The expected record has "message" before "step" although the page
  // lists them the other way round, so the match follows the order of the recorded text.
  ASSERT_TRUE(app->handle().emit("greet", json::Object{{"n", 1}}));
  EXPECT_TRUE(records.wait_for(R"({"message":{"event":"greet","id":5,"payload":{"n":1}},"step":"event"})"));

  // The page's token never shows on a command line of the browser's processes.
  const auto url = (*views)->page_url("main");
  ASSERT_TRUE(url);
  // The 7 is the length of "#token=", so what remains is the token itself.
  const auto token = url->substr(url->find("#token=") + 7);
  const auto lines = group_command_lines(pid);
  // Without this check an empty list would let the loop below pass without looking at anything.
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(token), std::string::npos);
    EXPECT_EQ(line.find(origin), std::string::npos);
  }

  // Read the page back over the same pipe.
  const auto targets = browser->call("Target.getTargets", json::Object{});
  ASSERT_TRUE(targets) << targets.error();
  std::string target;
  for (const auto& info : targets->find("targetInfos")->as_array()) {
    if (info.find("url")->as_string().starts_with(origin)) target = info.find("targetId")->as_string();
  }
  ASSERT_FALSE(target.empty());
  // With flatten set, the answer holds a session id that later calls pass along, so page commands
  // share the browser's one pipe.
  const auto attached = browser->call("Target.attachToTarget", json::Object{{"targetId", target}, {"flatten", true}});
  ASSERT_TRUE(attached) << attached.error();
  const std::string session = attached->find("sessionId")->as_string();
  // With awaitPromise the call returns only when the expression's promise has settled, so a script
  // can wait inside the page.
  const auto evaluate = [&](std::string expression) {
    return browser->call("Runtime.evaluate",
                         json::Object{{"expression", std::move(expression)}, {"awaitPromise", true}}, session);
  };
  const auto title = evaluate("document.title");
  ASSERT_TRUE(title) << title.error();
  // The page sets its title to the status, a space and the reply's text. The inner quotes are
  // escaped because to_text writes the title as a JSON string.
  EXPECT_EQ(json::to_text(*title->find("result")->find("value")), R"("200 {\"ok\":\"loaded\"}")");

  // The result of suspend comes through a callback, so the promise hands it to this thread and the
  // wait for it is limited to 20 seconds.
  std::promise<bool> frozen;
  (*views)->suspend("main", [&frozen](bool done) { frozen.set_value(done); });
  auto answered = frozen.get_future();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(answered.get());
  // The page has to be resumed before the next script runs, since that script polls with
  // setTimeout and the timers of a frozen page stand still.
  const auto resumed = (*views)->resume("main");
  EXPECT_TRUE(resumed) << resumed.error();
  // The page looks at its two flags every 20 ms and gives up with false after 20 seconds, so the
  // promise settles either way.
  const auto lifecycle = evaluate(
      "new Promise((done) => { const t0 = Date.now(); (function check() {"
      " if (window.froze && window.resumed) done(true); else if (Date.now() - t0 > 20000) done(false);"
      " else setTimeout(check, 20); })(); })");
  ASSERT_TRUE(lifecycle) << lifecycle.error();
  EXPECT_EQ(json::to_text(*lifecycle->find("result")->find("value")), "true");

  // A page opens no window of its own.
  const auto app_pages = [&] {
    std::size_t n = 0;
    const auto all = browser->call("Target.getTargets", json::Object{});
    if (!all) return n;
    for (const auto& info : all->find("targetInfos")->as_array()) {
      // Targets can also be workers and other helpers; only real pages count here.
      if (info.find("type")->as_string() == "page") ++n;
    }
    return n;
  };
  const auto wait_until = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The condition is evaluated once more after the loop, so a change during the last sleep still
    // counts.
    return done();
  };
  // The userGesture flag makes the call look like the result of a click; without one, the
  // browser's popup blocker could refuse the window and nothing would be left to test.
  const auto popup = browser->call(
      "Runtime.evaluate", json::Object{{"expression", "window.open('/index.html?window=popup') !== null"},
                                       {"userGesture", true}},
      session);
  ASSERT_TRUE(popup) << popup.error();
  EXPECT_EQ(json::to_text(*popup->find("result")->find("value")), "true");  // the browser made one
  EXPECT_TRUE(wait_until([&] { return app_pages() == 1; }));

  // Closing the browser's window asks the window to close; without a hook keeping it, it goes.
  ASSERT_TRUE(browser->call("Target.closeTarget", json::Object{{"targetId", target}}));
  // The removal is followed through each layer in turn: the application's window, the browser's
  // page, and the address the views keep for the label.
  EXPECT_TRUE(wait_until([&] { return !app->handle().get_window("main").has_value(); }));
  EXPECT_TRUE(wait_until([&] { return app_pages() == 0; }));
  EXPECT_FALSE((*views)->page_url("main"));

  (*views)->stop();
  EXPECT_FALSE(browser->running());
  // Signal 0 delivers nothing and only asks whether the process exists. A process that has ended
  // but is not yet reaped would still be found, so this also shows that stop() collected it.
  EXPECT_NE(::kill(pid, 0), 0);
  // Its helpers end with it; the system reaps them a moment later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A negative id addresses the whole group, which exists as long as any member of it is left.
  while (::kill(-pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(::kill(-pid, 0), 0);

  // The profile holds the page URLs with their tokens: nobody else may read a byte of it.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp / "webview")) {
    // symlink_status reads the entry's own mode and does not follow a link; the mask keeps the
    // nine permission bits.
    const auto mode = static_cast<unsigned>(entry.symlink_status().permissions()) & 0777u;
    if (entry.is_directory()) {
      EXPECT_EQ(mode, 0700u) << entry.path();
    } else if (entry.is_regular_file()) {
      EXPECT_EQ(mode, 0600u) << entry.path();
    }
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_GT(files, 0u);
  // The recursive iterator visits what is inside the folder but not the folder itself, so its mode
  // is checked separately.
  EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(temp / "webview").permissions()) & 0777u, 0700u);
}

// The same page serves as window and as frame. In a frame it only posts one message; at the top it
// reports "loaded". Cancelling dragover is what marks the page as accepting a drop, since
// otherwise no drop event would fire. The drop handler sends the dropped files together with a
// file made by the script and a plain string.
constexpr std::string_view kMessagePageScript = R"(
const token = new URLSearchParams(location.hash.slice(1)).get('token');
const framed = window !== window.top;
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', (e) => {
  e.preventDefault();
  chrome.webview.postMessageWithAdditionalObjects({ kind: 'drop' },
    [...e.dataTransfer.files, new File(['x'], 'made.txt'), 'text']);
});
if (framed) chrome.webview.postMessage('from a frame');
else fetch('/ipc/hello', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Quillet-Window-Token': token },
  body: JSON.stringify({ step: 'loaded' }) });
)";

// Messages as a window's receiver gets them, on the UI thread.
class MessageLog {
 public:
  void add(const WebMessage& message) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(message);
    }
    changed_.notify_all();
  }
  // Waits up to 60 seconds for message number `index`, counted from zero, and returns a copy,
  // because the vector may grow once the lock is released. A timeout gives nullopt.
  std::optional<WebMessage> at(std::size_t index) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return seen_.size() > index; })) return std::nullopt;
    return seen_[index];
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WebMessage> seen_;
};

TEST(Chromium, AWindowsPageSendsMessagesWithTheBrowsersPathsOfItsFiles) {
  const auto program = find_browser(platform::get_environment);
  if (!program) GTEST_SKIP() << "skipped: " << program.error();
  HeadlessApp headless(kMessagePageScript);
  ASSERT_TRUE(headless.error.empty()) << headless.error;
  // The space in the name shows that the path arrives as it is on disk and not in URL form.
  const auto dropped = headless.folder.path() / "dropped file.txt";
  std::ofstream(dropped) << "d";

  MessageLog log;
  WindowConfig config;
  config.label = "main";
  config.url = "index.html?window=main";
  config.web_messages = true;
  auto window = headless.handle().create_window(std::move(config));
  ASSERT_TRUE(window);
  // The receiver is in place before anything is posted: the top page sends messages only on a drop
  // or when a script below tells it to.
  ASSERT_TRUE(window->on_web_message([&log](const WebMessage& message) { log.add(message); }));
  ASSERT_TRUE(headless.records.wait_for(R"(main {"step":"loaded"})"));

  const auto browser = headless.views->browser();
  const auto targets = browser->call("Target.getTargets", json::Object{});
  ASSERT_TRUE(targets) << targets.error();
  std::string target;
  for (const auto& info : targets->find("targetInfos")->as_array()) {
    if (info.find("url")->as_string().starts_with(headless.origin)) target = info.find("targetId")->as_string();
  }
  const auto attached = browser->call("Target.attachToTarget", json::Object{{"targetId", target}, {"flatten", true}});
  ASSERT_TRUE(attached) << attached.error();
  const std::string session = attached->find("sessionId")->as_string();
  // An ASSERT inside a lambda leaves only the lambda, and needs it to return void. A script that
  // throws still gets a successful protocol answer, so exceptionDetails has to be checked as well.
  const auto evaluate = [&](std::string expression) {
    const auto done = browser->call("Runtime.evaluate",
                                    json::Object{{"expression", std::move(expression)}, {"awaitPromise", true}}, session);
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(done->find("exceptionDetails"), nullptr) << json::to_text(*done);
  };

  // A frame inside the page is not the window's page: its message goes nowhere.
  evaluate("new Promise((done) => { const f = document.createElement('iframe'); f.onload = () => done(true);"
           " f.style = 'position: absolute; top: 300px'; f.src = '/index.html?frame'; document.body.append(f); })");
  // This comes after the frame has loaded and posted its own message. It is expected at index 0,
  // so a frame message that got through would push it out of place.
  evaluate("chrome.webview.postMessage('plain')");
  // The browser expects the steps of a real drag in this order. The point (20, 20) lies above the
  // frame, which starts 300 pixels down, so the drop reaches the window's own page.
  for (const char* type : {"dragEnter", "dragOver", "drop"}) {
    const auto sent = browser->call(
        "Input.dispatchDragEvent",
        json::Object{{"type", type}, {"x", 20}, {"y", 20},
                     {"data", json::Object{{"items", json::Array{}},
                                           {"files", json::Array{dropped.string()}},
                                           {"dragOperationsMask", 1}}}},
        session);
    ASSERT_TRUE(sent) << sent.error();
  }
  evaluate("chrome.webview.postMessageWithAdditionalObjects('many', Array(70).fill(new File([''], 'x')))");
  evaluate("chrome.webview.postMessageWithAdditionalObjects('none', [])");

  const auto plain = log.at(0);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->json, R"("plain")");
  EXPECT_EQ(plain->source, headless.origin);
  // A message posted without additional objects has no list at all, unlike 'none' below, whose
  // list is present but empty.
  EXPECT_FALSE(plain->objects);
  const auto drop = log.at(1);
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->json, R"({"kind":"drop"})");
  ASSERT_TRUE(drop->objects);
  // The dropped file has its path; a file the page made and an object that is no file have none.
  EXPECT_EQ(*drop->objects, (std::vector<std::optional<std::string>>{dropped.string(), std::nullopt, std::nullopt}));
  const auto many = log.at(2);
  ASSERT_TRUE(many);
  // The script made all 70 files, so none has a path. The list holds kMaxWebMessageObjects + 1
  // entries, and its length alone shows that the limit was exceeded.
  EXPECT_EQ(many->objects, std::vector<std::optional<std::string>>(kMaxWebMessageObjects + 1));
  const auto none = log.at(3);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->json, R"("none")");
  EXPECT_EQ(none->objects, std::vector<std::optional<std::string>>{});
  // The four are 'plain', the drop, 'many' and 'none'; the frame's message would have been a
  // fifth.
  EXPECT_EQ(log.size(), 4U);
}


// A field of the browser's target for the page of `origin` ("targetId", "title"); empty when
// there is none.
template <class Browser>
std::string page_target_field(Browser& browser, const std::string& origin, std::string_view field) {
  const auto targets = browser.call("Target.getTargets", json::Object{});
  // A failed call looks the same to the caller as a missing page, so a polling caller simply asks
  // again.
  if (!targets) return {};
  for (const auto& info : targets->find("targetInfos")->as_array()) {
    if (info.find("url")->as_string().starts_with(origin)) return info.find(field)->as_string();
  }
  return {};
}

// Showing and hiding raise no window event; the browser's window follows them all the same, also
// when the window comes back without the focus.
TEST(Chromium, TheBrowsersWindowFollowsShowingAndHiding) {
  const auto program = find_browser(platform::get_environment);
  if (!program) GTEST_SKIP() << "skipped: " << program.error();
  HeadlessApp headless(kPageScript);
  ASSERT_TRUE(headless.error.empty()) << headless.error;
  const auto browser = headless.views->browser();
  ASSERT_NE(browser, nullptr);
  WindowConfig config;
  config.label = "main";
  config.url = "index.html?window=main";
  const auto window = headless.handle().create_window(std::move(config));
  ASSERT_TRUE(window);
  ASSERT_TRUE(headless.records.wait_for(R"(main {"step":"loaded","window":"main"})"));

  const std::string target = page_target_field(*browser, headless.origin, "targetId");
  ASSERT_FALSE(target.empty());
  const auto browser_state = [&]() -> std::string {
    const auto found = browser->call("Browser.getWindowForTarget", json::Object{{"targetId", target}});
    // An error text or "?" is returned in place of a state. It matches no expected state, so
    // polling goes on and the failed expectation prints the reason.
    if (!found) return found.error();
    const auto* bounds = found->find("bounds");
    const auto* state = bounds ? bounds->find("windowState") : nullptr;
    return state && state->is_string() ? state->as_string() : "?";
  };
  // Real time: the browser answers on its own clock.
  const auto becomes = [&](std::string_view wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string seen = browser_state();
    while (seen != wanted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = browser_state();
    }
    // Returns the last state seen instead of true or false, so a failure shows where the window
    // got stuck.
    return seen;
  };
  // Waiting for the first "normal" makes sure that the "minimized" below is a change caused by
  // hide().
  EXPECT_EQ(becomes("normal"), "normal");
  ASSERT_TRUE(window->hide());
  EXPECT_EQ(becomes("minimized"), "minimized");
  ASSERT_TRUE(window->show());
  // Confirms the case being tested: the window is shown again without the focus, so no focus
  // change can be what restores the browser's window.
  EXPECT_FALSE(window->is_focused().value());
  EXPECT_EQ(becomes("normal"), "normal");
}

// The island's resting size is shorter than the browser window's own frame; such a window,
// hidden and then shown, must still get the display's frames, not the browser's trickle for
// pages it takes to be out of sight.
TEST(Chromium, AShownWindowsPageGetsFullRateFrames) {
  const auto program = find_browser(platform::get_environment);
  if (!program) GTEST_SKIP() << "skipped: " << program.error();
  HeadlessApp headless(kPageScript);
  ASSERT_TRUE(headless.error.empty()) << headless.error;
  const auto browser = headless.views->browser();
  ASSERT_NE(browser, nullptr);
  WindowConfig config;
  config.label = "main";
  config.url = "index.html?window=main";
  config.title = "Quillet";
  // The tiny minimum below keeps a larger minimum size from stretching this one. The window also
  // starts invisible, so show() is what brings it into sight.
  config.inner_size = Size{280, 48};
  config.min_inner_size = Size{1, 1};
  config.visible = false;
  config.center = true;
  const auto window = headless.handle().create_window(std::move(config));
  ASSERT_TRUE(window);
  ASSERT_TRUE(headless.records.wait_for(R"(main {"step":"loaded","window":"main"})"));
  ASSERT_TRUE(window->show());

  const std::string target = page_target_field(*browser, headless.origin, "targetId");
  ASSERT_FALSE(target.empty());
  const auto attached = browser->call("Target.attachToTarget", json::Object{{"targetId", target}, {"flatten", true}});
  ASSERT_TRUE(attached) << attached.error();
  const std::string session = attached->find("sessionId")->as_string();
  // Animation frames the page gets in one second of real time.
  std::string failure;
  // Counts the requestAnimationFrame callbacks until 1000 ms have passed in the page. A display at
  // 60 Hz gives about 60. If no frame came, the promise would never settle, so the call is limited
  // to 5 seconds. A failure gives -1, which is below the threshold and leads to another try.
  const auto frames = [&]() -> std::int64_t {
    const auto counted = browser->call(
        "Runtime.evaluate",
        json::Object{{"expression",
                      "new Promise((done) => { let n = 0; const start = performance.now();"
                      " const tick = () => { n++; if (performance.now() - start < 1000) requestAnimationFrame(tick);"
                      " else done(n); }; requestAnimationFrame(tick); })"},
                     {"awaitPromise", true},
                     {"returnByValue", true}},
        session, std::chrono::seconds(5));
    if (!counted) {
      failure = counted.error();
      return -1;
    }
    const auto* result = counted->find("result");
    const auto* value = result ? result->find("value") : nullptr;
    return value && value->is_u64() ? static_cast<std::int64_t>(value->as_u64()) : -1;
  };
  // Real time: the browser settles the shown window on its own clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // One sample takes about a second, so the 10 second deadline leaves room for roughly ten. Thirty
  // frames are half of a 60 Hz display's rate, which leaves slack for a busy machine.
  std::int64_t seen = frames();
  while (seen < 30 && std::chrono::steady_clock::now() < deadline) seen = frames();
  EXPECT_GE(seen, 30) << failure;
}

TEST(Chromium, AWindowsTitleIsItsOwnWhateverThePageSets) {
  const auto program = find_browser(platform::get_environment);
  if (!program) GTEST_SKIP() << "skipped: " << program.error();
  // The added script changes the title on load and reads it back from a timer, not in the same
  // step, so the page's change can be undone in between. What it reports is the title it finds
  // then.
  HeadlessApp headless(std::string(kPageScript) +
                       "addEventListener('load', () => { document.title = 'the page title';"
                       " setTimeout(() => call('hello', {step: 'retitled', title: document.title}), 0); });");
  ASSERT_TRUE(headless.error.empty()) << headless.error;
  const auto browser = headless.views->browser();
  ASSERT_NE(browser, nullptr);
  WindowConfig config;
  config.label = "main";
  config.url = "index.html?window=main";
  // Characters outside ASCII show that the title passes unchanged through the page, the command's
  // JSON and the browser's target list.
  config.title = "Quillet · 搜索";
  ASSERT_TRUE(headless.handle().create_window(std::move(config)));
  // The page's own change is undone before its next step.
  ASSERT_TRUE(headless.records.wait_for(R"(main {"step":"retitled","title":"Quillet · 搜索"})"))
      << testing::PrintToString(headless.records.all());
  // What the browser names the window after: its target's title.
  const auto shown = [&] { return page_target_field(*browser, headless.origin, "title"); };
  // Real time: the browser answers on its own clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The record above proved what the page sees; this polls what the browser itself reports, which
  // may follow a little later.
  std::string title = shown();
  while (title != "Quillet · 搜索" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    title = shown();
  }
  EXPECT_EQ(title, "Quillet · 搜索");
}

}  // namespace
}  // namespace framework
