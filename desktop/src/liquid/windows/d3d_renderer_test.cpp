// The liquid-glass renderer on Direct3D 11 (Wine's wined3d on the X server's OpenGL under test):
// the device, the swap chain or its layered fallback, and frames drawn by the compiled programs
// against the CPU back end's frames for the same input.
#include <windows.h>

#include <dwmapi.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include <thread>

#include "framework/app.hpp"
#include "island/island.hpp"
#include "liquid/material_binding.hpp"
#include "liquid/renderer.hpp"
#include "material/backdrop.hpp"
#include "material/session.hpp"
#include "platform/d3d11_gpu.hpp"
#include "base/os_error.hpp"
#include "platform/dwm_vsync.hpp"
#include "platform/native_window.hpp"
#include "platform/testing/composition_model.hpp"
#include "platform/testing/gpu_model.hpp"
#include "platform/testing/magnifier_model.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/testing/native_window_model.hpp"

namespace quillet::liquid {
namespace {

// A rounded body with a pager and a close control below it, as the island draws them.
IslandGeometry island_outline(double width, double height) {
  IslandGeometry g;
  g.width = width;
  g.height = height;
  g.control_opacity = 0.8;
  auto rounded = [](double x, double y, double w, double h, double r) {
    std::vector<GeometryPoint> points;
    const double cx[] = {x + w - r, x + w - r, x + r, x + r}, cy[] = {y + r, y + h - r, y + h - r, y + r};
    for (int corner = 0; corner < 4; ++corner) {
      for (int k = 0; k <= 8; ++k) {
        const double a = (corner - 1 + k / 8.0) * M_PI / 2;
        points.push_back({cx[corner] + r * std::cos(a), cy[corner] + r * std::sin(a)});
      }
    }
    return points;
  };
  g.contours = {rounded(6, 6, width - 12, height - 48, 18), rounded(width / 2 - 50, height - 36, 70, 24, 12),
                rounded(width / 2 + 28, height - 36, 24, 24, 12)};
  g.close = GeometryRect{width / 2 + 28, height - 36, 24, 24};
  return g;
}

struct Side {
  base::ManualClock* clock;
  platform::MonitorModel monitors;
  platform::MagnifierModel magnifier{7};
  std::shared_ptr<BackdropSampler> sampler;
  std::shared_ptr<LiquidDevice> stored;
  LiquidPorts ports;

  Side(base::ManualClock& c, platform::Gpu& gpu) : clock(&c) {
    sampler = std::make_shared<BackdropSampler>(SamplerPorts{&magnifier, clock, nullptr, nullptr});
    ports.gpu = &gpu;
    ports.monitors = &monitors;
    ports.clock = clock;
    ports.sampler = [this] { return sampler; };
    ports.load_device = [this] { return stored; };
    ports.store_device = [this](std::shared_ptr<LiquidDevice> device) { stored = std::move(device); };
  }

  // Stripes, a gradient and a bright spot: what bends and blurs shows in every channel. The
  // picture is taken `above` pixels higher than the renderer asked.
  void deliver(LiquidRenderer& r, std::int32_t above = 0) {
    const Rect source{r.plan.area.left, r.plan.area.top - above, r.plan.area.right, r.plan.area.bottom - above};
    const auto w = static_cast<std::uint32_t>(source.width()), h = static_cast<std::uint32_t>(source.height());
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &(*pixels)[(static_cast<std::size_t>(y) * w + x) * 4];
        const double spot = std::exp(-((x - w / 2.0) * (x - w / 2.0) + (y - h / 3.0) * (y - h / 3.0)) / 900.0);
        p[0] = (x / 9) % 2 ? 210 : 40;
        p[1] = static_cast<std::uint8_t>((y * 255) / h);
        p[2] = static_cast<std::uint8_t>(std::min(255.0, (255.0 - (x * 255.0) / w) * (1 - spot) + 255 * spot));
        p[3] = 255;
      }
    }
    r.sink.sink->store_frame({clock->steady_now(), pixels, source, w, h});
  }
};

