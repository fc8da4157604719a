// The update operations against a local HTTPS server with a key pair made here: the check and
// its rules, the download with its verification, and the install's save handshake. Time moves
// on a manual clock; the application runs its UI loop on a thread of its own.
#include "updates/operations.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "agent_host/testing/host_harness.hpp"
#include "json/codec.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/temp_folder.hpp"
#include "updates/testing/https_server.hpp"
#include "updates/testing/signing.hpp"
#include "updates/updater.hpp"

namespace quillet::updates {
namespace {

using namespace std::chrono_literals;
using agent_host::test_support::TimerClock;
using test_support::HttpsServer;
using test_support::Reply;
using test_support::SigningKey;

constexpr std::string_view kRunning = "0.1.14";
constexpr std::string_view kManifestPath = "/updates/stable.json";
// The 3000 bytes reappear below as the announced size, the progress total and the bound for cut or
// stalled replies.
const std::string kPackage(3000, 'p');

struct Event {
  std::string name;
  std::string payload;
};

// Runs each operation across three threads: the test's own, one for the UI loop and one for the io
// context where the coroutines run. Events are gathered under the mutex, and the tests take them
// out in batches to compare what one operation emitted.
class Updating : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::Context context;
    context.version = std::string(kRunning);
    context.plugin_config = plugin_config(server.origin() + std::string(kManifestPath), key.public_key_setting());
    auto built = framework::Builder(std::move(context)).build();
    ASSERT_TRUE(built);
    app.emplace(std::move(*built));
    for (const auto* name : {kStateEvent.data(), kPrepareEvent.data(), kEndedEvent.data()}) {
      handle().events().listen_native(name, framework::EventTarget::any(), [this, name](const framework::EventMessage& m) {
        // The listener can run on another thread than the one that reads the events, so both sides
        // lock.
        std::lock_guard lock(mutex);
        events.push_back({name, m.payload});
        changed.notify_all();
      });
    }
    updates = load_update_state(root.path());
    auto& services = updates->services();
    // The clock and the certificate file are set before the worker starts, so no coroutine can see
    // the services half prepared.
    services.clock = &clock;
    services.ca_file = server.ca_file();
    ui = std::thread([this] { run_result = app->run(); });
    worker = std::thread([this] { io.run(); });
    // An exit asked for while the loop is still starting could be lost: wait until it runs.
    std::promise<void> running;
    // The post is retried until the application accepts it, and the future then waits until the
    // closure has really run on the loop.
    auto started = running.get_future();
    while (!handle().run_on_main_thread([&running] { running.set_value(); })) std::this_thread::yield();
    started.wait();
  }

  // Both threads must be joined before the members go, because destroying a thread that is still
  // joinable ends the process.
  void TearDown() override {
    handle().exit(0);
    ui.join();
    work.reset();
    // Letting go of the work guard is not enough when a coroutine still sleeps, as the background
    // check does or a finished install that parks; the stop makes the worker return regardless.
    io.stop();
    worker.join();
  }

  static json::Object plugin_config(std::string endpoint, std::string pubkey) {
    // The passive install mode given here is what the install tests later see as the --passive
    // argument.
    return json::Object{{"updater", json::Object{{"endpoints", json::Array{json::Value(std::move(endpoint))}},
                                                 {"pubkey", std::move(pubkey)},
                                                 {"requireSignedVersion", true},
                                                 {"windows", json::Object{{"installMode", "passive"}}}}}};
  }

  framework::AppHandle handle() const { return app->handle(); }

  // A manifest that offers `version` with its package at `url`; `size` is written as it stands.
  std::string manifest(std::string_view version, std::string url, std::string size, std::string signature,
                       std::string notes = "\"Fixes\"") const {
    // Notes and size are pasted in as raw JSON, so a case can send a float, a negative number or a
    // note that is not text. The signature text is wrapped in base64 once more, as the manifest
    // carries it.
    return R"({"version":")" + std::string(version) + R"(","notes":)" + notes +
           R"(,"pub_date":"2026-01-01T00:00:00Z","platforms":{")" + std::string(kPlatformKey) +
           R"(":{"signature":")" + test_support::base64(signature) + R"(","url":")" + url + R"("}},"size":)" + size + "}";
  }
  std::string package_url() const { return server.origin() + "/releases/quillet-0.1.15"; }
  // The version stands behind a tab in the trusted comment, so a package can be signed correctly
  // and still name another version.
  std::string signed_for(std::string_view bytes, std::string_view version = "0.1.15") const {
    return key.sign(bytes, "timestamp:1700000000\tversion:" + std::string(version));
  }
  // Offers 0.1.15 with `package` signed as `signature` and announced as `size` bytes.
  void offer(std::string package, std::string signature, std::uint64_t size) {
    // The announced size is separate from the package's real length, which lets a test make the
    // two disagree.
    server.route(std::string(kManifestPath),
                 Reply{200, manifest("0.1.15", package_url(), std::to_string(size), std::move(signature)), std::string::npos});
    server.route("/releases/quillet-0.1.15", Reply{200, std::move(package), std::string::npos});
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    // The limit is real time, not the manual clock. A coroutine that hangs leaves no value to
    // return, and waiting on its future would block for good, so the whole test program is
    // aborted.
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the operation did not end";
      std::abort();
    }
    return future.get();
  }
  tl::expected<UpdateState, std::string> check(bool automatic = false) {
    return run(update_check_pass(handle(), updates, automatic));
  }
  tl::expected<UpdateState, std::string> download() { return run(download_update(handle(), updates)); }

  std::vector<Event> taken() {
    std::lock_guard lock(mutex);
    // Taking empties the list, so each call shows just what was emitted since the one before.
    return std::exchange(events, {});
  }
  // This also empties the list, and events other than state changes are lost with it; a test that
  // needs those must use the raw events instead.
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& e : taken()) {
      if (e.name != kStateEvent) continue;
      const auto value = json::parse(e.payload);
      out.push_back(value->find("phase")->as_string());
    }
    return out;
  }
  DownloadSlot::Kind slot() {
    return updates->with_download_slot([](DownloadSlot& s) { return s.kind; });
  }

  HttpsServer server;
  SigningKey key;
  ::test_support::TempFolder root{"quillet-updating"};
  TimerClock clock;
  asio::io_context io;
  // Declared after the io context because it is built from its executor. While it is held, the
  // worker's run does not return for lack of work.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::optional<framework::App> app;
  std::shared_ptr<Updates> updates;
  std::thread ui;
  std::optional<tl::expected<int, std::string>> run_result;
  std::thread worker;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
};

