// The update record: preferences file rules, the state setters and their event, the two update
// command bodies, and the update guard over the fair gate.
#include "updates/updates.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace quillet::updates {
namespace {

namespace fs = std::filesystem;

// The data root of one test. file() spells the name out, so it must agree with
// kPreferencesFileName for load_update_state to find what write() put there.
class TempRoot {
 public:
  const fs::path& path() const { return folder_.path(); }
  fs::path file() const { return path() / "updates.json"; }
  void write(std::string_view text) const { std::ofstream(file(), std::ios::binary) << text; }
  // A file that cannot be read gives nullopt and an empty file gives empty text, so the tests can
  // tell the two apart.
  std::optional<std::string> read() const {
    auto text = platform::read_file(file());
    if (!text) return std::nullopt;
    return *text;
  }
  // The order of a directory listing is not defined, so compare the result directly only when one
  // name is expected.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path())) out.push_back(entry.path().filename().string());
    return out;
  }

 private:
  ::test_support::TempFolder folder_{"quillet-updates"};
};

// An application whose emits are recorded; it is never run.
struct EmitLog {
  // The listener keeps a pointer to this log. The mutex member makes the struct impossible to copy
  // or move, so that pointer stays right as long as the log lives.
  EmitLog() {
    auto built = framework::Builder(framework::Context{}).build();
    app.emplace(std::move(built).value());
    app->handle().events().listen_native(std::string(kStateEvent), framework::EventTarget::any(),
                                         [this](const framework::EventMessage& m) {
                                           std::lock_guard lock(mutex);
                                           payloads.push_back(m.payload);
                                         });
  }
  framework::AppHandle handle() const { return app->handle(); }
  // Hands over the payloads and empties the list in one locked step, so each call returns only
  // what was emitted since the one before.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(payloads, {});
  }
  // An optional, because build() returns a result that has to be unwrapped in the constructor's
  // body before there is an application to hold.
  std::optional<framework::App> app;
  std::mutex mutex;
  std::vector<std::string> payloads;
};

// An object with an extra member, a two-element array and trailing white space are all accepted.
// The refused rows say automatic false where they give a proper value and still expect true, which
// shows that one bad part discards the whole file.
TEST(UpdatePreferences, LoadingFollowsTheFileRules) {
  struct Case {
    std::optional<std::string_view> file;  // absent: no file
    bool automatic;
    std::uint64_t last_check;
  };
  const Case cases[] = {
      {std::nullopt, true, 0},
      {R"({"automatic":false,"lastCheck":1,"extra":2})", false, 1},
      {"[false,1700000000]", false, 1700000000},
      {"{\"automatic\":false,\"lastCheck\":5} \t\r\n", false, 5},
      {R"({"automatic":false})", true, 0},
      {R"({"automatic":"no","lastCheck":1})", true, 0},
      {R"({"automatic":false,"lastCheck":1}x)", true, 0},
      {R"({"automatic":false,"lastCheck":-1})", true, 0},
      {R"({"automatic":false,"lastCheck":1.5})", true, 0},
      {"", true, 0},
  };
  for (const auto& c : cases) {
    TempRoot root;
    // The row without a file leaves the folder empty; the last row writes an empty file. Both must
    // load as defaults.
    if (c.file) root.write(*c.file);
    const auto updates = load_update_state(root.path());
    const std::string label(c.file.value_or("<none>"));
    EXPECT_EQ(updates->preferences().automatic, c.automatic) << label;
    EXPECT_EQ(updates->preferences().last_check, c.last_check) << label;
    EXPECT_EQ(updates->state().automatic, c.automatic) << label;
    // Neither created nor repaired.
    EXPECT_EQ(root.read(), c.file ? std::optional<std::string>(*c.file) : std::nullopt) << label;
  }
}

