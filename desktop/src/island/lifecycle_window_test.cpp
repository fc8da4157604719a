// The lifecycle window over the desktop model on a running UI thread: what a start registers and
// a refused step leaves behind, a full-screen program hiding the island and its end bringing it
// back, and the outside-click rule of the mouse hook.
#include "island/lifecycle_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <tuple>
#include <vector>

#include "island/lifecycle_start.hpp"
#include "island/motion_action.hpp"
#include "island/presentation.hpp"
#include "island/webview_suspend.hpp"
#include "motion_test_support.hpp"
#include "base/try.hpp"
#include "platform/testing/desktop_model.hpp"
#include "platform/testing/global_shortcuts_model.hpp"

namespace quillet::island {
namespace {

using test_support::MotionFixture;

constexpr std::uint32_t kOwnProcess = 1;
constexpr std::uint32_t kOtherProcess = 77;

struct DesktopFixture : MotionFixture {
  DesktopFixture() {
    host->desktop = &desktop;
    host->hot_keys = hot_keys;
    host->note_search_outside_click = [this](std::uint64_t token) { outside_clicks.push_back(token); };
  }
  ~DesktopFixture() {
    on_ui([this] {
      shutdown_lifecycle(*lifecycle_of(app()));
      return true;
    });
  }

  tl::expected<bool, std::string> start(bool product_shell) {
    return on_ui([&] { return start_lifecycle(app(), *window, motion_action::Ready{}, product_shell); });
  }
  // The desktop changes on the UI thread, where the system delivers hooks.
  template <class F>
  void change(F fn) {
    on_ui([&] {
      fn();
      return true;
    });
  }
  // Lets the UI thread run what the hooks posted.
  void settle() {
    on_ui([] { return true; });
  }
  LifecycleStatus status() {
    return on_ui([this] { return read_lifecycle_status(*lifecycle_of(app())); }).value_or(LifecycleStatus{});
  }