TEST_F(Updating, NoNewerVersionIsCurrentAndEmptiesTheSlot) {
  struct Case {
    const char* name;
    Reply reply;
  };
  // Versions are compared by number and not as text: 0.1.9 is older than 0.1.14 although 9 sorts
  // after 1. A pre-release such as 0.1.14-rc.1 counts as older than 0.1.14 itself.
  const Case cases[] = {
      {"no content", Reply{204, "", std::string::npos}},
      {"empty body", Reply{200, "", std::string::npos}},
      {"same version", Reply{200, manifest(kRunning, package_url(), "10", signed_for("x")), std::string::npos}},
      {"older version", Reply{200, manifest("0.1.9", package_url(), "10", signed_for("x")), std::string::npos}},
      {"older pre-release", Reply{200, manifest("0.1.14-rc.1", package_url(), "10", signed_for("x")), std::string::npos}},
  };
  for (const auto& c : cases) {
    // The slot starts out as found, so that finding it empty afterwards shows the check cleared
    // it.
    updates->with_download_slot([](DownloadSlot& s) { s.kind = DownloadSlot::Kind::found; s.handle.emplace(); });
    server.route(std::string(kManifestPath), c.reply);
    const auto state = check();
    ASSERT_TRUE(state) << c.name << ": " << state.error();
    EXPECT_EQ(state->phase, "current") << c.name;
    EXPECT_EQ(state->version, std::nullopt) << c.name;
    EXPECT_EQ(state->bytes, 0u) << c.name;
    EXPECT_EQ(slot(), DownloadSlot::Kind::empty) << c.name;
    EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "current"})) << c.name;
  }
  // The time of the check is in the preferences file, in seconds.
  EXPECT_EQ(updates->preferences().last_check, clock.now_millis() / 1000);
  // The whole file is compared, so key order and spacing matter here as well as the values.
  EXPECT_EQ(*platform::read_file(root.path() / "updates.json"),
            R"({"automatic":true,"lastCheck":)" + std::to_string(clock.now_millis() / 1000) + "}");
}

TEST_F(Updating, ANewerVersionIsAvailableWithItsNotesAndSize) {
  offer(kPackage, signed_for(kPackage), kPackage.size());
  const auto state = check();
  ASSERT_TRUE(state) << state.error();
  // The bytes come from the manifest's size; nothing has been downloaded yet, so that count is 0.
  EXPECT_EQ(json::to_json(*state),
            R"({"phase":"available","version":"0.1.15","notes":"Fixes","bytes":3000,"downloaded":0,"error":"","automatic":true})");
  EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "available"}));
  const auto handle = updates->with_download_slot([](DownloadSlot& s) { return s.handle; });
  EXPECT_EQ(slot(), DownloadSlot::Kind::found);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->url, package_url());
  EXPECT_EQ(handle->download_timeout, std::chrono::milliseconds(3600s));
  // The check asks for the manifest alone and does not touch the package.
  EXPECT_EQ(server.requests(), std::vector<std::string>{std::string(kManifestPath)});
}

