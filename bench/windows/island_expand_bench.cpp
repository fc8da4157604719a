// The island's expand under Wine, on real windows and on the window model side by side: from the
// expand request to the first presented frame of the motion (one refresh wait, then the island's
// region, shadow picture and batch move), and every frame of a 20-frame expand from the docked
// bar to the full editor. The frames are the program's own presentation code; only the springs
// are left out (the sizes step evenly), since they cost nothing beside a frame.
//   with_xvfb.sh wineserver wine island_expand_bench.exe [runs, default 20]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "island/layout.hpp"
#include "island_shape/native_shadow.hpp"
#include "island_shape/outline.hpp"
#include "platform/facilities.hpp"
#include "platform/testing/models.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/testing/vsync_model.hpp"
#include "platform/win32_windows.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 20;

// The island between the docked bar (t = 0) and the expanded editor (t = 1).
quillet::IslandGeometry frame_geometry(double t) {
  const auto from = quillet::island::prototype_geometry(json::Edge::top, false);
  const auto to = quillet::island::prototype_geometry(json::Edge::top, true);
  auto lerp = [t](double a, double b) { return a + (b - a) * t; };
  quillet::IslandGeometry g = t < 1.0 ? from : to;
  g.width = lerp(from.width, to.width);
  g.height = lerp(from.height, to.height);
  g.body = {16, 0, lerp(from.body.width, to.body.width), lerp(from.body.height, to.body.height)};
  if (t < 1.0) g.contours = {quillet::island_shape::build_rounded_outline(g.body, lerp(14, 24), 3)};
  return g;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

struct Figures {
  std::vector<double> first_ms;
  std::vector<double> frame_ms;
};

// One expand after another on `windows`, paced by `vsync`.
Figures run(platform::WindowSystem& windows, platform::Vsync& vsync, int runs) {
  platform::Facilities facilities = platform::installed_facilities();
  facilities.windows = &windows;
  platform::install_facilities(facilities);
  windows.register_class("QuilletWebView");
  platform::WindowSpec spec;
  spec.class_name = "QuilletWebView";
  spec.style = platform::kPopupStyle;
  const auto island = windows.create_window(spec);
  windows.show_window(island, true);
  Figures figures;
  std::optional<platform::RegionRect> previous;
  for (int r = 0; r < runs; ++r) {
    for (int f = 0; f <= kFrames; ++f) {
      const double t = r % 2 == 0 ? static_cast<double>(f) / kFrames : 1.0 - static_cast<double>(f) / kFrames;
      const auto geometry = frame_geometry(t);
      const auto width = static_cast<std::int32_t>(geometry.width);
      const auto height = static_cast<std::int32_t>(geometry.height);
      const platform::RegionRect target{(1024 - width) / 2, 0, (1024 + width) / 2, height};
      const auto requested = Clock::now();
      (void)vsync.wait();
      const auto paced = Clock::now();
      const auto shown = quillet::island_shape::present_motion_region(island, geometry, 1.0, target, previous, {});
      const auto done = Clock::now();
      if (!shown) {
        std::fprintf(stderr, "frame %d of run %d at t %.2f failed: %s\n", f, r, t, shown.error().c_str());
        std::exit(1);
      }
      previous = target;
      const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
      if (f == 1 && r % 2 == 0) figures.first_ms.push_back(ms(done - requested));
      figures.frame_ms.push_back(ms(done - paced));
    }
  }
  quillet::island_shape::release_motion_shadow();
  windows.destroy_window(island);
  return figures;
}

void print(const char* name, const Figures& figures) {
  std::printf("%-28s request to first frame p50 %6.2f ms p95 %6.2f ms; a frame p50 %6.2f ms p95 %6.2f ms (%zu frames)\n",
              name, percentile(figures.first_ms, 0.5), percentile(figures.first_ms, 0.95),
              percentile(figures.frame_ms, 0.5), percentile(figures.frame_ms, 0.95), figures.frame_ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  platform::install_models();
  platform::window_model().reset();
  // Real windows first, on the display's refresh; then the model on its 60 Hz timer (the shadow
  // window of this thread, made in the first run, is in the model too).
  auto win32 = platform::open_win32_windows(platform::window_model());
  if (!win32) {
    std::fprintf(stderr, "no Win32 windows: %s\n", win32.error().c_str());
    return 1;
  }
  const Figures real = run(**win32, platform::windows::win32_vsync(), runs);
  const Figures model = run(platform::window_model(), platform::vsync_model(), runs);
  print("window model:", model);
  print("Win32 windows under Wine:", real);
  std::fflush(stdout);
  // The windows' thread is never ended (see win32_windows.cpp): leave without unwinding it.
  ExitProcess(0);
}
