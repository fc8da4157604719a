// The desktop behind the glass on the Windows road: the "glass-backdrop" thread with the
// Magnification API's magnifier (over the test's stand-in DLL, Wine having none) feeds a
// renderer on Direct3D. The picture the sink receives is the screen there, read back with GDI,
// and the frame drawn from it is the CPU back end's frame for the same picture.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "liquid/renderer.hpp"
#include "platform/d3d11_gpu.hpp"
#include "platform/testing/gpu_model.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/win32_magnifier.hpp"

namespace quillet::liquid {
namespace {

using namespace std::chrono_literals;

// A body with rounded ends, wide enough to bend what lies behind it.
IslandGeometry pill(double width, double height) {
  IslandGeometry g;
  g.width = width;
  g.height = height;
  g.control_opacity = 1.0;
  std::vector<GeometryPoint> points;
  const double r = height / 2 - 4;
  for (int k = 0; k <= 16; ++k) {
    const double a = -M_PI / 2 + k * M_PI / 16;
    points.push_back({width - 4 - r + r * std::cos(a), height / 2 + r * std::sin(a)});
  }
  for (int k = 0; k <= 16; ++k) {
    const double a = M_PI / 2 + k * M_PI / 16;
    points.push_back({4 + r + r * std::cos(a), height / 2 + r * std::sin(a)});
  }
  g.contours = {points};
  return g;
}

// The screen within `area` as GDI reads it: B, G, R rows, top first.
std::vector<std::uint8_t> screen_at(const Rect& area) {
  const int w = area.width(), h = area.height();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<std::uint8_t> out;
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, area.left, area.top, SRCCOPY);
    GdiFlush();
    out.assign(static_cast<std::uint8_t*>(bits), static_cast<std::uint8_t*>(bits) + static_cast<std::size_t>(w) * h * 4);
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return out;
}

// The target as drawn: premultiplied B, G, R, A.
std::vector<std::uint8_t> drawn(LiquidRenderer& r) {
  auto& d = *r.device->device;
  d.copy(*r.staging_texture, *r.render_texture);
  auto mapped = d.map(*r.staging_texture);
  return mapped ? std::vector<std::uint8_t>(mapped->begin(), mapped->end()) : std::vector<std::uint8_t>();
}

void save_ppm(const std::vector<std::uint8_t>& bgra, std::uint32_t w, std::uint32_t h, const std::string& name) {
  std::ofstream out(name, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const unsigned a = bgra[i + 3];
    for (int c = 2; c >= 0; --c) out.put(static_cast<char>(bgra[i + c] + 128 * (255 - a) / 255));
  }
}

TEST(CaptureRoad, TheSamplersPictureOfTheScreenIsDrawnAsTheCpuBackEndDrawsIt) {
  static auto magnifier = platform::windows::make_win32_magnifier(
      [] {
        std::wstring path = L"Z:";
        for (const char c : std::string(QUILLET_MAGNIFICATION_STAND_IN)) path += c == '/' ? L'\\' : wchar_t(c);
        return path;
      }());
  std::vector<std::uint8_t> woken;
  std::mutex woken_mutex;
  auto sampler = start_glass_backdrop_worker(SamplerPorts{magnifier.get(), &base::system_clock(), nullptr,
                                                          [&](std::uint8_t slot) {
                                                            std::lock_guard lock(woken_mutex);
                                                            woken.push_back(slot);
                                                          }});
  ASSERT_TRUE(sampler.has_value()) << sampler.error();

  auto d3d = platform::windows::make_d3d11_gpu();
  platform::MonitorModel monitors;
  std::shared_ptr<LiquidDevice> stored;
  LiquidPorts ports;
  ports.gpu = d3d.get();
  ports.monitors = &monitors;
  ports.clock = &base::system_clock();
  ports.sampler = [&] { return *sampler; };
  ports.load_device = [&] { return stored; };
  ports.store_device = [&](std::shared_ptr<LiquidDevice> device) { stored = std::move(device); };

  const IslandGeometry g = pill(240, 96);
  auto r = create_liquid_renderer(ports, false, 3, g, 1.0, 330, 250);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // Nothing to draw until the sampler's thread has a picture.
  bool ready = false;
  for (int i = 0; i < 500 && !ready; ++i) {
    auto rendered = render_liquid_glass(**r, g, 1.0, 330, 250, 1.0F, 2);
    ASSERT_TRUE(rendered.has_value()) << rendered.error().text;
    ready = *rendered;
    if (!ready) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ready);
  {
    std::lock_guard lock(woken_mutex);
    EXPECT_NE(std::find(woken.begin(), woken.end(), 3), woken.end());
  }

  // The picture is the screen behind the planned area (1 per channel allowed; the root's
  // stipple is black and white).
  const auto picture = latest_backdrop_frame((*r)->sink);
  ASSERT_TRUE(picture.has_value() && picture->has_value());
  const BackdropFrame& frame = **picture;
  EXPECT_EQ(frame.source, (*r)->plan.area);
  const auto screen = screen_at(frame.source);
  ASSERT_EQ(screen.size(), frame.pixels->size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < screen.size(); ++i) differing += i % 4 != 3 && std::abs(screen[i] - (*frame.pixels)[i]) > 1;
  EXPECT_EQ(differing, 0U);

  // The same picture through the CPU back end.
  platform::GpuModel cpu;
  std::shared_ptr<LiquidDevice> cpu_device;
  auto idle = std::make_shared<BackdropSampler>(SamplerPorts{magnifier.get(), &base::system_clock(), nullptr, nullptr});
  LiquidPorts cpu_ports = ports;
  cpu_ports.gpu = &cpu;
  cpu_ports.sampler = [&] { return idle; };
  cpu_ports.load_device = [&] { return cpu_device; };
  cpu_ports.store_device = [&](std::shared_ptr<LiquidDevice> device) { cpu_device = std::move(device); };
  auto c = create_liquid_renderer(cpu_ports, false, 3, g, 1.0, 330, 250);
  ASSERT_TRUE(c.has_value()) << c.error().text;
  // A sampler whose thread never runs: the frame is put in its sink as the thread puts it.
  (*c)->sink.sink->store_frame(frame);
  ASSERT_TRUE(render_liquid_glass(**c, g, 1.0, 330, 250, 1.0F, 2).value_or(false));

  const auto on_gpu = drawn(**r), on_cpu = drawn(**c);
  ASSERT_EQ(on_gpu.size(), on_cpu.size());
  ASSERT_EQ(on_gpu.size(), std::size_t{240} * 96 * 4);
  save_ppm(on_gpu, 240, 96, "road-d3d.ppm");
  save_ppm(on_cpu, 240, 96, "road-cpu.ppm");
  std::size_t over = 0, opaque = 0;
  int worst = 0;
  for (std::size_t i = 0; i < on_gpu.size(); ++i) {
    const int d = std::abs(on_gpu[i] - on_cpu[i]);
    worst = std::max(worst, d);
    over += d > 1;
    opaque += i % 4 == 3 && on_gpu[i] == 255;
  }
  std::printf("road: %zu of %zu channels differ by more than 1, at most %d\n", over, on_gpu.size(), worst);
  // As the renderer's own comparison allows: 2 on under 0.1 % of the channels, else 1.
  EXPECT_LE(worst, 2);
  EXPECT_LE(over * 1000, on_gpu.size());
  EXPECT_GT(opaque, on_gpu.size() / 4 / 2);
}

}  // namespace
}  // namespace quillet::liquid