// A failed check is still a successful call: the result holds a state in the error phase, and the
// text is in that state. The error side of the result is left for refusals such as a busy
// operation.
TEST_F(Updating, EveryFailureOfTheCheckIsItsOwnTextInTheState) {
  const std::string sig = signed_for(kPackage);
  const std::string origin = server.origin();
  struct Case {
    const char* name;
    Reply reply;
    std::string_view text;
  };
  // A package URL must use https, keep to the manifest's host and lie below /releases/, so
  // /release/q and a bare /releases both fail. A size must be written as a whole number from 1 to
  // 536870912, which is 512 * 1024 * 1024; 1024.0 fails for its spelling and 536870913 for being
  // one too many.
  const Case cases[] = {
      {"http package", Reply{200, manifest("0.1.15", "http://127.0.0.1/releases/q", "3000", sig), std::string::npos}, kPackageUrlText},
      {"other host", Reply{200, manifest("0.1.15", "https://localhost/releases/q", "3000", sig), std::string::npos}, kPackageUrlText},
      {"release", Reply{200, manifest("0.1.15", origin + "/release/q", "3000", sig), std::string::npos}, kPackageUrlText},
      {"bare releases", Reply{200, manifest("0.1.15", origin + "/releases", "3000", sig), std::string::npos}, kPackageUrlText},
      {"size float", Reply{200, manifest("0.1.15", package_url(), "1024.0", sig), std::string::npos}, kPackageSizeText},
      {"size negative", Reply{200, manifest("0.1.15", package_url(), "-5", sig), std::string::npos}, kPackageSizeText},
      {"size zero", Reply{200, manifest("0.1.15", package_url(), "0", sig), std::string::npos}, kPackageSizeText},
      {"size too big", Reply{200, manifest("0.1.15", package_url(), "536870913", sig), std::string::npos}, kPackageSizeText},
      {"not found", Reply{404, "", std::string::npos}, kCheckFailedText},
      {"not json", Reply{200, "{", std::string::npos}, kCheckFailedText},
      {"no signature", Reply{200, manifest("0.1.15", package_url(), "3000", "junk"), std::string::npos}, kCheckFailedText},
      {"notes not text", Reply{200, manifest("0.1.15", package_url(), "3000", sig, "5"), std::string::npos}, kCheckFailedText},
  };
  for (const auto& c : cases) {
    // Filled in before each case, because the point is that a failed check, unlike one that finds
    // nothing newer, leaves the slot alone.
    updates->with_download_slot([](DownloadSlot& s) { s.kind = DownloadSlot::Kind::found; s.handle.emplace(); });
    server.route(std::string(kManifestPath), c.reply);
    const auto state = check();
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->phase, "error") << c.name;
    EXPECT_EQ(state->error, c.text) << c.name;
    // The slot keeps what it held.
    EXPECT_EQ(slot(), DownloadSlot::Kind::found) << c.name;
    EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "error"})) << c.name;
  }
  // The largest size is accepted.
  server.route(std::string(kManifestPath), Reply{200, manifest("0.1.15", package_url(), "536870912", sig), std::string::npos});
  EXPECT_EQ(check()->phase, "available");
}

TEST_F(Updating, DeadServersAndUnusableSettingsFailTheCheck) {
  // These extra applications are built but never run; the check needs just their handle for the
  // version and the settings. The update state is the fixture's, so the results land in the same
  // place.
  auto dead = framework::Builder([&] {
    framework::Context context;
    context.version = std::string(kRunning);
    context.plugin_config = plugin_config("https://127.0.0.1:1/updates/stable.json", key.public_key_setting());
    return context;
  }()).build();
  ASSERT_TRUE(dead);
  auto state = run(update_check_pass(dead->handle(), updates, false));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->error, kCheckFailedText);

  auto http = framework::Builder([&] {
    framework::Context context;
    context.version = std::string(kRunning);
    // Plain http is refused as a configuration error, with another text than a server that does
    // not answer.
    context.plugin_config = plugin_config("http://127.0.0.1:1/updates/stable.json", key.public_key_setting());
    return context;
  }()).build();
  ASSERT_TRUE(http);
  state = run(update_check_pass(http->handle(), updates, false));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->phase, "error");
  EXPECT_EQ(state->error, kConfigureFailedText);

  // A server whose certificate nobody vouches for is a dead server.
  updates->services().ca_file.reset();
  offer(kPackage, signed_for(kPackage), kPackage.size());
  EXPECT_EQ(check()->error, kCheckFailedText);
  // The connection fails during the TLS handshake, so not even the manifest request reaches the
  // server.
  EXPECT_TRUE(server.requests().empty());
}