// One frame of `mode`, offscreen, after a header of mode, width and height.
std::vector<std::uint8_t> frame(Side& side, const IslandGeometry& g, double scale, std::uint8_t mode,
                                std::int32_t above) {
  auto r = create_liquid_renderer(side.ports, false, 3, g, scale, 600, 300);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
  if (!r) return {};
  side.deliver(**r, above);
  auto drawn = render_liquid_glass(**r, g, scale, 600, 300, 1.08F, mode);
  EXPECT_TRUE(drawn.has_value() && *drawn) << (drawn ? "" : drawn.error().text);
  // The target as drawn: premultiplied B, G, R, A, where one unit is one unit of the draw (the
  // straight-alpha readback would magnify the edges' rounding by 255 / alpha).
  auto& d = *(*r)->device->device;
  d.copy(*(*r)->staging_texture, *(*r)->render_texture);
  auto mapped = d.map(*(*r)->staging_texture);
  EXPECT_TRUE(mapped.has_value());
  if (!mapped) return {};
  std::vector<std::uint8_t> bytes(12);
  const std::uint32_t header[] = {mode, (*r)->surface_width, (*r)->surface_height};
  std::memcpy(bytes.data(), header, 12);
  bytes.insert(bytes.end(), mapped->begin(), mapped->end());
  return bytes;
}