TEST(UpdatePreferences, SaveWritesTheCompactFormThenMemory) {
  TempRoot root;
  // The old file has other values and an extra member, so the exact comparison below shows that
  // saving replaces the file and does not merge into it.
  root.write(R"({"automatic":true,"lastCheck":3,"extra":1})");
  const auto updates = load_update_state(root.path());
  ASSERT_TRUE(save_update_preferences(*updates, 1700000123, false));
  EXPECT_EQ(root.read(), R"({"automatic":false,"lastCheck":1700000123})");
  EXPECT_EQ(updates->preferences().last_check, 1700000123U);
  EXPECT_FALSE(updates->preferences().automatic);
  // The write goes through a temporary file, and this shows that none is left behind.
  EXPECT_EQ(root.names(), std::vector<std::string>{"updates.json"});
}

TEST(UpdatePreferences, FailedSaveKeepsFileAndMemory) {
  TempRoot root;
  // A folder where the file should be: the move over it fails whatever the permissions.
  fs::create_directories(root.file() / "inside");
  // A folder cannot be read as a file, so the record starts from the defaults.
  const auto updates = load_update_state(root.path());
  // Both values differ from the defaults, so a change to memory in spite of the failure would show
  // below.
  const auto saved = save_update_preferences(*updates, 9, false);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "无法保存更新设置");
  EXPECT_TRUE(updates->preferences().automatic);
  EXPECT_EQ(updates->preferences().last_check, 0U);
  EXPECT_EQ(root.names(), std::vector<std::string>{"updates.json"});  // no temporary file left
}

TEST(UpdateState, StartsIdleAndIsReadFromMainAndSettingsOnly) {
  TempRoot root;
  const auto updates = load_update_state(root.path());
  for (const auto window : {"main", "settings"}) {
    const auto state = read_update_status(window, *updates);
    ASSERT_TRUE(state) << window;
    // Compares the whole text, so the order of the members and a version of null, not empty text,
    // are part of what is checked.
    EXPECT_EQ(json::to_json(*state),
              R"({"phase":"idle","version":null,"notes":"","bytes":0,"downloaded":0,"error":"","automatic":true})");
  }
  // The empty name is in the list so that a caller without a window name is refused as well.
  for (const auto window : {"search", "clipboard", "preview", "lab", ""}) {
    const auto state = read_update_status(window, *updates);
    ASSERT_FALSE(state) << window;
    EXPECT_EQ(state.error(), "此窗口不能操作更新");
  }
  // Neither loading nor reading the status creates the preferences file.
  EXPECT_FALSE(root.read());
}

// Each step builds on the state the one before it left, so the calls cannot be reordered without
// changing the expected texts.
TEST(UpdateState, SettersChangeTheirFieldsAndEmitInOrder) {
  TempRoot root;
  EmitLog log;
  const auto app = log.handle();
  const auto held = load_update_state(root.path());
  auto& u = *held;

  // Gives the next step an error to clear; without it, the empty error there would prove nothing.
  set_update_error(u, app, "boom");
  EXPECT_EQ(json::to_json(set_update_checking(u, app)),
            R"({"phase":"checking","version":null,"notes":"","bytes":0,"downloaded":0,"error":"","automatic":true})");
  set_update_error(u, app, "net");
  // Keeps error; downloaded back to 0.
  EXPECT_EQ(json::to_json(set_update_available(u, app, "0.1.15", std::nullopt, 1024)),
            R"({"phase":"available","version":"0.1.15","notes":"","bytes":1024,"downloaded":0,"error":"net","automatic":true})");
  // Puts a count in place that set_update_current must keep. It goes through change_state, so it
  // sends an event of its own.
  u.change_state(app, [](UpdateState& s) { s.downloaded = 77; });
  // Keeps error and downloaded.
  EXPECT_EQ(json::to_json(set_update_current(u, app)),
            R"({"phase":"current","version":null,"notes":"","bytes":0,"downloaded":77,"error":"net","automatic":true})");
  // Restores an offer after set_update_current dropped it, so that the ready step has a version,
  // notes and size to keep.
  set_update_available(u, app, "0.2.0", std::string("notes"), 9);
  EXPECT_EQ(json::to_json(set_update_ready(u, app, "failed")),
            R"({"phase":"ready","version":"0.2.0","notes":"notes","bytes":9,"downloaded":0,"error":"failed","automatic":true})");
  EXPECT_EQ(set_update_preparing(u, app).error, "");
  EXPECT_EQ(set_update_installing(u, app).phase, "installing");
  const auto last = set_update_automatic(u, app, false);
  EXPECT_EQ(last.phase, "installing");
  EXPECT_FALSE(last.automatic);

  const auto events = log.taken();
  // One event for each change above: ten setter calls and the direct change_state call.
  ASSERT_EQ(events.size(), 11U);
  EXPECT_EQ(events.back(), json::to_json(last));
  // Index 0 is the "boom" error, so index 1 is the checking step. Its text still has the old
  // values, which shows that an event carries the state of its own moment.
  EXPECT_EQ(events[1], R"({"phase":"checking","version":null,"notes":"","bytes":0,"downloaded":0,"error":"","automatic":true})");
}