// Each case sets the stored preferences and the slot, runs an automatic pass, and tells from the
// number of requests whether it really checked.
TEST_F(Updating, AutomaticPassesRunOnlyWhenDueAndNothingIsKnown) {
  offer(kPackage, signed_for(kPackage), kPackage.size());
  const std::uint64_t now = clock.now_millis() / 1000;
  struct Case {
    const char* name;
    bool automatic;
    std::uint64_t last_check;
    DownloadSlot::Kind slot;
    bool checks;
  };
  // A day is 86400 seconds: a check exactly that old is due, one of 86399 is not. A time in the
  // future counts as due, so a clock that was set back cannot hold off checks for long. The last
  // two cases would be due, but the slot already holds an update.
  const Case cases[] = {
      {"never checked", true, 0, DownloadSlot::Kind::empty, true},
      {"a day ago", true, now - 86'400, DownloadSlot::Kind::empty, true},
      {"a second less", true, now - 86'399, DownloadSlot::Kind::empty, false},
      {"in the future", true, now + 10, DownloadSlot::Kind::empty, true},
      {"switched off", false, 0, DownloadSlot::Kind::empty, false},
      {"update found", true, 0, DownloadSlot::Kind::found, false},
      {"update downloaded", true, 0, DownloadSlot::Kind::downloaded, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(save_update_preferences(*updates, c.last_check, c.automatic));
    updates->with_download_slot([&](DownloadSlot& s) { s = DownloadSlot{c.slot, UpdateHandle{}, nullptr}; });
    // The server's list of requests grows over all cases, so each one compares against the count
    // before it.
    const auto before = server.requests().size();
    ASSERT_TRUE(check(true)) << c.name;
    EXPECT_EQ(server.requests().size() - before, c.checks ? 1u : 0u) << c.name;
    // A pass that checks stores the present time; one that is skipped must leave the old value as
    // it was.
    EXPECT_EQ(updates->preferences().last_check, c.checks ? now : c.last_check) << c.name;
    (void)taken();
  }
  // A manual check skips only over a downloaded package, and then emits nothing.
  ASSERT_TRUE(save_update_preferences(*updates, 5, false));
  const auto before = server.requests().size();
  EXPECT_EQ(check(false)->phase, updates->state().phase);
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(updates->preferences().last_check, 5u);
}

// The loop is started detached and has no end of its own here; stopping the io context in TearDown
// is what ends it.
TEST_F(Updating, TheBackgroundCheckRunsTwelveSecondsAfterStartThenHourly) {
  server.route(std::string(kManifestPath), Reply{204, "", std::string::npos});
  asio::co_spawn(io, run_automatic_update_check(handle(), updates), asio::detached);
  // The manual clock may move only once the coroutine has set its timer; moved earlier, the step
  // would not count towards the twelve seconds.
  ASSERT_TRUE(clock.wait_for_active(1));
  clock.advance(11s);
  EXPECT_TRUE(server.requests().empty());
  clock.advance(1s);
  ASSERT_TRUE(agent_host::test_support::eventually([&] { return server.requests().size() == 1; }));
  // One active timer together with the current phase means that the check is over and the loop
  // sleeps again, so the next step starts from a known point.
  ASSERT_TRUE(clock.wait_for([&] { return clock.active() == 1 && updates->state().phase == "current"; }));
  // An hour later the check is not due yet; a day after the last one it is.
  clock.advance(3600s);
  // Waiting for the next sleep shows that the hourly pass has been and gone. Without it, the
  // unchanged count could simply have been read too early.
  ASSERT_TRUE(clock.wait_for([&] { return clock.active() == 1 && clock.armed() >= 4; }));
  EXPECT_EQ(server.requests().size(), 1u);
  // The stored time is moved back a day instead of moving the clock through 24 rounds; the next
  // hourly pass then finds the check due.
  ASSERT_TRUE(save_update_preferences(*updates, clock.now_millis() / 1000 - 86'400, true));
  clock.advance(3600s);
  EXPECT_TRUE(agent_host::test_support::eventually([&] { return server.requests().size() == 2; }));
}

TEST_F(Updating, OneOperationAtATime) {
  // The lock must have a name: a temporary would be released at the end of this statement and the
  // operations below would run.
  const auto held = updates->try_begin_operation();
  EXPECT_EQ(check().error(), kOperationBusyText);
  EXPECT_EQ(download().error(), kOperationBusyText);
  EXPECT_EQ(run(update_install(handle(), updates)).error(), kOperationBusyText);
  // A refused operation shows nothing to the windows and sends nothing to the server.
  EXPECT_TRUE(taken().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Updating, AVerifiedPackageOfTheAnnouncedSizeIsReady) {
  offer(kPackage, signed_for(kPackage), kPackage.size());
  ASSERT_EQ(check()->phase, "available") << updates->state().error;
  (void)taken();
  const auto state = download();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(json::to_json(*state),
            R"({"phase":"ready","version":"0.1.15","notes":"Fixes","bytes":3000,"downloaded":3000,"error":"","automatic":true})");
  // Quicker than a progress interval: only the start and the end are shown.
  EXPECT_EQ(phases(), (std::vector<std::string>{"downloading", "ready"}));
  EXPECT_EQ(slot(), DownloadSlot::Kind::downloaded);
  EXPECT_EQ(*updates->with_download_slot([](DownloadSlot& s) { return s.package; }), kPackage);
  // A check over a downloaded package changes nothing.
  EXPECT_EQ(check()->phase, "ready");
  EXPECT_TRUE(taken().empty());
}

TEST_F(Updating, EveryFailedDownloadLeavesTheUpdateAvailable) {
  const SigningKey other;
  const std::string longer = kPackage + "extra";
  const std::string shorter = kPackage.substr(0, 2000);
  struct Case {
    const char* name;
    std::string body;
    std::string signature;
    int status;
  };
  // Each case breaks one rule and keeps the others. The longer and the shorter body carry valid
  // signatures over their own bytes, so their length alone can fail them. The package from the
  // other key names the right version, and the one for 0.1.13 is signed by the right key over the
  // right bytes.
  const Case cases[] = {
      {"more bytes than announced", longer, signed_for(longer), 200},
      {"fewer bytes than announced", shorter, signed_for(shorter), 200},
      {"signature over other bytes", kPackage, signed_for("another package"), 200},
      {"another key", kPackage, other.sign(kPackage, "version:0.1.15"), 200},
      {"signed for another version", kPackage, signed_for(kPackage, "0.1.13"), 200},
      {"not found", kPackage, signed_for(kPackage), 404},
  };
  for (const auto& c : cases) {
    offer(kPackage, c.signature, kPackage.size());
    ASSERT_EQ(check()->phase, "available") << c.name;
    // The route is replaced after the check, so the manifest still announces 3000 bytes while the
    // server sends what the case says.
    server.route("/releases/quillet-0.1.15", Reply{c.status, c.body, std::string::npos});
    (void)taken();
    const auto state = download();
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->phase, "available") << c.name;
    EXPECT_EQ(state->error, kDownloadFailedText) << c.name;
    EXPECT_EQ(state->downloaded, 0u) << c.name;
    EXPECT_EQ(state->bytes, kPackage.size()) << c.name;
    EXPECT_EQ(slot(), DownloadSlot::Kind::found) << c.name;
    // Just the first and the last phase are fixed; how many progress events lie between them is
    // left open.
    const auto shown = phases();
    ASSERT_FALSE(shown.empty()) << c.name;
    EXPECT_EQ(shown.front(), "downloading") << c.name;
    EXPECT_EQ(shown.back(), "available") << c.name;
  }
}

TEST_F(Updating, ProgressIsShownOnlyAfterMoreThan120Milliseconds) {
  offer(kPackage, signed_for(kPackage), kPackage.size());
  ASSERT_EQ(check()->phase, "available") << updates->state().error;
  (void)taken();
  // The reply stops after 1000 bytes, which gives the test a moment in mid-download to move the
  // clock.
  server.route("/releases/quillet-0.1.15", Reply{200, kPackage, 1000});
  auto future = asio::co_spawn(io, download_update(handle(), updates), asio::use_future);
  ASSERT_TRUE(server.wait_stalled(1));
  // The two steps add up to 121 ms, the first value above the limit of 120 ms, so the next bytes
  // to arrive bring one progress event.
  clock.advance(120ms);
  clock.advance(1ms);
  server.release_stalled();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(future.get()->phase, "ready");
  std::vector<std::uint64_t> downloaded;
  for (const auto& e : taken()) downloaded.push_back(json::parse(e.payload)->find("downloaded")->as_u64());
  // The start, one progress event, the end.
  ASSERT_EQ(downloaded.size(), 3u);
  EXPECT_EQ(downloaded.front(), 0u);
  // How the rest of the body is split into reads is up to the network, so the middle event may
  // report anything from the 1000 bytes before the stall to the full 3000.
  EXPECT_GE(downloaded[1], 1000u);
  EXPECT_LE(downloaded[1], kPackage.size());
  EXPECT_EQ(downloaded.back(), kPackage.size());
}

TEST_F(Updating, AStalledDownloadFailsAfterTwoMinutesWithoutData) {
  offer(kPackage, signed_for(kPackage), kPackage.size());
  ASSERT_EQ(check()->phase, "available") << updates->state().error;
  server.route("/releases/quillet-0.1.15", Reply{200, kPackage, 100});
  // The download runs as a future of its own, because the test must move the clock while it is
  // stuck.
  auto future = asio::co_spawn(io, download_update(handle(), updates), asio::use_future);
  ASSERT_TRUE(server.wait_stalled(1));
  // The client may take in the sent bytes only after the first move; the second is then two
  // minutes after them.
  clock.advance(121s);
  // The wait of one second is real time. If the first step already ended the download, the clock
  // is not moved again.
  if (future.wait_for(1s) != std::future_status::ready) clock.advance(121s);
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  const auto state = future.get();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->phase, "available");
  EXPECT_EQ(state->error, kDownloadFailedText);
}

TEST_F(Updating, ADownloadNeedsAFoundUpdateAndAFailedOneCanBeRetried) {
  EXPECT_EQ(download().error(), kCheckFirstText);
  EXPECT_TRUE(taken().empty());
  // The refused download must have given the operation lock back. The permit taken here is a
  // temporary, so it is released at once for the steps that follow.
  EXPECT_TRUE(updates->try_begin_operation());

  offer(kPackage, signed_for(kPackage), kPackage.size());
  ASSERT_EQ(check()->phase, "available") << updates->state().error;
  server.route("/releases/quillet-0.1.15", Reply{500, "", std::string::npos});
  EXPECT_EQ(download()->phase, "available");
  server.route("/releases/quillet-0.1.15", Reply{200, kPackage, std::string::npos});
  EXPECT_EQ(download()->phase, "ready");
  // A repeated download that fails keeps the package already held.
  server.route("/releases/quillet-0.1.15", Reply{500, "", std::string::npos});
  EXPECT_EQ(download()->phase, "available");
  // Phase and slot now differ: the windows are told that the update is available, while the
  // verified package is still there to install.
  EXPECT_EQ(slot(), DownloadSlot::Kind::downloaded);
}

// The install's neighbours as models: the clipboard's holds, the installer's start, the exit.
struct InstallModels {
  std::mutex mutex;
  std::condition_variable changed;
  // Stopping adds one and releasing takes one away, so 0 after a failed install shows that the two
  // were balanced.
  int clipboard_holds = 0;
  int starts = 0;
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::string installed_bytes;
  std::uint32_t program_mode = 0;
  std::uint32_t folder_mode = 0;
  std::optional<int> exit_code;
  // When this holds a text, the model installer refuses to start and returns that text as its
  // error.
  std::optional<std::string> start_failure;
};

// Brings every test to the point where an install can begin: two windows are open, the package is
// downloaded and verified, and the services that would touch the system are replaced by models
// that record their calls.
class Installing : public Updating {
 protected:
  void SetUp() override {
    Updating::SetUp();
    auto& services = updates->services();
    services.stop_clipboard = [this](framework::AppHandle) -> asio::awaitable<void> {
      std::lock_guard lock(models.mutex);
      ++models.clipboard_holds;
      co_return;
    };
    services.release_clipboard = [this](const framework::AppHandle&) {
      std::lock_guard lock(models.mutex);
      --models.clipboard_holds;
    };
    services.start_installer = [this](const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments) -> tl::expected<void, std::string> {
      std::lock_guard lock(models.mutex);
      // Counted before the failure is looked at, so a start that was tried and refused still shows
      // as one start.
      ++models.starts;
      if (models.start_failure) return tl::unexpected(*models.start_failure);
      models.program = program;
      models.arguments = arguments;
      // The file and its modes are read during the call, while the program is known to be in
      // place.
      models.installed_bytes = *platform::read_file(program);
      models.program_mode = platform::status_no_follow(program)->mode;
      models.folder_mode = platform::status_no_follow(program.parent_path())->mode;
      return {};
    };
    // Unlike a real exit, this returns. The install then parks, and the test can look at what it
    // still holds.
    services.end_process = [this](const framework::AppHandle&, int code) {
      std::lock_guard lock(models.mutex);
      models.exit_code = code;
      models.changed.notify_all();
    };
    for (const auto* label : {"main", "settings"}) {
      framework::WindowConfig config;
      config.label = label;
      ASSERT_TRUE(handle().create_window(config));
    }
    handle().events().listen_native(std::string(kPrepareEvent), framework::EventTarget::any(),
                                    [this](const framework::EventMessage& m) {
                                      const auto id = json::parse(m.payload)->as_u64();
                                      // This plays the part of the windows. The answers are read
                                      // when the event arrives, so a test can change them before
                                      // it starts an install.
                                      for (const auto& [window, saved] : answers) {
                                        (void)accept_save_receipt(*updates, window, id, saved);
                                      }
                                    });
    offer(kPackage, signed_for(kPackage), kPackage.size());
    ASSERT_EQ(check()->phase, "available") << updates->state().error;
    ASSERT_EQ(download()->phase, "ready");
    (void)taken();
  }

  // Moves time on in receipt polls until `done` holds (bounded).
  bool drive(const std::function<bool()>& done) {
    // At most 200 steps of 40 ms make 8 seconds on the manual clock, well short of the 60 second
    // save deadline, so driving an install does not by itself run it into a timeout.
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      clock.advance(40ms);
      std::unique_lock lock(models.mutex);
      // Gives the other threads up to 5 ms of real time per step; the model exit cuts the wait
      // short.
      models.changed.wait_for(lock, 5ms);
    }
    return done();
  }

  std::vector<std::pair<std::string, bool>> answers{{"main", true}, {"settings", true}};
  InstallModels models;
};

TEST_F(Installing, EveryWindowSavesThenTheVerifiedInstallerStartsAndTheProgramEnds) {
  auto future = asio::co_spawn(io, update_install(handle(), updates), asio::use_future);
  ASSERT_TRUE(drive([&] {
    std::lock_guard lock(models.mutex);
    return models.exit_code.has_value();
  }));
  {
    std::lock_guard lock(models.mutex);
    EXPECT_EQ(models.exit_code, 0);
    EXPECT_EQ(models.arguments, std::vector<std::string>{"--passive"});
    EXPECT_EQ(models.installed_bytes, kPackage);
#ifdef _WIN32
    EXPECT_EQ(models.program_mode, 0600u);  // no execute bit there: the owner alone reads and writes
#else
    EXPECT_EQ(models.program_mode, 0700u);
#endif
    EXPECT_EQ(models.folder_mode, 0700u);
    // The program lies in a folder of its own below the updates folder, which is why two parents
    // are taken off.
    EXPECT_EQ(models.program.parent_path().parent_path(), root.path() / "updates");
    // On success the clipboard stays stopped, since the process is about to end.
    EXPECT_EQ(models.clipboard_holds, 1);
  }
  // The command never answers: the process is ending, and it keeps the gate until it has.
  EXPECT_EQ(future.wait_for(10ms), std::future_status::timeout);
  EXPECT_TRUE(updates->install_pending());
  EXPECT_TRUE(updates->installing());
  EXPECT_TRUE(updates->gate().write_held());
  std::vector<std::string> seen;
  // State events are shown by their phase and others with their payload, so a single list proves
  // the order across both kinds. The prepare event carries 1 because this is the first save
  // request of a new state.
  for (const auto& e : taken()) seen.push_back(e.name == kStateEvent ? json::parse(e.payload)->find("phase")->as_string() : e.name + "=" + e.payload);
  EXPECT_EQ(seen, (std::vector<std::string>{"preparing", "update-prepare=1", "installing"}));
}

TEST_F(Installing, AFailedInstallGivesEverythingBackAndStaysReady) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> answers;
    bool reader_keeps_permit = false;
    std::optional<std::string> start_failure;
    bool tamper = false;
    std::string_view text;
    int starts;
  };
  // In the first case settings never answers, yet the install fails at once, because one unsaved
  // window decides it. An empty list of answers and a reader that keeps its permit both end at the
  // deadline, one while waiting for receipts and the other at the gate. The changed package fails
  // its verification before the installer is called, hence no start, while a refused start counts
  // as one.
  const Case cases[] = {
      {"one window did not save", {{"main", false}}, false, std::nullopt, false, kUnsavedText, 0},
      {"nobody answers", {}, false, std::nullopt, false, kSaveTimeoutText, 0},
      {"a reader keeps its permit", {{"main", true}, {"settings", true}}, true, std::nullopt, false, kSaveTimeoutText, 0},
      {"the installer cannot start", {{"main", true}, {"settings", true}}, false, "No such file", false,
       kInstallerFailedText, 1},
      {"the package changed in memory", {{"main", true}, {"settings", true}}, false, std::nullopt, true,
       kInstallerFailedText, 0},
  };
  // Follows the ids the installs hand out: every case makes one attempt, failed or not, and each
  // attempt uses the next number.
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    answers = c.answers;
    models.start_failure = c.start_failure;
    models.starts = 0;
    auto reader = c.reader_keeps_permit ? updates->gate().try_read() : std::optional<base::FairRwGate::ReadPermit>();
    std::shared_ptr<const std::string> kept = updates->with_download_slot([](DownloadSlot& s) { return s.package; });
    if (c.tamper) {
      updates->with_download_slot([](DownloadSlot& s) {
        // The package is shared as constant text, so the test puts a changed copy in its place and
        // keeps the original for the next case.
        std::string changed = *s.package;
        changed[0] = 'q';
        s.package = std::make_shared<const std::string>(std::move(changed));
      });
    }
    auto future = asio::co_spawn(io, update_install(handle(), updates), asio::use_future);
    if (c.text == kSaveTimeoutText) {
      // The deadline and a receipt poll wait on the clock, or the deadline and the gate's writer.
      ASSERT_TRUE(clock.wait_for([&] {
        return updates->install_pending() && (clock.active() >= 2 || updates->gate().waiting() >= 1);
      })) << c.name;
      // Exactly the length of the save deadline, so the cases that wait for it end with this one
      // step.
      clock.advance(60s);
    }
    ASSERT_TRUE(drive([&] { return future.wait_for(0s) == std::future_status::ready; })) << c.name;
    const auto state = future.get();
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->phase, "ready") << c.name;
    EXPECT_EQ(state->error, c.text) << c.name;
    ++id;

    // The last two events are fixed: first the ended event with this attempt's id, then the ready
    // state with the error text.
    const auto events = taken();
    ASSERT_GE(events.size(), 3u) << c.name;
    EXPECT_EQ(events[events.size() - 2].name, kEndedEvent) << c.name;
    EXPECT_EQ(events[events.size() - 2].payload, std::to_string(id)) << c.name;
    EXPECT_EQ(events.back().name, kStateEvent) << c.name;
    EXPECT_FALSE(updates->install_pending()) << c.name;
    EXPECT_FALSE(updates->installing()) << c.name;
    EXPECT_FALSE(updates->with_save_request([](std::optional<SaveRequest>& r) { return r.has_value(); })) << c.name;
    EXPECT_EQ(slot(), DownloadSlot::Kind::downloaded) << c.name;
    EXPECT_EQ(models.clipboard_holds, 0) << c.name;
    EXPECT_EQ(models.starts, c.starts) << c.name;
    EXPECT_FALSE(models.exit_code) << c.name;
    // The reader has to go first, or the write permit asked for in the next line could not be had
    // in the case that keeps it.
    reader.reset();
    EXPECT_TRUE(updates->gate().try_write()) << c.name;
    EXPECT_TRUE(updates->try_begin_operation()) << c.name;
    // The request was removed with the failed install, so even a receipt with the right id is too
    // late.
    EXPECT_EQ(accept_save_receipt(*updates, "main", id, true).error(), kSaveRequestEndedText) << c.name;
    updates->with_download_slot([&](DownloadSlot& s) { s.package = kept; });
  }
}

