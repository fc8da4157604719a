// The popups' backdrops and their material events on a running application: the decision,
// liquid across monitors, the cached outline, publication only on change, and the wake
// dispatch that reaches them.
#include "material/popup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/version.hpp"
#include "island/island.hpp"
#include "island/motion_host.hpp"
#include "island_shape/outline.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/testing/composition_model.hpp"
#include "platform/testing/registry_model.hpp"

namespace quillet::material {
namespace {

using json::MaterialKind;

// Runs a whole application on its own thread, with models for the clock, composition, registry and
// monitors, and checks how the popups' backdrops react. SetUp wires the models in, starts the loop
// and creates the search and clipboard windows. The session state belongs to the UI thread, so
// tests reach it through on_ui or apply. Publication and the wake dispatch are judged by the
// events that native listeners gather in events_ and that take_events hands over. TearDown has to
// stop the loop before it can join the thread.
class Popups : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wake latch is shared by the whole process, so a window or reasons left by an earlier
    // test would otherwise leak into this one.
    island::material_wake().clear_lifecycle_window();
    (void)island::material_wake().take_reasons();
    MaterialPorts ports;
    ports.clock = &clock_;
    ports.composition = &model_;
    ports.registry = &registry_;
    ports.search_session = [this]() -> std::optional<std::uint64_t> { return search_session_; };
    ports.clipboard_session = [this]() -> std::optional<std::uint64_t> { return clipboard_session_; };

    framework::Builder builder({"Quillet", std::string(base::app_version), "app.quillet.desktop", nullptr, {}});
    auto host = std::make_shared<island::MotionHost>();
    host->monitors = &monitors_;
    builder.manage(std::move(host));
    builder.manage(std::make_shared<island::motion::Motion>());
    auto app = builder.build();
    ASSERT_TRUE(app);
    app_.emplace(std::move(*app));
    // The ports go in before the loop starts, so the first backdrop work on the UI thread already
    // sees the models.
    material_host(handle())->set_ports(ports);
    const std::pair<const char*, const char*> events[] = {
        {"search", "search-material"}, {"clipboard", "clipboard-material"}, {"preview", "preview-material-dirty"}};
    for (const auto& [label, event] : events) {
      handle().events().listen_native(event, framework::EventTarget::any_label(label),
                                      [this](const framework::EventMessage& m) {
                                        std::lock_guard lock(mutex_);
                                        // An event is kept as its name, a space and its payload,
                                        // for example "preview-material-dirty null".
                                        events_.push_back(m.event + " " + m.payload);
                                      });
    }
    // run() blocks until exit, so it needs its own thread; the wait that follows keeps on_ui from
    // being used before the loop is up.
    thread_ = std::thread([this] { (void)app_->run(); });
    while (!handle().ui_thread().running()) std::this_thread::yield();
    request(MaterialKind::glass);
    // Only the two popups get a window here. The preview window is created by the test that needs
    // it, and no main window exists, so a dispatch skips that kind.
    for (const char* label : {"search", "clipboard"}) {
      framework::WindowConfig config;
      config.label = label;
      config.inner_size = {360, 240};
      config.position = framework::Position{100, 100};
      ASSERT_TRUE(on_ui([&] { return handle().create_window(config); }));
    }
  }
  void TearDown() override {
    // Without the exit, run() would not return and the join would hang.
    handle().exit(0);
    thread_.join();
  }