  platform::DesktopModel desktop{kOwnProcess};
  std::shared_ptr<platform::GlobalShortcutsModel> hot_keys = std::make_shared<platform::GlobalShortcutsModel>();
  std::vector<std::uint64_t> outside_clicks;  // touched on the UI thread only
};

// A borderless window of another program covering the 1920 x 1080 monitor.
platform::DesktopWindow game(platform::DesktopWindowId id = 500) {
  platform::DesktopWindow w;
  w.id = id;
  w.process = kOtherProcess;
  w.thread = 8;
  w.class_name = "GameWindow";
  w.rect = {0, 0, 1920, 1080};
  return w;
}

const platform::Shortcut kHotKey{platform::modifier::kControl | platform::modifier::kAlt, "F9"};

TEST(LifecycleWindow, StartRegistersItsHooksAndShutdownReleasesThem) {
  for (const bool product : {true, false}) {
    DesktopFixture f;
    ASSERT_TRUE(f.start(product));
    // Receiver, power notification, own-window hook, three global hooks; the mouse hook only in
    // the product shell, the hot key only outside it.
    EXPECT_EQ(f.desktop.live_registrations(), product ? 7U : 6U);
    EXPECT_EQ(f.hot_keys->is_registered(kHotKey), !product);
    EXPECT_TRUE(material_wake().has_lifecycle_window());
    ASSERT_TRUE(f.start(product));  // a second ready only refreshes
    EXPECT_EQ(f.desktop.live_registrations(), product ? 7U : 6U);
    f.on_ui([&] {
      shutdown_lifecycle(*lifecycle_of(f.app()));
      return true;
    });
    EXPECT_EQ(f.desktop.live_registrations(), 0U);
    EXPECT_FALSE(f.hot_keys->is_registered(kHotKey));
    EXPECT_FALSE(material_wake().has_lifecycle_window());
  }
}

TEST(LifecycleWindow, ARefusedStepLeavesNothingBehindAndOpensTheIsland) {
  struct Case {
    std::optional<platform::DesktopStep> step;  // none: the hot key is taken
    bool product;
    std::string_view text;
  };
  const Case cases[] = {
      {platform::DesktopStep::receiver, true, kReceiverRefusedText},
      {platform::DesktopStep::global_hook, true, kWindowEventsRefusedText},
      {platform::DesktopStep::mouse_hook, true, kOutsideClicksRefusedText},
      {std::nullopt, false, kHotkeyTakenText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    DesktopFixture f;
    if (c.step) {
      f.desktop.fail_next(*c.step, "refused");
    } else {
      f.hot_keys->hold_elsewhere(kHotKey);
    }
    const auto started = f.start(c.product);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.text);
    EXPECT_EQ(f.desktop.live_registrations(), 0U);
    EXPECT_FALSE(material_wake().has_lifecycle_window());
    EXPECT_FALSE(f.on_ui([&] { return has_lifecycle(f.app()); }));
    EXPECT_TRUE(f.state().expanded);
  }

  // A refused power notification is only reported.
  DesktopFixture f;
  f.desktop.fail_next(platform::DesktopStep::power_notification, "no power");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(f.start(true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Glass power notifications: no power\n");
  EXPECT_EQ(f.desktop.live_registrations(), 6U);
}

TEST(LifecycleWindow, AFullScreenProgramHidesTheIslandUntilItsWindowIsGone) {
  DesktopFixture f;
  ASSERT_TRUE(f.start(true));
  EXPECT_EQ(f.status().phase, "normal");

  // Captioned or a pixel too small: not full screen.
  auto captioned = game(400);
  captioned.style = 0x00C00000;
  f.change([&] { f.desktop.put_window(captioned); });
  f.change([&] { f.desktop.set_foreground(400); });
  f.settle();
  EXPECT_EQ(f.status().phase, "normal");

  f.change([&] { f.desktop.put_window(game()); });
  f.change([&] { f.desktop.set_foreground(500); });
  f.settle();
  auto status = f.status();
  EXPECT_EQ(status.phase, "hidden");
  EXPECT_EQ(status.session, 1U);
  EXPECT_EQ(status.hide_token, 2U);
  EXPECT_TRUE(f.state().hidden);

  // The user switches to one of the program's own windows: the session goes on.
  platform::DesktopWindow own;
  own.id = 600;
  own.process = kOwnProcess;
  own.thread = 1;
  own.rect = {100, 100, 400, 300};
  f.change([&] { f.desktop.put_window(own); });
  f.change([&] { f.desktop.set_foreground(600); });
  f.settle();
  EXPECT_EQ(f.status().phase, "hidden");

  f.change([&] { f.desktop.destroy_window(500); });
  f.settle();
  status = f.status();
  EXPECT_EQ(status.phase, "normal");
  EXPECT_FALSE(status.session.has_value());
  EXPECT_FALSE(f.state().hidden);
}

TEST(LifecycleWindow, OurOwnWindowsChangingWakeTheSamplerOtherProgramsDoNot) {
  DesktopFixture f;
  std::atomic<int> wakes{0};
  set_own_window_listener([&] { ++wakes; });
  ASSERT_TRUE(f.start(true));
  const auto before = own_window_generation().load();

  f.change([&] { f.desktop.put_window(game()); });  // another program's: not ours to exclude
  f.change([&] { f.desktop.set_visible(500, false); });
  EXPECT_EQ(wakes.load(), 0);

  platform::DesktopWindow own;
  own.id = 600;
  own.process = kOwnProcess;
  own.thread = 1;
  own.rect = {100, 100, 400, 300};
  f.change([&] { f.desktop.put_window(own); });  // created, then shown
  f.change([&] { f.desktop.set_visible(600, false); });
  EXPECT_EQ(wakes.load(), 3);
  EXPECT_EQ(own_window_generation().load() - before, 3U);

  set_own_window_listener(nullptr);
  f.change([&] { f.desktop.set_visible(600, true); });
  EXPECT_EQ(wakes.load(), 3);
  EXPECT_EQ(own_window_generation().load() - before, 4U);
}

TEST(LifecycleWindow, OnlyPressesOutsideTheProgramCountAsOutsideClicks) {
  DesktopFixture f;
  ASSERT_TRUE(f.start(true));
  platform::DesktopWindow other = game(700);
  other.rect = {1000, 500, 300, 300};
  platform::DesktopWindow shadow;  // the island's own shadow window
  shadow.id = 701;
  shadow.process = kOwnProcess;
  shadow.thread = 1;
  shadow.rect = {0, 0, 300, 100};
  f.change([&] { f.desktop.put_window(other); });
  f.change([&] { f.desktop.put_window(shadow); });

  // Collapsed: no token, nothing is posted.
  f.change([&] { f.desktop.press(platform::MouseMessage::left_down, {1100, 600}); });
  f.settle();
  EXPECT_TRUE(f.on_ui([&] { return f.outside_clicks.empty(); }));

  ASSERT_TRUE(f.on_ui([&] { return handle_motion_gesture(f.app(), *f.window, motion_action::Toggle{}); }));
  f.run_pump();
  // The fixture's presenter stands in for the presentation, which keeps the hover context.
  const auto token = f.on_ui([&] {
    update_island_hover_context(f.app(), f.state());
    return island_hover_context(f.app()).expanded_token;
  });
  ASSERT_NE(token, 0U);
  f.change([&] { f.desktop.press(platform::MouseMessage::right_down, {10, 10}); });    // own window
  f.change([&] { f.desktop.press(platform::MouseMessage::move, {1100, 600}); });       // not a press
  f.change([&] { f.desktop.press(platform::MouseMessage::right_down, {1100, 600}); });  // another program
  f.settle();
  EXPECT_EQ(f.on_ui([&] { return f.outside_clicks; }), (std::vector<std::uint64_t>{token}));
}

TEST(LifecycleWindow, LeftPressesOnThePreviewWindowAreCounted) {
  DesktopFixture f;
  ASSERT_TRUE(f.start(true));
  framework::WindowConfig config;
  config.label = "preview";
  config.position = framework::Position{100, 100};
  config.inner_size = {400, 300};
  ASSERT_TRUE(f.app().create_window(config));
  set_preview_press_record(f.app(), {"preview", 5});
  f.change([&] { f.desktop.press(platform::MouseMessage::left_down, {150, 120}); });
  auto record = preview_press_record(f.app());
  EXPECT_EQ(std::tuple(record.presses, record.pressed, record.x, record.y), std::tuple(6U, true, 150, 120));
  f.change([&] { f.desktop.press(platform::MouseMessage::left_up, {160, 130}); });
  EXPECT_FALSE(preview_press_record(f.app()).pressed);
  f.change([&] { f.desktop.press(platform::MouseMessage::left_down, {900, 900}); });  // elsewhere
  record = preview_press_record(f.app());
  EXPECT_EQ(std::tuple(record.presses, record.pressed), std::tuple(6U, false));
  clear_preview_press_record(f.app());
}

TEST(LifecycleWindow, PressesOutsideTheClipboardWindowReachItsSession) {
  DesktopFixture f;
  std::vector<std::uint64_t> sessions;
  f.host->clipboard_outside_click = [&sessions](std::uint64_t session) { sessions.push_back(session); };
  ASSERT_TRUE(f.start(true));
  framework::WindowConfig config;
  config.label = "clipboard";
  config.position = framework::Position{100, 100};
  config.inner_size = {400, 300};
  ASSERT_TRUE(f.app().create_window(config));
  // Opening: the window is not recorded yet, so a press anywhere counts.
  set_clipboard_click_record(f.app(), {0, 3});
  f.change([&] { f.desktop.press(platform::MouseMessage::left_down, {150, 120}); });
  f.settle();
  // Shown: a press on the window is inside, one beside it outside.
  set_clipboard_click_record(f.app(), {0xC1, 4});
  f.change([&] { f.desktop.press(platform::MouseMessage::left_down, {150, 120}); });
  f.change([&] { f.desktop.press(platform::MouseMessage::right_down, {900, 900}); });
  f.settle();
  // Hidden: nothing is watched.
  set_clipboard_click_record(f.app(), {0, 0});
  f.change([&] { f.desktop.press(platform::MouseMessage::left_down, {900, 900}); });
  f.settle();
  EXPECT_EQ(f.on_ui([&] { return sessions; }), (std::vector<std::uint64_t>{3, 4}));
}

TEST(LifecycleWindow, AFocusThePageRefusesIsReported) {
  MotionFixture f;
  auto page = std::make_shared<MainWebView>();
  page->focus = []() -> tl::expected<void, std::string> { return base::fail("no page"); };
  f.app().manage(page);
  const auto refused = f.on_ui([&] { return focus_webview_and_emit(f.app(), *f.window, kLifecycleFocusEvent); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot focus editor: no page");
  page->focus = []() -> tl::expected<void, std::string> { return {}; };
  EXPECT_TRUE(f.on_ui([&] { return focus_webview_and_emit(f.app(), *f.window, kLifecycleFocusEvent); }));
}

}  // namespace
}  // namespace quillet::island

namespace quillet::island {
namespace {

// The material host's hooks as a recorder: what the lifecycle window hands it, and when.
struct MaterialRecorder {
  explicit MaterialRecorder(framework::AppHandle on) : app(std::move(on)) {
    MaterialHooks hooks;
    hooks.dispatch = [this](const framework::AppHandle&) {
      log.push_back("dispatch " + std::to_string(material_wake().take_reasons()));
    };
    hooks.deadline_expired = [this] { log.push_back("deadline"); };
    hooks.rearm = [this] { log.push_back("rearm"); };
    hooks.refresh_solid_colour_fallback = [this] {
      log.push_back("refresh");
      return reason_changed;
    };
    hooks.forget_fallback_reason = [this] { log.push_back("forget"); };
    set_material_hooks(app, hooks);
  }
  // The hooks point at this recorder, so they go with it.
  ~MaterialRecorder() { set_material_hooks(app, {}); }
  framework::AppHandle app;
  std::vector<std::string> log;  // touched on the UI thread only
  bool reason_changed = false;
};

TEST(LifecycleWindowMaterial, BroadcastsAndTheDeadlineTimerReachTheMaterialHost) {
  DesktopFixture f;
  MaterialRecorder recorder(f.app());
  material_wake().add_reasons(MaterialWake::kApplySearch);  // before the window exists
  ASSERT_TRUE(f.start(true));
  f.settle();
  // The window posts what accumulated and arms the deadlines.
  EXPECT_EQ(f.on_ui([&] { return recorder.log; }), (std::vector<std::string>{"rearm", "dispatch 32"}));

  f.change([&] {
    recorder.log.clear();
    f.desktop.broadcast(platform::Broadcast::display_change);
    f.desktop.broadcast(platform::Broadcast::composition_changed);  // one message for both
    f.desktop.broadcast(platform::Broadcast::power_setting_change);  // unchanged reason: nothing more
    f.desktop.broadcast(platform::Broadcast::colorization_changed);  // the same
  });
  f.settle();
  EXPECT_EQ(f.on_ui([&] { return recorder.log; }),
            (std::vector<std::string>{"forget", "forget", "refresh", "refresh", "dispatch 512"}));

  // Timer 2 fires on the clock, once, and setting it again replaces it.
  const auto timer = material_wake().deadline_timer();
  ASSERT_TRUE(timer);
  f.change([&] {
    recorder.log.clear();
    ASSERT_TRUE(timer->set(400));
    ASSERT_TRUE(timer->set(1500));
  });
  f.clock.advance(std::chrono::milliseconds(400));
  f.settle();
  EXPECT_TRUE(f.on_ui([&] { return recorder.log; }).empty());
  f.clock.advance(std::chrono::milliseconds(1100));
  f.settle();
  EXPECT_EQ(f.on_ui([&] { return recorder.log; }), (std::vector<std::string>{"deadline"}));

  // The teardown takes the timer with the window.
  f.change([&] {
    recorder.log.clear();
    ASSERT_TRUE(timer->set(10));
    shutdown_lifecycle(*lifecycle_of(f.app()));
  });
  f.clock.advance(std::chrono::milliseconds(20));
  f.settle();
  EXPECT_TRUE(f.on_ui([&] { return recorder.log; }).empty());
  EXPECT_FALSE(material_wake().deadline_timer());
}

}  // namespace
}  // namespace quillet::island