TEST_F(Installing, ReceiptsCountOncePerWindowOfTheCurrentRequest) {
  updates->with_save_request([](std::optional<SaveRequest>& r) {
    // A request is put in by hand, without an install, so each receipt can be checked against a
    // known id and a known set of windows.
    r = SaveRequest{{"main", "settings"}, 7, SaveRequest::Status::waiting};
  });
  EXPECT_EQ(accept_save_receipt(*updates, "main", 6, true).error(), kSaveRequestEndedText);
  EXPECT_TRUE(accept_save_receipt(*updates, "main", 7, true));
  EXPECT_EQ(accept_save_receipt(*updates, "main", 7, true).error(), kInvalidReceiptText);
  EXPECT_EQ(accept_save_receipt(*updates, "search", 7, true).error(), kInvalidReceiptText);
  // A receipt that reports a failed save is itself accepted; the failure shows in the request's
  // status and not in the answer.
  EXPECT_TRUE(accept_save_receipt(*updates, "settings", 7, false));
  EXPECT_EQ(updates->with_save_request([](std::optional<SaveRequest>& r) { return r->status; }),
            SaveRequest::Status::unsaved);

  // With the slot emptied the install is refused before it marks itself as pending or emits
  // anything, so there is nothing to give back.
  updates->with_download_slot([](DownloadSlot& s) { s = DownloadSlot{}; });
  EXPECT_EQ(run(update_install(handle(), updates)).error(), kDownloadFirstText);
  EXPECT_FALSE(updates->install_pending());
  EXPECT_TRUE(taken().empty());
}

