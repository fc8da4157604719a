// One full presentation of the expanded island's native shape (region coverage and rectangles,
// the half-resolution shadow fill and its four blur passes, the surface coverage and every
// shadow pixel, the model's region and layered picture) at scale 1 and 2, and its parts.
// Goal: under 2 ms a frame, so that a 60 Hz animation keeps its frames with room to spare.
#include <benchmark/benchmark.h>

#include <cmath>

#include "island_shape/native_shadow.hpp"
#include "island_shape/raster.hpp"
#include "platform/native_window.hpp"
#include "platform/testing/models.hpp"

namespace {

using quillet::GeometryPoint;
using quillet::IslandGeometry;
using namespace quillet::island_shape;

// A rounded rectangle of radius r, each corner a 25-point quadratic curve.
Contour rounded(double x, double y, double w, double h, double r) {
  const GeometryPoint corners[4][3] = {{{x, y + r}, {x, y}, {x + r, y}},
                                       {{x + w - r, y}, {x + w, y}, {x + w, y + r}},
                                       {{x + w, y + h - r}, {x + w, y + h}, {x + w - r, y + h}},
                                       {{x + r, y + h}, {x, y + h}, {x, y + h - r}}};
  Contour points;
  for (const auto& c : corners) {
    for (int k = 0; k <= 24; ++k) {
      const double t = k / 24.0;
      points.push_back({(1 - t) * (1 - t) * c[0].x + 2 * t * (1 - t) * c[1].x + t * t * c[2].x,
                        (1 - t) * (1 - t) * c[0].y + 2 * t * (1 - t) * c[1].y + t * t * c[2].y});
    }
  }
  return points;
}

// The expanded island: a 440 × 480 body, the pager and the close control under it.
IslandGeometry expanded_island() {
  IslandGeometry g;
  g.expanded = true;
  g.width = 474;
  g.height = 570;
  g.body = {17, 17, 440, 480};
  g.pager = quillet::GeometryRect{17 + 138, 17 + 488, 128, 28};
  g.close = quillet::GeometryRect{g.pager->x + 136, g.pager->y, 28, 28};
  g.control_opacity = 1.0;
  Contour circle;
  for (int k = 0; k < 96; ++k) {
    const double a = 2 * 3.141592653589793 * k / 96;
    circle.push_back({g.close->x + 14 + 14 * std::cos(a), g.close->y + 14 + 14 * std::sin(a)});
  }
  g.contours = {rounded(17, 17, 440, 480, 24), rounded(g.pager->x, g.pager->y, 128, 28, 14), circle};
  return g;
}

// One island for the whole run: the shadow window of this thread stays with it.
platform::WindowHandle make_island() {
  static const platform::WindowHandle island = [] {
    auto& windows = platform::system_windows();
    windows.register_class("island");
    platform::WindowSpec spec;
    spec.class_name = "island";
    return windows.create_window(spec);
  }();
  return island;
}

void BM_present_full_frame(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  const auto island = make_island();
  const auto geometry = expanded_island();
  const platform::RegionRect target{0, 0, static_cast<std::int32_t>(474 * scale), static_cast<std::int32_t>(570 * scale)};
  MotionShadowStyle style;
  style.solid = true;
  style.close_cross = 1.0;
  style.close_ring = true;
  bool flip = false;
  for (auto _ : state) {
    // A changed strength each frame keeps every call on the full path.
    style.strength = flip ? 0.5 : 0.75;
    flip = !flip;
    benchmark::DoNotOptimize(present_motion_region(island, geometry, scale, target, target, style));
  }
  release_motion_shadow();
}
BENCHMARK(BM_present_full_frame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_present_unchanged_frame(benchmark::State& state) {
  const auto island = make_island();
  const auto geometry = expanded_island();
  const platform::RegionRect target{0, 0, 948, 1140};
  (void)present_motion_region(island, geometry, 2.0, target, std::nullopt, {});
  for (auto _ : state) benchmark::DoNotOptimize(present_motion_region(island, geometry, 2.0, target, target, {}));
  release_motion_shadow();
}
BENCHMARK(BM_present_unchanged_frame)->Unit(benchmark::kMicrosecond);

void BM_coverage(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  const auto geometry = expanded_island();
  const auto w = static_cast<std::uint32_t>(474 * scale), h = static_cast<std::uint32_t>(570 * scale);
  for (auto _ : state) benchmark::DoNotOptimize(rasterize_coverage(geometry.contours, scale, w, h));
}
BENCHMARK(BM_coverage)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_shadow_fill_and_blur(benchmark::State& state) {
  const auto geometry = expanded_island();
  for (auto _ : state) {
    Mask mask = rasterize_shape_mask(geometry, 0.5, 237, 285);
    for (int pass = 0; pass < 2; ++pass) {
      mask = box_blur(mask, 237, 285, 3, true);
      mask = box_blur(mask, 237, 285, 3, false);
    }
    benchmark::DoNotOptimize(mask);
  }
}
BENCHMARK(BM_shadow_fill_and_blur)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // A bench has no test start: the models stand behind the windows and graphics objects here.
  platform::install_models();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
