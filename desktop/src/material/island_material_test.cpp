// The island's frames with the material host installed: glass is drawn and reported, and a
// solid-colour reason found by a settings refresh turns it black with the reason as status.
#include <gtest/gtest.h>

#include <thread>

#include "base/version.hpp"
#include "island/island.hpp"
#include "island/motion_init.hpp"
#include "island/presentation.hpp"
#include "island/targets.hpp"
#include "material/backdrop.hpp"
#include "material/host.hpp"
#include "platform/gdi.hpp"
#include "platform/testing/gdi_model.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/testing/composition_model.hpp"
#include "platform/testing/registry_model.hpp"

namespace quillet::material {
namespace {

// Runs a real application on a second thread over modelled platform services and presents the same
// motion state twice, changing only a system setting in between. The effective material, the
// slot's visibility, the layout's fallback text and the emitted statuses must then all agree.
TEST(IslandMaterial, TheSessionDecidesWhatTheIslandDrawsAndReports) {
  platform::window_model().reset();
  platform::gdi_model().reset();
  platform::CompositionModel model;
  platform::RegistryModel registry;
  MaterialPorts ports;
  ports.composition = &model;
  ports.registry = &registry;

  framework::Builder builder({"Quillet", std::string(base::app_version), "app.quillet.desktop", nullptr, {}});
  builder.manage(std::make_shared<island::Island>(island::IslandSwitches{true, true}));
  auto app = builder.build();
  ASSERT_TRUE(app);
  // Ports not set above keep their defaults, such as the system clock.
  material_host(app->handle())->set_ports(ports);
  auto presentation = island::default_presentation_services();
  install_material_host(app->handle(), presentation);
  island::set_presentation_services(app->handle(), presentation);
  std::thread runner([&] { (void)app->run(); });
  const auto handle = app->handle();
  while (!handle.ui_thread().running()) std::this_thread::yield();
  std::vector<std::string> statuses;
  // The list is declared outside the handler because it is read on the test thread once the frames
  // are done.
  handle.listen_any("appearance-material-status", [&](const framework::EventMessage& m) { statuses.push_back(m.payload); });

  platform::MonitorModel monitors;
  auto state = island::create_motion_state(std::nullopt, {}, monitors, {0, 0});
  ASSERT_TRUE(state);
  state->requested_material = json::MaterialKind::glass;
  island::transition_motion(*state, true, std::nullopt);
  island::snap_channels(*state);

  (void)handle.ui_thread().call([&] {
    // The session and the backdrop slots belong to the UI thread, so the window, both frames and
    // the direct checks all run inside this call.
    framework::WindowConfig config;
    config.label = "main";
    const auto main = handle.create_window(config);
    ASSERT_TRUE(main);
    ASSERT_TRUE(island::present_motion_material(handle, *main, *state, true));
    EXPECT_EQ(state->effective_material, json::MaterialKind::glass);
    EXPECT_EQ(backdrop_visibility(Kind::main), BackdropVisibility::glass);
    EXPECT_FALSE(state->fallback_text);

    // Changing the value is not enough, since the session caches its reason until told otherwise.
    // The refresh probes again and reports that the answer went from no reason to the transparency
    // text.
    registry.set_dword(platform::kPersonalizeKey, "EnableTransparency", 0);
    EXPECT_TRUE(refresh_solid_colour_fallback(*material_host(handle)));
    ASSERT_TRUE(island::present_motion_material(handle, *main, *state, true));
    EXPECT_EQ(state->effective_material, json::MaterialKind::black);
    EXPECT_EQ(state->fallback_text, "Windows 已关闭透明效果，已使用纯色背景");
    // Hidden rather than none: the composition stays in its slot while black is shown.
    EXPECT_EQ(backdrop_visibility(Kind::main), BackdropVisibility::hidden);
    // Releases the composition on the thread that owns the slot, while the local composition model
    // still exists.
    drop_backdrop_slots();
  });
  (void)handle.ui_thread().call([] {});
  (void)handle.ui_thread().call([] {});
  // The two empty calls before this let the UI thread work through what the frames queued, so the
  // layout is read after them.
  const auto layout = handle.state<island::Island>()->layout();
  ASSERT_TRUE(layout && layout->motion);
  EXPECT_EQ(layout->motion->fallback, "Windows 已关闭透明效果，已使用纯色背景");
  // One status per frame: the first names glass, the second carries the reason.
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_NE(statuses[0].find("\"effectiveMaterial\":\"glass\""), std::string::npos) << statuses[0];
  EXPECT_NE(statuses[1].find("已关闭透明效果"), std::string::npos) << statuses[1];

  // The runner thread ends only when `run` returns, so the exit request must come before the join.
  handle.exit(0);
  runner.join();
}

}  // namespace
}  // namespace quillet::material
