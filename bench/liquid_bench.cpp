// One liquid-glass frame of a 440 × 480 surface at scale 1 on the CPU back end (upload of a new
// desktop picture with its mips, the scene buffer and the full-surface draw), in the liquid
// and the frost programs. Goals: under 8 ms a liquid frame, and a frost frame no dearer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "liquid/renderer.hpp"
#include "liquid/testing/outlines.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/testing/gpu_model.hpp"
#include "platform/testing/magnifier_model.hpp"

namespace {

using quillet::GeometryPoint;
using quillet::IslandGeometry;
using namespace quillet::liquid;

void BM_liquid_frame(benchmark::State& state) {
  const auto mode = static_cast<std::uint8_t>(state.range(0));
  base::ManualClock clock;
  platform::GpuModel gpu;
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
    state.SkipWithError(renderer.error().text.c_str());
    return;
  }
  auto& r = **renderer;
  const Rect area = r.plan.area;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(area.width()) * area.height() * 4);
  for (std::size_t i = 0; i < pixels->size(); ++i) pixels->at(i) = static_cast<std::uint8_t>(i * 2654435761U >> 24);
  for (auto _ : state) {
    clock.advance(std::chrono::milliseconds(16));
    r.sink.sink->store_frame({clock.steady_now(), pixels, area, static_cast<std::uint32_t>(area.width()),
                              static_cast<std::uint32_t>(area.height())});
    auto drawn = render_liquid_glass(r, g, 1.0, 600, 200, 1.0F, mode);
    benchmark::DoNotOptimize(drawn);
  }
}
BENCHMARK(BM_liquid_frame)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
