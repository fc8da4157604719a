// The liquid-glass renderer behind the island's composition backdrop: the island keeps its look
// until the first desktop picture is drawn, then shows the renderer's surface; a removed device
// is filed with the material session as device loss.
#include "liquid/material_binding.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "framework/app.hpp"
#include "island/island.hpp"
#include "material/backdrop.hpp"
#include "material/liquid.hpp"
#include "material/session.hpp"
#include "platform/native_window.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/testing/composition_model.hpp"
#include "platform/testing/gpu_model.hpp"
#include "platform/testing/magnifier_model.hpp"

namespace quillet::liquid {
namespace {

using json::MaterialKind;
using material::BackdropVisibility;
using material::Kind;

// Drives the binding through the material host, with models for the window, composition, GPU and
// magnifier, and checks what the island shows before and after a desktop picture arrives. SetUp
// wires the ports; a test then applies a material, runs a sampler pass by hand and refreshes, in
// that order, because no worker takes pictures here. The test bodies run on a thread of their own
// and drop the backdrop slots before it ends.
class LiquidIsland : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& wake = island::material_wake();
    // The wake object is shared beyond this fixture, so a window or reasons left by an earlier
    // test are cleared first.
    wake.clear_lifecycle_window();
    (void)wake.take_reasons();
    material::MaterialPorts material_ports;
    material_ports.clock = &clock_;
    material_ports.composition = &model_;
    app_.emplace(framework::Builder(framework::Context{}, clock_).build().value());
    host_ = material::material_host(app_->handle());
    // Must come before program_liquid_ports, which reads the clock out of the host's ports.
    host_->set_ports(material_ports);
    platform::window_model().register_class("QuilletLiquidTest");
    platform::WindowSpec spec;
    spec.class_name = "QuilletLiquidTest";
    window_ = platform::window_model().create_window(spec);

    // Our own window for the exclusion filter, another program's window behind the island.
    magnifier_.put_window({1, 7, {0, 0, 10, 10}, true, std::vector<std::uint32_t>(100, 0xFF000000U)});
    // The pixels are one value each, 200 x 200 = 40000. The window covers the whole 100 by 60
    // surface at 0, 0, so there is a picture behind all of it.
    magnifier_.put_window({2, 3, {0, 0, 200, 200}, true, std::vector<std::uint32_t>(40000, 0xFF3080C0U)});
    // Starting from the program's ports keeps the real device store and deadline hooks under test;
    // the GPU, clock and sampler are then replaced.
    auto ports = program_liquid_ports(host_);
    ports.gpu = &gpu_;
    ports.clock = &clock_;
    ports.sampler = [this] { return sampler_; };
    install_liquid_renderer(app_->handle(), ports);
  }
  void TearDown() override { platform::window_model().destroy_window(window_); }

  // One rectangular contour, 10 in from each side of the surface. An empty contour list would be
  // refused by the renderer.
  static IslandGeometry geometry() {
    IslandGeometry g;
    g.width = 100;
    g.height = 60;
    g.control_opacity = 1.0;
    g.contours = {{{10, 10}, {90, 10}, {90, 50}, {10, 50}}};
    return g;
  }
  BackdropVisibility apply(MaterialKind material) {
    return material::apply_island_backdrop(host_, window_, geometry(), 1.0, material, 0, 0, true, 1.0F);
  }

  base::ManualClock clock_;
  platform::CompositionModel model_;
  platform::GpuModel gpu_;
  platform::MagnifierModel magnifier_{7};
  // Declared after the clock and magnifier it points to, so it is destroyed before them. The two
  // empty callbacks leave it without a window generation to read or a slot to wake.
  std::shared_ptr<BackdropSampler> sampler_ =
      std::make_shared<BackdropSampler>(SamplerPorts{&magnifier_, &clock_, nullptr, nullptr});
  platform::WindowHandle window_;
  std::optional<framework::App> app_;
  std::shared_ptr<material::MaterialHost> host_;
};

TEST_F(LiquidIsland, ShowsTheSurfaceOnItsFirstValidFrame) {
  std::thread([&] {
    EXPECT_EQ(apply(MaterialKind::glass), BackdropVisibility::glass);
    EXPECT_EQ(apply(MaterialKind::liquid), BackdropVisibility::glass);  // no picture yet
    // The sink holds no picture, so draw_liquid_frame answers false and the glass look stays.
    EXPECT_EQ(material::refresh_window_backdrop(Kind::main), material::kRefreshNothing);
    sampler_->run_pass();  // the sampler's first picture
    EXPECT_EQ(material::refresh_window_backdrop(Kind::main), material::kRefreshShown);
    EXPECT_EQ(material::backdrop_visibility(Kind::main), BackdropVisibility::liquid);
    EXPECT_EQ(apply(MaterialKind::liquid), BackdropVisibility::liquid);
    // The second apply brought the same geometry, scale, position and picture stamp, so the
    // renderer was not dirty and returned before drawing.
    EXPECT_EQ(gpu_.draws(), 1U);  // nothing changed: no second draw
    material::drop_backdrop_slots();
    // The stored device would otherwise keep its shaders and states alive, and the count of live
    // objects below could not reach zero.
    material::store_shared_renderer(nullptr);
  }).join();
  EXPECT_EQ(gpu_.live_objects(), 0U);
  // One more pass lets the sampler act on the closed sink before its hosts are counted.
  sampler_->run_pass();
  EXPECT_EQ(magnifier_.live_hosts(), 0U);  // the dropped renderer closed its sink
}

TEST_F(LiquidIsland, ARemovedDeviceIsFiledAsDeviceLoss) {
  std::thread([&] {
    // No glass was applied first here, so the look that stays is the hidden one.
    EXPECT_EQ(apply(MaterialKind::liquid), BackdropVisibility::hidden);  // the previous look
    sampler_->run_pass();
    // The device goes after the pass on purpose: without a picture the refresh would return before
    // it touched the GPU and the loss would go unseen.
    gpu_.remove_device(platform::GpuError{platform::kGpuDeviceRemoved, "The GPU device instance has been suspended."});
    EXPECT_EQ(material::refresh_window_backdrop(Kind::main), material::kRefreshFailed);
    EXPECT_EQ(material::material_session().device_state, material::DeviceState::lost);
    EXPECT_TRUE(material::has_material_failure(Kind::main));
    material::drop_backdrop_slots();
    // Puts the session back after the loss filed above, so it does not carry over to a later test.
    material::reset_material_session(false);
  }).join();
}

}  // namespace
}  // namespace quillet::liquid
