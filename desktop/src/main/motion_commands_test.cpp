// The motion and placement commands through the whole command path, as the main page and the settings
// window call them: a toggle and back with the frames the pages receive, the window gates, and
// a placement change that is applied, stored, or undone when the guard or the store refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "island/island.hpp"
#include "island/motion_host.hpp"
#include "island/motion_init.hpp"
#include "island/spring.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "main/router_harness.hpp"
#include "platform/gdi.hpp"
#include "platform/monitors.hpp"
#include "platform/native_window.hpp"
#include "platform/testing/gdi_model.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/testing/vsync_model.hpp"
#include "platform/testing/registry_model.hpp"
#include "storage/reads.hpp"
#include "platform/testing/pointer_model.hpp"

namespace quillet {
namespace {

using framework::Response;
using test_support::RouterHarness;

// The router harness with the island's main and settings windows, a motion record on one
// 1920 x 1080 monitor, and the pump paced by a manual clock.
class MotionCommands : public ::testing::Test {
 protected:
  // The monitor must be in place before the motion state is made from it, and the clock, host and
  // motion record before the first command can start a pump. The layout listener comes last, so
  // layouts_ holds only what is announced after the windows exist.
  MotionCommands() {
    monitors_.set_monitors({{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
    auto state = island::create_motion_state(std::nullopt, {}, monitors_, {0, 0});
    EXPECT_TRUE(state) << state.error();
    motion_->set(std::move(*state));
    auto host = std::make_shared<island::MotionHost>();
    host->clock = &clock_;
    host->vsync = &vsync_;
    host->monitors = &monitors_;
    host->registry = &registry_;
    host->pointer = &pointer_;
    // alive_ goes up on the calling thread, before the pump thread exists, so run_pump cannot read
    // zero between the start and the first wait. It goes down only after the body has returned.
    // The thread is detached and uses this fixture, so the destructor has to wait for the count.
    host->start_thread = [this](std::function<void()> body) -> tl::expected<void, std::string> {
      ++alive_;
      std::thread([this, body = std::move(body)] {
        body();
        --alive_;
      }).detach();
      return {};
    };
    // An empty store has no current page, and settings without one cannot be stored.
    EXPECT_TRUE(h_.notes().save(storage::test_support::text_page("p1", 1, "One", "first")));
    // These two models are reached through free functions and are not members, so they are emptied
    // here, before this fixture's windows are created in them.
    platform::window_model().reset();
    platform::gdi_model().reset();
    const auto app = h_.app();
    app.manage(host);
    app.manage(motion_);
    app.manage(std::make_shared<island::Island>(island::IslandSwitches{true, true}));
    for (const char* label : {"main", "settings"}) {
      // Windows are created on the UI thread. The outer result belongs to the call and the inner
      // one to create_window, so the check below needs both.
      auto made = app.ui_thread().call([app, label] {
        framework::WindowConfig config;
        config.label = label;
        config.url = "index.html";
        return app.create_window(std::move(config));
      });
      EXPECT_TRUE(made && *made);
    }
    app.listen_any("island-layout", [this](const framework::EventMessage& m) {
      std::lock_guard lock(mutex_);
      layouts_.push_back(m.payload);
    });
  }

  // The members are destroyed after this body, and the pump threads still use them. Shutting down
  // the display and clearing the motion record comes first; then the loop waits until the last
  // thread has left.
  ~MotionCommands() override {
    vsync_.shutdown();
    motion_->clear();
    while (alive_.load() != 0) std::this_thread::yield();
  }

  // Refreshes the display until the pump has ended; the count of refreshes.
  int run_pump() {
    // Each round waits until the pump is parked on the display, moves the clock by one interval
    // and waits until the refresh has been counted. A pump that has ended never becomes a waiter
    // again, so the inner loop also watches alive_ and returns from there.
    int n = 0;
    for (;;) {
      while (vsync_.waiters() != 1) {
        if (alive_.load() == 0) return n;
        std::this_thread::yield();
      }
      // Read before the clock moves: a count taken afterwards could already include the refresh,
      // and the loop below would then wait for one that never comes.
      const auto before = vsync_.refreshes();
      clock_.advance(platform::Vsync::kInterval);
      while (vsync_.refreshes() == before) std::this_thread::yield();
      ++n;
    }
  }

  std::vector<json::Value> take_motion_frames() {
    (void)h_.app().ui_thread().call([] {});  // delivered listeners have run
    // The exchange empties layouts_, so the next call returns only the frames announced since this
    // one. Layouts without a "motion" member are skipped, and each motion value is copied because
    // the parsed layout ends with its loop round.
    std::lock_guard lock(mutex_);
    std::vector<json::Value> frames;
    for (const auto& text : std::exchange(layouts_, {})) {
      auto layout = json::parse(text);
      EXPECT_TRUE(layout);
      if (const auto* motion = layout ? layout->find("motion") : nullptr) frames.push_back(*motion);
    }
    return frames;
  }

  // The record in memory, as opposed to stored_settings(), which reads the database. Comparing the
  // two shows whether a change was applied, stored, or both. A cleared record gives a default
  // state.
  island::MotionState state() { return motion_->snapshot().value_or(island::MotionState{}); }

  Settings stored_settings() {
    auto index = h_.notes().storage().run([](storage::OpenStore& s) { return storage::load_page_index(s); });
    EXPECT_TRUE(index) << index.error();
    return index ? index->settings : Settings{};
  }

  RouterHarness h_;
  // Declared before vsync_, which takes a reference to it in its initializer; members are
  // initialized in the order of declaration.
  base::ManualClock clock_;
  platform::VsyncModel vsync_{clock_};
  platform::MonitorModel monitors_;
  platform::RegistryModel registry_;
  platform::PointerModel pointer_;
  std::shared_ptr<island::motion::Motion> motion_ = std::make_shared<island::motion::Motion>();
  // Pump threads started and not yet finished. Both run_pump and the destructor take zero to mean
  // that no thread touches the fixture any more.
  std::atomic<int> alive_{0};
  std::mutex mutex_;
  std::vector<std::string> layouts_;
};

TEST_F(MotionCommands, ToggleFromTheMainPageAnimatesOpenAndClosed) {
  // The second round starts from the open island the first one left, so the same toggle has to
  // lead to 1.0 and then back to 0.0.
  for (const double openness : {1.0, 0.0}) {
    const auto toggled = h_.invoke("main", "motion_action", R"({"action":{"type":"toggle"}})");
    ASSERT_EQ(toggled.kind, Response::Kind::json) << toggled.text;
    EXPECT_EQ(toggled.text, "null");
    const int refreshes = run_pump();
    const auto frames = take_motion_frames();
    // The action's frame, then one announced frame per refresh until the springs settle.
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(refreshes) + 1);
    // Keeps the count above from passing trivially: a jump straight to the target would also give
    // matching numbers, but with hardly any refreshes.
    ASSERT_GT(refreshes, 5);
    // Consecutive frame numbers show that no frame was lost, repeated or delivered out of order on
    // its way to the listener.
    for (std::size_t i = 1; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].find("frame")->as_u64(), frames[i - 1].find("frame")->as_u64() + 1);
    }
    EXPECT_TRUE(frames.front().find("active")->as_bool());
    EXPECT_FALSE(frames.back().find("active")->as_bool());
    // An exact comparison on purpose: the last frame has to carry the target itself, not a value
    // the spring has merely come close to.
    EXPECT_EQ(frames.back().find("openness")->as_f64(), openness);
    EXPECT_EQ(state().expanded, openness == 1.0);
    EXPECT_FALSE(state().pump_running);
  }
}

TEST_F(MotionCommands, WindowGatesRefuseBeforeAnyStateIsRead) {
  // Each call comes from the window its command does not accept. An unchanged transition_id shows
  // that the toggle started nothing, and an unchanged expanded_width that the 500 was not applied.
  const auto before = state();
  EXPECT_EQ(h_.invoke_direct("settings", "motion_action", R"({"action":{"type":"toggle"}})").text,
            "Only the main window may mutate the sample");
  EXPECT_EQ(h_.invoke_direct("main", "window_configure", R"({"change":{"type":"size","width":500,"height":400}})").text,
            "仅设置窗口可修改窗口选项");
  EXPECT_EQ(h_.invoke_direct("main", "window_controls").text, "仅设置窗口可读取窗口选项");
  EXPECT_EQ(state().transition_id, before.transition_id);
  EXPECT_EQ(state().expanded_width, before.expanded_width);
}

TEST_F(MotionCommands, WindowConfigureAppliesStoresAndAnswersTheControls) {
  const auto configured =
      h_.invoke("settings", "window_configure", R"({"change":{"type":"size","width":500,"height":400}})");
  ASSERT_EQ(configured.kind, Response::Kind::json) << configured.text;
  // The command answers with the same text a fresh window_controls call gives, so the settings
  // window needs no second call after a change.
  EXPECT_EQ(configured.text, h_.invoke("settings", "window_controls").text);
  auto controls = json::parse(configured.text);
  ASSERT_TRUE(controls);
  EXPECT_EQ(controls->find("memory")->find("width")->as_f64(), 500.0);
  EXPECT_EQ(controls->find("maxWidth")->as_f64(), 640.0);
  EXPECT_EQ(controls->find("maxHeight")->as_f64(), 720.0);
  EXPECT_EQ(state().expanded_width, 500.0);
  EXPECT_EQ(stored_settings().window.width, 500.0);
  EXPECT_EQ(h_.updates().gate().readers(), 0U);

  // Refused by the change itself: nothing stored, nothing undone.
  const auto refused =
      h_.invoke("settings", "window_configure", R"({"change":{"type":"dock","monitor":"Z","edge":"left","sidePosition":50}})");
  EXPECT_EQ(refused.text, "所选屏幕已断开，请重新选择");
  EXPECT_EQ(stored_settings().window.width, 500.0);
}

TEST_F(MotionCommands, RefusedGuardOrStoreMovesTheIslandBack) {
  const auto before = state();
  const std::string change = R"({"change":{"type":"size","width":520,"height":420}})";
  const auto log = h_.notes().root() / "logs" / "storage-error.txt";
  std::filesystem::create_directories(log.parent_path());  // as start-up leaves it

  // The first refusal comes from the update guard. The width has to be back at its old value, and
  // no storage error is logged because the store did not fail.
  h_.updates().set_installing(true);
  EXPECT_EQ(h_.invoke("settings", "window_configure", change).text, "正在安装更新，请稍候。");
  h_.updates().set_installing(false);
  EXPECT_EQ(state().expanded_width, before.expanded_width);
  EXPECT_FALSE(std::filesystem::exists(log));

  // Without its table the settings save fails, though the new width can still be applied in
  // memory; the 520 must therefore be taken back.
  h_.notes().exec("DROP TABLE settings");
  const auto failed = h_.invoke("settings", "window_configure", change);
  EXPECT_EQ(failed.kind, Response::Kind::error);
  EXPECT_EQ(state().expanded_width, before.expanded_width);
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << failed.text;
  EXPECT_TRUE(line.starts_with("SystemTime { intervals: ")) << line;
  EXPECT_TRUE(line.ends_with("} storage operation failed")) << line;
  // The log line is a time and a fixed phrase. The detailed error goes to the settings window only
  // and must not appear in the file.
  EXPECT_EQ(line.find(failed.text), std::string::npos);
}

TEST_F(MotionCommands, ConfigurationsRunOneAfterAnother) {
  // Hold the storage so that the first configuration waits in its save.
  std::promise<void> holding;
  std::promise<void> release;
  std::thread blocker([&] {
    (void)h_.notes().storage().run([&](storage::OpenStore&) -> tl::expected<void, std::string> {
      holding.set_value();
      release.get_future().wait();
      return {};
    });
  });
  // The first configuration starts only once the blocker is inside the storage, so its save cannot
  // slip through early.
  holding.get_future().wait();
  // The width of 500 appears in memory while the save is still blocked, which shows that a change
  // is applied before it is stored. Waiting for it also makes sure the first command is under way
  // before the second starts.
  auto first = h_.start_direct("settings", "window_configure", R"({"change":{"type":"size","width":500,"height":400}})");
  while (state().expanded_width != 500.0) std::this_thread::yield();
  auto second = h_.start_direct("settings", "window_configure", R"({"change":{"type":"size","width":520,"height":420}})");
  // The second waits for the first's whole command, not only for the storage.
  for (int i = 0; i < 50; ++i) (void)h_.app().ui_thread().call([] {});
  // Had the second command waited only at the storage, it would already have applied its 520. The
  // fifty trips through the UI thread above give it time to do so.
  EXPECT_EQ(state().expanded_width, 500.0);
  release.set_value();
  blocker.join();
  EXPECT_EQ(RouterHarness::wait(first).kind, Response::Kind::json);
  EXPECT_EQ(RouterHarness::wait(second).kind, Response::Kind::json);
  EXPECT_EQ(state().expanded_width, 520.0);
  EXPECT_EQ(stored_settings().window.width, 520.0);
}

TEST_F(MotionCommands, StoredSettingsTakeTheIslandsPlacement) {
  // The page sends back the whole settings record, so a width it read earlier could overwrite the
  // island's current one. The save has to replace the 333 with the placement held in memory.
  Settings settings = stored_settings();
  settings.window.width = 333.0;  // an older placement the page still holds
  const auto saved = h_.invoke("main", "storage_settings", R"({"settings":)" + json::to_json(settings) + "}");
  ASSERT_EQ(saved.kind, Response::Kind::json) << saved.text;
  EXPECT_EQ(stored_settings().window.width, state().expanded_width);
}

}  // namespace
}  // namespace quillet