// A real install in a child process: the installer (a script signed here, on Windows a program of
// the test's) starts detached with the passive-mode argument and the program's run ends with
// status 0.
constexpr const char* kChildVariable = "QUILLET_TEST_INSTALL_CHILD";

// This is the child's half of the real install. In an ordinary run the variable is not set and the
// test skips itself.
TEST_F(Updating, InstallChild) {
  const auto folder = platform::get_environment(kChildVariable);
  if (!folder) GTEST_SKIP() << "runs only as the child of RealInstallEndsTheProgramWithStatusZero";
#ifdef _WIN32
  const auto witness = platform::read_file(QUILLET_INSTALL_WITNESS);
  ASSERT_TRUE(witness) << witness.error();
  const std::string script = *witness;
#else
  // The script writes to a temporary name and then renames it, so the parent, which polls for the
  // final name, cannot read a file that is half written.
  const std::string script = "#!/bin/sh\necho \"$@\" > '" + *folder + "/ran.tmp' && mv '" + *folder + "/ran.tmp' '" +
                             *folder + "/ran'\n";
#endif
  offer(script, signed_for(script), script.size());
  ASSERT_EQ(check()->phase, "available") << updates->state().error;
  ASSERT_EQ(download()->phase, "ready");
  framework::WindowConfig config;
  config.label = "settings";
  ASSERT_TRUE(handle().create_window(config));
  handle().events().listen_native(std::string(kPrepareEvent), framework::EventTarget::any(),
                                  [this](const framework::EventMessage& m) {
                                    (void)accept_save_receipt(*updates, "settings", json::parse(m.payload)->as_u64(), true);
                                  });
  // The real receipt polls, installer start and exit.
  updates->services().clock = &base::system_clock();
  asio::co_spawn(io, update_install(handle(), updates), asio::detached);
  // Returns when the install has ended the application's run, which is the event this child exists
  // to show.
  ui.join();
  std::fflush(nullptr);
  // Leaves without TearDown or destructors, since the UI thread is already joined and the install
  // still parks on the worker. Output is flushed just before because this exit does not do it. The
  // status is the run's own, or 3 if the run gave none.
  std::_Exit(run_result && *run_result ? **run_result : 3);
}