// Writes a frame as a PPM picture beside the test's output, for a look.
void save(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  if (bytes.size() < 12) return;
  std::uint32_t w = 0, h = 0;
  std::memcpy(&w, &bytes[4], 4);
  std::memcpy(&h, &bytes[8], 4);
  std::ofstream out(name, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  // Premultiplied B, G, R, A over grey.
  for (std::size_t i = 12; i + 3 < bytes.size(); i += 4) {
    const unsigned a = bytes[i + 3];
    for (int c = 2; c >= 0; --c) out.put(static_cast<char>(bytes[i + c] + 128 * (255 - a) / 255));
  }
}

struct D3dRendererTest : ::testing::Test {
  base::ManualClock clock;
  std::unique_ptr<platform::windows::D3d11Gpu> d3d = platform::windows::make_d3d11_gpu();
};

TEST_F(D3dRendererTest, MakesAWorkingDeviceOnHardwareOrElseWarp) {
  auto device = d3d->create_device();
  ASSERT_TRUE(device.has_value()) << device.error().text;
  ASSERT_TRUE(d3d->driver().has_value());
  if (*d3d->driver() == platform::windows::D3dDriver::warp) {
    EXPECT_FALSE(d3d->hardware_refusal().empty());
  }
  EXPECT_TRUE((*device)->runs_programs());
  EXPECT_TRUE((*device)->removed_reason().has_value());
  // The build's compiled programs are what the device takes.
  for (auto [program, stage] : {std::pair{LiquidProgram::vertex, platform::ShaderStage::vertex},
                                std::pair{LiquidProgram::liquid, platform::ShaderStage::pixel},
                                std::pair{LiquidProgram::frost, platform::ShaderStage::pixel},
                                std::pair{LiquidProgram::frost_sums, platform::ShaderStage::pixel}}) {
    ASSERT_FALSE(compiled_program(program).empty());
    auto shader = (*device)->create_shader(stage, compiled_program(program));
    EXPECT_TRUE(shader.has_value()) << shader.error().text;
  }
  // Source text is no program for it.
  const auto text = vertex_program();
  EXPECT_FALSE((*device)
                   ->create_shader(platform::ShaderStage::vertex,
                                   {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})
                   .has_value());
}

TEST_F(D3dRendererTest, SwapChainIsCompositionsOrTheLayeredFallbackShowingWhatWasPresented) {
  Side side(clock, *d3d);
  const IslandGeometry g = island_outline(160, 120);
  auto r = create_liquid_renderer(side.ports, true, 0, g, 1.0, 600, 300);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  const auto kind = platform::windows::swap_chain_kind(*(*r)->swap_chain);
  EXPECT_TRUE(kind.composition || !kind.refusal.empty());
  side.deliver(**r);
  ASSERT_TRUE(render_liquid_glass(**r, g, 1.0, 600, 300, 1.0F, 2).value_or(false));
  if (kind.composition) {
    GTEST_SKIP() << "DXGI made a composition swap chain; nothing is kept in system memory";
  }
  // Wine has no compositor: the fallback holds the presented frame, premultiplied B, G, R, A.
  const auto shown = platform::windows::presented_pixels(*(*r)->swap_chain);
  ASSERT_EQ(shown.size(), 160U * 120 * 4);
  const std::uint8_t* centre = &shown[(40 * 160 + 80) * 4];
  EXPECT_EQ(centre[3], 255);                      // inside the body: opaque
  EXPECT_EQ(shown[3], 0);                         // the corner outside every contour: clear
  EXPECT_GT(centre[0] + centre[1] + centre[2], 0);
  // A resize keeps the fallback drawing at the new size.
  const IslandGeometry wider = island_outline(200, 120);
  ASSERT_TRUE(render_liquid_glass(**r, wider, 1.0, 600, 300, 1.0F, 2).value_or(false));
  EXPECT_EQ(platform::windows::presented_pixels(*(*r)->swap_chain).size(), 200U * 120 * 4);
}

// The pixel code stays one: the compiled programs on the GPU draw what the CPU back end draws.
TEST_F(D3dRendererTest, FramesMatchTheCpuBackEnd) {
  const IslandGeometry g = island_outline(220, 160);
  // The last rows: a picture of the screen well above the island, as while the island moves
  // faster than the capture follows; every tap reads its clamped last row.
  struct Case {
    std::uint8_t mode;
    double scale;
    std::int32_t above;
    std::string name;
  };
  for (const auto& [mode, scale, above, name] : std::vector<Case>{
           {1, 1.0, 0, "frost-light"}, {0, 1.0, 0, "frost-dark"}, {0, 1.25, 0, "frost-scaled"}, {2, 1.0, 0, "liquid"},
           {2, 1.5, 0, "liquid-scaled"}, {2, 1.25, 0, "liquid-scaled-less"}, {0, 1.0, 2000, "frost-stale"},
           {2, 1.0, 2000, "liquid-stale"}}) {
    platform::GpuModel cpu;
    Side gpu_side(clock, *d3d);
    Side cpu_side(clock, cpu);
    const auto on_gpu = frame(gpu_side, g, scale, mode, above);
    const auto on_cpu = frame(cpu_side, g, scale, mode, above);
    ASSERT_EQ(on_gpu.size(), on_cpu.size()) << name;
    ASSERT_GT(on_gpu.size(), 12U);
    save(on_gpu, "d3d-" + name + ".ppm");
    save(on_cpu, "cpu-" + name + ".ppm");

    int worst = 0;
    std::size_t worst_at = 0, covered = 0, apart = 0;
    for (std::size_t i = 12; i < on_gpu.size(); ++i) {
      const int d = std::abs(on_gpu[i] - on_cpu[i]);
      if (d != 0) ++apart;
      if (d > worst) {
        worst = d;
        worst_at = i;
      }
      if ((i - 12) % 4 == 3 && on_cpu[i] != 0) ++covered;
    }
    // One unit: the rounding of the last step. The liquid program reads the desktop's mips at a
    // fractional level, so a chain the driver filtered itself would show here.
    EXPECT_LE(worst, 1) << name << ": byte " << worst_at << " (pixel " << (worst_at - 12) / 4 << ", channel "
                        << (worst_at - 12) % 4 << ") is " << int(on_gpu[worst_at]) << " on the GPU, "
                        << int(on_cpu[worst_at]) << " on the CPU";
    // And rarely even that: the same arithmetic rounds the same way but where float rounding
    // lands on a half. A sampler's 8-bit filter puts about one channel in ten a unit apart (and
    // the dither hides where it is two).
    EXPECT_LE(apart * 1000, on_gpu.size() - 12) << name << ": " << apart << " channels differ";
    EXPECT_GT(covered, (on_gpu.size() - 12) / 4 / 8) << name;
  }
}

// The island's liquid material on Direct3D behind the material session, whose retries recover
// from a lost device.
// A loss: its code and name, when the removed reason shows it, and the call the error names.
struct Loss {
  std::uint32_t code;
  std::string name;
  platform::windows::RemovalSeen seen;
  std::string call;
};

class LostDevice : public ::testing::TestWithParam<Loss> {
 protected:
  void SetUp() override {
    auto& wake = island::material_wake();
    wake.clear_lifecycle_window();
    (void)wake.take_reasons();
    material::MaterialPorts material_ports;
    material_ports.clock = &clock_;
    material_ports.composition = &composition_;
    app_.emplace(framework::Builder(framework::Context{}, clock_).build().value());
    host_ = material::material_host(app_->handle());
    host_->set_ports(material_ports);
    platform::window_model().register_class("QuilletLostDeviceTest");
    platform::WindowSpec spec;
    spec.class_name = "QuilletLostDeviceTest";
    window_ = platform::window_model().create_window(spec);
    magnifier_.put_window({1, 7, {0, 0, 10, 10}, true, std::vector<std::uint32_t>(100, 0xFF000000U)});
    auto ports = program_liquid_ports(host_);
    ports.gpu = d3d_.get();
    ports.clock = &clock_;
    ports.sampler = [this] { return sampler_; };
    install_liquid_renderer(app_->handle(), ports);
  }
  void TearDown() override { platform::window_model().destroy_window(window_); }

  material::BackdropVisibility apply() {
    IslandGeometry g = island_outline(160, 120);
    return material::apply_island_backdrop(host_, window_, g, 1.0, json::MaterialKind::liquid, 600, 300, true, 1.0F);
  }
  // A new desktop picture behind the island, which the next refresh draws.
  void new_picture() {
    const std::uint32_t colour = 0xFF000000U | (pictures_++ * 0x203040U & 0xFFFFFFU);
    magnifier_.set_background([colour](std::int32_t x, std::int32_t) { return x % 16 < 8 ? colour : 0xFFE0C080U; });
    clock_.advance(std::chrono::milliseconds(20));  // the sampler's next poll
    sampler_->run_pass();
  }
  platform::GpuDevice& shared_device() {
    return *std::static_pointer_cast<LiquidDevice>(material::shared_renderer())->device;
  }
  // What the lifecycle window does with the wake-ups: a lost device drops every backdrop and the
  // shared device; an expired retry presents the island again.
  void dispatch_wake() {
    const auto reasons = island::material_wake().take_reasons();
    if (reasons & island::MaterialWake::kDeviceFailed) material::reset_material_backdrops(*host_, false);
  }

  base::ManualClock clock_;
  std::unique_ptr<platform::windows::D3d11Gpu> d3d_ = platform::windows::make_d3d11_gpu();
  platform::CompositionModel composition_;
  platform::MagnifierModel magnifier_{7};
  std::shared_ptr<BackdropSampler> sampler_ =
      std::make_shared<BackdropSampler>(SamplerPorts{&magnifier_, &clock_, nullptr, nullptr});
  platform::WindowHandle window_;
  std::optional<framework::App> app_;
  std::shared_ptr<material::MaterialHost> host_;
  std::uint32_t pictures_ = 1;
};

TEST_P(LostDevice, IsMadeAgainAtTheRetryAndTheNextFrameIsDrawnOnTheNewOne) {
  const Loss loss = GetParam();
  std::thread([&] {
    EXPECT_EQ(apply(), material::BackdropVisibility::hidden);  // no picture yet
    new_picture();
    ASSERT_EQ(material::refresh_window_backdrop(material::Kind::main), material::kRefreshShown);
    auto lost = material::shared_renderer();
    platform::windows::simulate_device_removal(shared_device(), loss.code, loss.seen);

    new_picture();
    EXPECT_EQ(material::refresh_window_backdrop(material::Kind::main), material::kRefreshFailed);
    EXPECT_EQ(material::material_session().device_state, material::DeviceState::lost);
    EXPECT_TRUE(material::has_material_failure(material::Kind::main));
    EXPECT_FALSE(material::material_failure_text(material::Kind::main).has_value());  // retrying first
    EXPECT_EQ(apply(), material::BackdropVisibility::hidden);  // the solid colour meanwhile
    dispatch_wake();
    EXPECT_EQ(material::shared_renderer(), nullptr);  // the lost device is let go
    lost.reset();

    clock_.advance(material::kFirstRetry);
    material::on_material_deadline_timer(*host_);
    EXPECT_FALSE(material::has_material_failure(material::Kind::main));
    EXPECT_EQ(apply(), material::BackdropVisibility::hidden);  // a new renderer, waiting for its picture
    EXPECT_TRUE(shared_device().removed_reason().has_value());  // on a device that works
    new_picture();
    EXPECT_EQ(material::refresh_window_backdrop(material::Kind::main), material::kRefreshShown);
    EXPECT_EQ(material::backdrop_visibility(material::Kind::main), material::BackdropVisibility::liquid);
    EXPECT_EQ(material::material_session().device_state, material::DeviceState::none);
    EXPECT_FALSE(material::has_material_failure(material::Kind::main));
    material::drop_backdrop_slots();
    material::reset_material_session(true);
  }).join();
}

TEST_P(LostDevice, AgainAndAgainEndsInTheSolidColourWithTheDevicesError) {
  const Loss loss = GetParam();
  std::thread([&] {
    // Each new device is lost before its first frame.
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(apply(), material::BackdropVisibility::hidden);
      platform::windows::simulate_device_removal(shared_device(), loss.code, loss.seen);
      new_picture();
      ASSERT_EQ(material::refresh_window_backdrop(material::Kind::main), material::kRefreshFailed) << attempt;
      dispatch_wake();
      clock_.advance(material::kSecondRetry);
      material::on_material_deadline_timer(*host_);
    }
    // Two retries, then the status names what the device said.
    const auto text = material::material_failure_text(material::Kind::main);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, loss.call + ": " + loss.name + ", " + base::os_error_text(static_cast<int>(loss.code)));
    EXPECT_EQ(apply(), material::BackdropVisibility::hidden);
    EXPECT_EQ(material::shared_renderer(), nullptr);
    material::drop_backdrop_slots();
    material::reset_material_session(true);
  }).join();
}

