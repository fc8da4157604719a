// One liquid-glass frame of a 440 x 480 surface at scale 1, on Direct3D 11 (under Wine:
// wined3d on the X server's OpenGL, Mesa's llvmpipe) beside the CPU back end in the same run:
// a new desktop picture uploaded (with its mips, which only liquid frames read), the scene
// buffer, the draw (frost's in two passes) and the readback that waits for it. Run under Wine
// with an X display:
//   wine liquid_d3d_bench.exe [frames, default 30] [liquid|frost, default both]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "liquid/renderer.hpp"
#include "liquid/testing/outlines.hpp"
#include "platform/d3d11_gpu.hpp"
#include "platform/testing/gpu_model.hpp"
#include "platform/testing/magnifier_model.hpp"
#include "platform/testing/monitors_model.hpp"

namespace {

using quillet::GeometryPoint;
using quillet::IslandGeometry;
using namespace quillet::liquid;

// Median milliseconds of one frame, or a negative figure when the renderer failed.
double median_frame(platform::Gpu& gpu, std::uint8_t mode, int frames) {
  base::ManualClock clock;
  platform::MonitorModel monitors;
  platform::MagnifierModel magnifier;
  auto sampler = std::make_shared<BackdropSampler>(SamplerPorts{&magnifier, &clock, nullptr, nullptr});
  LiquidPorts ports;
  ports.gpu = &gpu;
  ports.monitors = &monitors;
  ports.clock = &clock;
  ports.sampler = [&] { return sampler; };
  IslandGeometry g;
  g.width = 440;
  g.height = 480;
  g.contours = {test_support::rounded_rectangle(0, 0, 440, 480, 24)};
  auto renderer = create_liquid_renderer(ports, false, 3, g, 1.0, 600, 200);
  if (!renderer) {
    std::fprintf(stderr, "renderer: %s\n", renderer.error().text.c_str());
    return -1;
  }
  auto& r = **renderer;
  const Rect area = r.plan.area;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(area.width()) * area.height() * 4);
  for (std::size_t i = 0; i < pixels->size(); ++i) pixels->at(i) = static_cast<std::uint8_t>(i * 2654435761U >> 24);
  std::vector<double> times;
  for (int i = 0; i <= frames; ++i) {
    const auto start = std::chrono::steady_clock::now();
    clock.advance(std::chrono::milliseconds(16));
    r.sink.sink->store_frame({clock.steady_now(), pixels, area, static_cast<std::uint32_t>(area.width()),
                              static_cast<std::uint32_t>(area.height())});
    auto drawn = render_liquid_glass(r, g, 1.0, 600, 200, 1.0F, mode);
    auto read = read_liquid_frame(r, static_cast<std::uint64_t>(i), false);
    if (!drawn || !read) return -1;
    // The first frame pays for the programs' compilation by the driver.
    if (i > 0) times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  auto d3d = platform::windows::make_d3d11_gpu();
  const std::string only = argc > 2 ? argv[2] : "";
  for (const auto& [mode, name] : {std::pair<std::uint8_t, const char*>{2, "liquid"}, {1, "frost"}}) {
    if (!only.empty() && only != name) continue;
    platform::GpuModel cpu;
    const double on_gpu = median_frame(*d3d, mode, frames);
    const double on_cpu = median_frame(cpu, mode, frames);
    const auto driver = d3d->driver();
    std::printf("%s frame 440x480 (new picture, draw, readback), median of %d: Direct3D 11 (%s) %.2f ms, CPU %.2f ms\n",
                name, frames,
                !driver ? "no device" : *driver == platform::windows::D3dDriver::hardware ? "hardware" : "WARP", on_gpu,
                on_cpu);
  }
  return 0;
}