TEST(UpdateAutomatic, WritesTheFileAndEmitsOnceEvenWithoutChange) {
  TempRoot root;
  root.write(R"({"automatic":true,"lastCheck":42})");
  EmitLog log;
  const auto held = load_update_state(root.path());
  auto& u = *held;

  const auto off = change_automatic_preference(u, log.handle(), false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->automatic);
  // The time of the last check is carried over from the loaded preferences; only the flag changes.
  EXPECT_EQ(root.read(), R"({"automatic":false,"lastCheck":42})");
  auto events = log.taken();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0], R"({"phase":"idle","version":null,"notes":"","bytes":0,"downloaded":0,"error":"","automatic":false})");

  // The flag is already false, yet the call succeeds and sends its one event: the value is not
  // compared with the old one first.
  ASSERT_TRUE(change_automatic_preference(u, log.handle(), false));
  EXPECT_EQ(log.taken().size(), 1U);
  // The permit obtained here is a temporary and is given back at the end of the statement.
  EXPECT_TRUE(u.try_begin_operation());  // released again
}

TEST(UpdateAutomatic, RefusesWhileAnotherOperationRunsOrTheFileCannotBeWritten) {
  TempRoot root;
  root.write(R"({"automatic":true,"lastCheck":42})");
  EmitLog log;
  const auto held = load_update_state(root.path());
  auto& u = *held;
  {
    // Held to the end of the block, so the call below meets a running operation.
    auto check = u.try_begin_operation();
    ASSERT_TRUE(check);
    const auto busy = change_automatic_preference(u, log.handle(), false);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "更新操作正在进行，请稍候。");
  }
  // The file gives way to a folder only after loading, so the record holds the loaded values while
  // the write has to fail. The folder inside keeps it from being empty.
  fs::remove(root.file());
  fs::create_directories(root.file() / "x");
  const auto failed = change_automatic_preference(u, log.handle(), false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "无法保存更新设置");
  // Both copies of the flag are checked, because a failed save must reach neither.
  EXPECT_TRUE(u.state().automatic);
  EXPECT_TRUE(u.preferences().automatic);
  EXPECT_TRUE(log.taken().empty());
  // The failed call has given its permit back as well.
  EXPECT_TRUE(u.try_begin_operation());
}

// ---- the guard ----

using Guarded = tl::expected<GuardPermit, std::string>;

// Starts one guarded command and puts its outcome in slot, which stays empty as long as the guard
// waits. The slot is held by reference and must outlive the coroutine. The lambda takes parameters
// and captures nothing, because the lambda object is gone after this statement while the coroutine
// runs on.
void start_guard(asio::io_context& context, std::shared_ptr<Updates> updates, std::optional<Guarded>& slot) {
  asio::co_spawn(
      context,
      [](std::shared_ptr<Updates> u, std::optional<Guarded>& out) -> asio::awaitable<void> {
        out.emplace(co_await guard_update_in_progress(std::move(u)));
      }(std::move(updates), slot),
      asio::detached);
}

// Runs whatever is ready and returns without blocking, so a coroutine still waiting for the gate
// simply stays suspended. restart() is needed because a context that ran out of work is stopped,
// and poll() would then do nothing.
void settle(asio::io_context& context) {
  context.restart();
  context.poll();
}