TEST(UpdateInstall, RealInstallEndsTheProgramWithStatusZero) {
  ::test_support::TempFolder folder("quillet-install-child");
  std::vector<std::string> environment;
  // The child gets the parent's whole environment with one variable added, which names the folder
  // where the installer leaves its mark.
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.push_back(std::string(kChildVariable) + "=" + folder.path().string());
  platform::SpawnOptions options;
  options.environment = environment;
  const auto self = platform::current_executable_path();
  ASSERT_TRUE(self);
  // Starts this same test program again, limited to the child test.
  const auto child = platform::spawn_process(*self, {"--gtest_filter=Updating.InstallChild"}, options);
  ASSERT_TRUE(child) << child.error();
  // A failed assertion in the child makes its test program end with another status, so 0 also says
  // that the steps before the install went well.
  EXPECT_EQ(platform::wait_process(*child), 0);
  // The installer was started detached, so it may finish after the program.
  ASSERT_TRUE(agent_host::test_support::eventually([&] { return platform::read_file(folder.path() / "ran").has_value(); }));
  // The mark holds the arguments the installer received, which proves that it ran and that the
  // passive mode reached it.
  EXPECT_EQ(*platform::read_file(folder.path() / "ran"), "--passive\n");
}

}  // namespace
}  // namespace quillet::updates