using platform::windows::RemovalSeen;
INSTANTIATE_TEST_SUITE_P(
    Codes, LostDevice,
    ::testing::Values(Loss{0x887A0005U, "DXGI_ERROR_DEVICE_REMOVED", RemovalSeen::at_once, "GetDeviceRemovedReason"},
                      Loss{0x887A0006U, "DXGI_ERROR_DEVICE_HUNG", RemovalSeen::at_once, "GetDeviceRemovedReason"},
                      // The layered fallback's present: what a composition chain's Present answers.
                      Loss{0x887A0005U, "DXGI_ERROR_DEVICE_REMOVED", RemovalSeen::after_present_or_map, "Present"},
                      Loss{0x887A0007U, "DXGI_ERROR_DEVICE_RESET", RemovalSeen::after_present_or_map, "Present"}));

// The preview's readback of a frame drawn before its device went.
TEST_F(D3dRendererTest, AReadbackFromALostDeviceFailsWithItsCode) {
  Side side(clock, *d3d);
  const IslandGeometry g = island_outline(160, 120);
  auto r = create_liquid_renderer(side.ports, false, 3, g, 1.0, 600, 300);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  side.deliver(**r);
  ASSERT_TRUE(render_liquid_glass(**r, g, 1.0, 600, 300, 1.0F, 0).value_or(false));
  platform::windows::simulate_device_removal(*(*r)->device->device, 0x887A0005U, RemovalSeen::after_present_or_map);
  const auto read = read_liquid_frame(**r, 1, false);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, 0x887A0005U);
  EXPECT_EQ(read.error().text.rfind("Map: DXGI_ERROR_DEVICE_REMOVED, ", 0), 0U) << read.error().text;
  EXPECT_FALSE((*r)->device->device->removed_reason().has_value());  // and the device says so from then on
}

// The refresh follows the system's composition: without it, it fails at once and the pump paces itself.
TEST(DwmRefresh, WaitsForTheCompositorOrSaysItIsOff) {
  const auto waited = platform::windows::dwm_vsync().wait();
  if (!waited) {
    EXPECT_EQ(waited.error(), std::string(platform::kVsyncUnavailableText) + ": desktop composition is off");
  }
  BOOL enabled = FALSE;
  (void)DwmIsCompositionEnabled(&enabled);
  EXPECT_EQ(waited.has_value(), enabled != FALSE);
}

}  // namespace
}  // namespace quillet::liquid