  // Runs the callable on the UI thread and waits for its result. Session functions called directly
  // from the test thread would see that thread's own, empty session instead.
  template <class F>
  auto on_ui(F fn) -> std::invoke_result_t<F&> {
    auto reply = handle().ui_thread().call(std::move(fn));
    if constexpr (!std::is_void_v<std::invoke_result_t<F&>>) return *reply;
  }
  framework::AppHandle handle() const { return app_->handle(); }
  framework::Window window(const char* label) const { return *handle().get_window(label); }
  // Builds a default MotionState in which only the requested material is chosen.
  void request(MaterialKind material) {
    island::MotionState state;
    state.requested_material = material;
    handle().state<island::motion::Motion>()->set(state);
  }
  tl::expected<BackdropVisibility, std::string> apply(const char* label, Kind kind) {
    return on_ui([&] { return apply_window_backdrop(handle(), window(label), kind); });
  }
  // The two empty calls go through the UI thread first, giving queued work, and work queued by it,
  // a chance to deliver its events. The exchange empties the list, so the next call sees only
  // newer events.
  std::vector<std::string> take_events() {
    (void)handle().ui_thread().call([] {});
    (void)handle().ui_thread().call([] {});
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Two monitors side by side at scale 1, meeting at x = 1920 and ending at x = 3840.
  void two_monitors() {
    monitors_.set_monitors({{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                            {"B", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}, 1.0}});
  }

  // The ports hold plain pointers to these models. They are declared before app_, so they are
  // destroyed after it.
  base::ManualClock clock_;
  platform::CompositionModel model_;
  platform::RegistryModel registry_;
  platform::MonitorModel monitors_;
  std::optional<std::uint64_t> search_session_ = 4;
  std::optional<std::uint64_t> clipboard_session_;
  std::optional<framework::App> app_;
  std::thread thread_;
  // Guards events_, which the listeners fill and the test thread reads.
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(Popups, LiquidFollowsHowManyMonitorsThePopupOverlaps) {
  request(MaterialKind::liquid);
  two_monitors();
  // No renderer exists, so liquid on one monitor is drawn as glass; straddling, glass with
  // the light colours; off every monitor, nothing.
  EXPECT_EQ(apply("search", Kind::search), BackdropVisibility::glass);
  (void)window("search").set_position({1800, 100});
  // From x = 1800 a width of 360 puts 120 pixels on A and 240 on B.
  EXPECT_EQ(apply("search", Kind::search), BackdropVisibility::glass);
  (void)window("search").set_position({5000, 100});
  // x = 5000 is past B's right edge at 3840.
  EXPECT_EQ(apply("search", Kind::search), BackdropVisibility::hidden);
  (void)window("search").set_position({1919, 100});  // 1 pixel on A is not an overlap
  EXPECT_EQ(apply("search", Kind::search), BackdropVisibility::glass);
}

TEST_F(Popups, BlackFailuresAndSolidColourReasonsHideAndQueryErrorsLeaveTheSlot) {
  EXPECT_EQ(apply("clipboard", Kind::clipboard), BackdropVisibility::glass);
  request(MaterialKind::black);
  EXPECT_EQ(apply("clipboard", Kind::clipboard), BackdropVisibility::hidden);
  request(MaterialKind::glass);
  registry_.set_dword(platform::kPersonalizeKey, "EnableTransparency", 0);
  // The probe's answer is cached in the session, so the registry change shows only after it is
  // forgotten.
  on_ui([] { forget_solid_colour_fallback(); });
  EXPECT_EQ(apply("clipboard", Kind::clipboard), BackdropVisibility::hidden);
  registry_.remove(platform::kPersonalizeKey, "EnableTransparency");
  on_ui([] { forget_solid_colour_fallback(); });

  model_.fail_next("ActivateCompositor", {0x80004005, "E_FAIL"});
  // Dropping the slots forces the next apply to build its backdrop again and so run into the
  // prepared failure.
  on_ui([] { drop_backdrop_slots(); });
  EXPECT_EQ(apply("search", Kind::search), BackdropVisibility::hidden);
  EXPECT_TRUE(on_ui([] { return has_material_failure(Kind::search) && !backdrop_visibility(Kind::search); }));
  // This error code is not one of the device codes, so the failure stays in the search slot and
  // leaves the clipboard untouched.
  EXPECT_FALSE(on_ui([] { return has_material_failure(Kind::clipboard); }));

  {
    // The inner scope releases the lock before apply needs the motion state on the UI thread;
    // holding it while waiting for that thread could deadlock.
    auto guard = handle().state<island::motion::Motion>()->lock();
    **guard = std::nullopt;
  }
  EXPECT_EQ(apply("clipboard", Kind::clipboard).error(), "外观暂不可用");
}

TEST_F(Popups, TheOutlineIsCachedForItsSizeAndScale) {
  ASSERT_EQ(apply("clipboard", Kind::clipboard), BackdropVisibility::glass);
  // The number of composition calls stands for work done: an unchanged count means the cached
  // outline was used.
  const auto calls = model_.calls().size();
  ASSERT_EQ(apply("clipboard", Kind::clipboard), BackdropVisibility::glass);
  EXPECT_EQ(model_.calls().size(), calls);  // same size and scale: nothing rebuilt, nothing written
  (void)window("clipboard").set_size({400, 240});
  ASSERT_EQ(apply("clipboard", Kind::clipboard), BackdropVisibility::glass);
  EXPECT_GT(model_.calls().size(), calls);

  // Each dimension loses 36, 18 on either side, so 60 by 40 leaves a body of 24 by 4. A width of
  // 30 would go negative and is held at 1.
  const auto small = island_shape::build_arc_outline(60, 40);
  EXPECT_EQ(small.body.width, 24);
  EXPECT_EQ(small.body.height, 4);
  EXPECT_NEAR(small.contours[0][0].x, 18.0, 1e-9);  // radius 2: the first point is at the arc's left end
  EXPECT_EQ(island_shape::build_arc_outline(30, 80).body.width, 1);
}

TEST_F(Popups, PublicationSaysOnlyWhatChangedAndNothingWithoutASession) {
  on_ui([&] { publish_window_material(handle(), window("search"), Kind::search, true); });
  EXPECT_EQ(take_events(), (std::vector<std::string>{R"(search-material {"session":4,"material":"glass"})"}));
  on_ui([&] { publish_window_material(handle(), window("search"), Kind::search, true); });
  on_ui([&] { publish_window_material(handle(), window("search"), Kind::search, false); });  // no liquid: nothing
  EXPECT_TRUE(take_events().empty());
  request(MaterialKind::black);
  on_ui([&] { publish_window_material(handle(), window("search"), Kind::search, true); });
  EXPECT_EQ(take_events(), (std::vector<std::string>{R"(search-material {"session":4,"material":"black"})"}));

  // The clipboard has no session: not even the apply runs.
  request(MaterialKind::glass);
  on_ui([&] { publish_window_material(handle(), window("clipboard"), Kind::clipboard, true); });
  EXPECT_TRUE(take_events().empty());
  EXPECT_FALSE(on_ui([] { return backdrop_visibility(Kind::clipboard).has_value(); }));
}

TEST_F(Popups, TheWakeDispatchRebuildsEveryWindowAfterADeviceLoss) {
  // With a session the clipboard publishes too; without one its event would be missing from the
  // list below.
  clipboard_session_ = 9;
  framework::WindowConfig config;
  config.label = "preview";
  ASSERT_TRUE(on_ui([&] { return handle().create_window(config); }));
  int posts = 0;
  // The post is only counted, not acted on, so the test decides when the dispatch runs.
  island::material_wake().set_lifecycle_window([&](std::uint32_t) {
    ++posts;
    return true;
  });
  on_ui([&] {
    record_material_failure(*material_host(handle()), Kind::search, MaterialError{kDeviceRemoved, "removed"});
    // This empties the device slot but not the latched kDeviceFailed reason, so the dispatch still
    // resets the backdrops and applies to every kind.
    record_material_success(Kind::search, true);  // the device is back
    dispatch_material_wake(handle());
  });
  EXPECT_EQ(posts, 1);
  auto events = take_events();
  // Sorting makes the comparison independent of the order of delivery.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{R"(clipboard-material {"session":9,"material":"glass"})",
                                              "preview-material-dirty null",
                                              R"(search-material {"session":4,"material":"glass"})"}));
  EXPECT_FALSE(island::material_wake().posted());

  // Without the lifecycle window the dispatch drops what it took.
  island::material_wake().clear_lifecycle_window();
  island::material_wake().add_reasons(island::MaterialWake::kApplyAll);
  on_ui([&] { dispatch_material_wake(handle()); });
  EXPECT_TRUE(take_events().empty());
}

TEST_F(Popups, ThePreviewFlagAnswersOnlyAFinalFailure) {
  on_ui([&] {
    record_material_failure(*material_host(handle()), Kind::preview, error_text("lost"));
    // The first two failures only schedule retries, so the flag stays empty; the third stores the
    // text and turns it into "\x01".
    EXPECT_EQ(preview_material_failure_flag(), "");
    record_material_failure(*material_host(handle()), Kind::preview, error_text("lost"));
    record_material_failure(*material_host(handle()), Kind::preview, error_text("lost"));
    EXPECT_EQ(preview_material_failure_flag(), "\x01");
  });
}

}  // namespace
}  // namespace quillet::material
