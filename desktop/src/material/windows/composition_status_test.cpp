// The island's glass through the Windows composition: what the system refuses (under Wine, the
// dispatcher queue's controller, CoreMessaging.dll being absent) is retried after 0.4 s and 1.5 s
// on the session's clock, the island stays solid meanwhile, and then its material status names
// the refused call.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/version.hpp"
#include "island/island.hpp"
#include "island/motion_init.hpp"
#include "island/presentation.hpp"
#include "island/targets.hpp"
#include "material/backdrop.hpp"
#include "material/host.hpp"
#include "material/session.hpp"
#include "platform/testing/gdi_model.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/testing/registry_model.hpp"
#include "platform/win32_composition.hpp"

namespace quillet::material {
namespace {

using namespace std::chrono_literals;

TEST(CompositionStatusOnWindows, ARefusedCompositionIsRetriedTwiceThenNamedInTheIslandsStatus) {
  platform::window_model().reset();
  platform::gdi_model().reset();
  // Any window of the program stands for a system window that exists with or without a display.
  const auto native = [](platform::WindowHandle) { return reinterpret_cast<std::uintptr_t>(GetDesktopWindow()); };
  // What the system refuses for that window, asked of a composition of its own.
  const auto probe = platform::windows::make_win32_composition(native);
  const auto refusal = [&]() -> tl::expected<void, platform::CompositionError> {
    if (!probe->thread_has_dispatcher()) {
      if (auto controller = probe->create_dispatcher_controller(); !controller) {
        return tl::unexpected(controller.error());
      }
    }
    if (auto compositor = probe->create("ActivateCompositor", platform::VisualKind::compositor); !compositor) {
      return tl::unexpected(compositor.error());
    }
    return {};
  }();
  if (refusal) GTEST_SKIP() << "the system has a dispatcher queue and a compositor";
  ASSERT_NE(refusal.error().code, platform::kOk);
  const std::string expected = "桌面毛玻璃暂时不可用，已使用纯色背景（" + refusal.error().text + "）";

  const auto composition = platform::windows::make_win32_composition(native);
  base::ManualClock clock;
  platform::RegistryModel registry;
  MaterialPorts ports;
  ports.composition = composition.get();
  ports.registry = &registry;
  ports.clock = &clock;

  framework::Builder builder({"Quillet", std::string(base::app_version), "app.quillet.desktop", nullptr, {}});
  builder.manage(std::make_shared<island::Island>(island::IslandSwitches{true, true}));
  auto app = builder.build();
  ASSERT_TRUE(app);
  const auto handle = app->handle();
  material_host(handle)->set_ports(ports);
  auto presentation = island::default_presentation_services();
  install_material_host(handle, presentation);
  island::set_presentation_services(handle, presentation);
  std::thread runner([&] { (void)app->run(); });
  while (!handle.ui_thread().running()) std::this_thread::yield();
  std::vector<std::string> statuses;
  handle.listen_any("appearance-material-status",
                    [&](const framework::EventMessage& m) { statuses.push_back(m.payload); });

  // The lifecycle window's timer, as milliseconds asked for.
  std::vector<std::uint32_t> timers;
  island::MaterialWake::DeadlineTimer timer;
  timer.set = [&](std::uint32_t ms) -> tl::expected<void, std::string> {
    timers.push_back(ms);
    return {};
  };
  timer.kill = [] {};
  island::material_wake().set_lifecycle_window([](std::uint32_t) { return true; }, timer);
  (void)island::material_wake().take_reasons();

  platform::MonitorModel monitors;
  auto state = island::create_motion_state(std::nullopt, {}, monitors, {0, 0});
  ASSERT_TRUE(state);
  state->requested_material = json::MaterialKind::glass;
  island::transition_motion(*state, true, std::nullopt);
  island::snap_channels(*state);

  (void)handle.ui_thread().call([&] {
    framework::WindowConfig config;
    config.label = "main";
    const auto main = handle.create_window(config);
    ASSERT_TRUE(main);
    const auto host = material_host(handle);
    // First and second refusal: solid while a retry is pending, no text yet.
    for (const auto wait : {400ms, 1500ms}) {
      ASSERT_TRUE(island::present_motion_material(handle, *main, *state, true));
      EXPECT_EQ(state->effective_material, json::MaterialKind::black);
      EXPECT_FALSE(state->fallback_text);
      EXPECT_TRUE(has_material_failure(Kind::main));
      ASSERT_FALSE(timers.empty());
      EXPECT_EQ(timers.back(), static_cast<std::uint32_t>(wait.count() + 1));
      clock.advance(wait);
      on_material_deadline_timer(*host);
      EXPECT_EQ(island::material_wake().take_reasons() & island::MaterialWake::kApplyMain,
                island::MaterialWake::kApplyMain);
      EXPECT_FALSE(has_material_failure(Kind::main));
    }
    // The third keeps the system's text.
    ASSERT_TRUE(island::present_motion_material(handle, *main, *state, true));
    EXPECT_EQ(state->effective_material, json::MaterialKind::black);
    EXPECT_EQ(material_failure_text(Kind::main), refusal.error().text);
    EXPECT_EQ(state->fallback_text, expected);
    EXPECT_EQ(backdrop_visibility(Kind::main), std::nullopt);  // nothing left of the composition
    drop_backdrop_slots();
  });
  (void)handle.ui_thread().call([] {});
  const auto layout = handle.state<island::Island>()->layout();
  ASSERT_TRUE(layout && layout->motion);
  EXPECT_EQ(layout->motion->fallback, expected);
  ASSERT_FALSE(statuses.empty());
  EXPECT_NE(statuses.back().find("已使用纯色背景（"), std::string::npos) << statuses.back();

  island::material_wake().clear_lifecycle_window();
  (void)island::material_wake().take_reasons();
  handle.exit(0);
  runner.join();
}

}  // namespace
}  // namespace quillet::material