TEST(UpdateGuard, InstallWaitsForHoldersAndLaterCommandsWaitBehindIt) {
  TempRoot root;
  const auto updates = load_update_state(root.path());
  asio::io_context context;

  std::optional<Guarded> first, second;
  start_guard(context, updates, first);
  start_guard(context, updates, second);
  settle(context);
  // Both optionals are looked at: the outer one says the guard finished, the inner one that it
  // gave a permit.
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(second && *second);

  std::optional<base::FairRwGate::WritePermit> install;
  asio::co_spawn(
      context,
      [](Updates& u, std::optional<base::FairRwGate::WritePermit>& out) -> asio::awaitable<void> {
        auto permit = co_await u.gate().write();
        // The flag is set while the write permit is held, so no command can have passed the guard
        // and still be at work when it goes up.
        u.set_installing(true);
        out.emplace(std::move(permit));
      }(*updates, install),
      asio::detached);
  settle(context);
  // The two commands still hold their permits, so the install has to wait.
  EXPECT_FALSE(install);

  std::optional<Guarded> third;
  start_guard(context, updates, third);
  settle(context);
  // Only readers hold the gate at this point, yet a new one is not let in past the waiting
  // install. Otherwise a steady run of commands could keep the install waiting for good.
  EXPECT_FALSE(third);

  first->value().release();
  settle(context);
  // One of the two permits is still out, so one release is not enough.
  EXPECT_FALSE(install);
  second->value().release();
  settle(context);
  ASSERT_TRUE(install);
  EXPECT_TRUE(updates->installing());
  EXPECT_FALSE(third);  // still behind the install

  // The install fails: write side released before the flag is cleared, so the waiting
  // command takes its permit in between and is refused, holding nothing.
  install->release();
  settle(context);
  ASSERT_TRUE(third);
  ASSERT_FALSE(*third);
  EXPECT_EQ(third->error(), "正在安装更新，请稍候。");
  // The third command held a read permit for a moment while it looked at the flag; the count shows
  // that it gave it back.
  EXPECT_EQ(updates->gate().readers(), 0U);
  updates->set_installing(false);

  // The refused command is not tried again by itself. With the flag cleared, a new one gets
  // through and is the only reader.
  std::optional<Guarded> later;
  start_guard(context, updates, later);
  settle(context);
  ASSERT_TRUE(later && *later);
  EXPECT_EQ(updates->gate().readers(), 1U);
}

}  // namespace
}  // namespace quillet::updates

namespace quillet::updates {
namespace {

TEST(UpdateRecord, StartsWithAnEmptySlotNoSaveRequestAndRequestOne) {
  TempRoot root;
  const auto held = load_update_state(root.path());
  Updates& u = *held;
  EXPECT_EQ(u.with_download_slot([](DownloadSlot& slot) { return slot.kind; }), DownloadSlot::Kind::empty);
  EXPECT_FALSE(u.with_download_slot([](DownloadSlot& slot) { return slot.handle.has_value(); }));
  EXPECT_FALSE(u.with_save_request([](std::optional<SaveRequest>& request) { return request.has_value(); }));
  // Numbers begin at 1 and each call uses one up, so two requests do not share a number.
  EXPECT_EQ(u.next_save_request(), 1U);
  EXPECT_EQ(u.next_save_request(), 2U);
  EXPECT_FALSE(u.install_pending());
  EXPECT_FALSE(u.installing());

  u.with_download_slot([](DownloadSlot& slot) {
    slot.kind = DownloadSlot::Kind::downloaded;
    // The handle is an empty optional in a new slot, so it must be filled before its members can
    // be set.
    slot.handle.emplace();
    slot.handle->version = "0.1.15";
    slot.handle->size = 3;
    // A shared pointer to constant text: holders can share the package without copying it, and
    // none can change it through the pointer.
    slot.package = std::make_shared<const std::string>("abc");
  });
  // A second call finds what the first one stored, so the callback works on the record's own slot
  // and not on a copy.
  EXPECT_EQ(u.with_download_slot([](DownloadSlot& slot) { return slot.package->size(); }), 3U);
}

}  // namespace
}  // namespace quillet::updates
