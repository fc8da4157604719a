// The island's exit step and its posting to the UI thread.
#include "island/island_exit.hpp"

#include <utility>

#include "island/island.hpp"
#include "island/lifecycle.hpp"
#include "island/lifecycle_start.hpp"

namespace quillet::island {
namespace {

thread_local bool g_exit_done = false;  // per UI thread

}  // namespace

void run_island_exit(const framework::AppHandle& app) {
  if (std::exchange(g_exit_done, true)) return;
  shutdown_lifecycle();
  clear_lifecycle_app();
  // A running frame pump sees another generation and stops by itself; it is not waited for.
  if (const auto motion = app.try_state<motion::Motion>()) {
    if (auto guard = motion->lock(); guard && **guard) {
      (**guard)->pump_running = false;
      (**guard)->generation += 1;
    }
  }
  release_motion_shadow();
  if (const auto hooks = material_hooks(); hooks.exit_after_teardown) {
    hooks.exit_after_teardown(app);
  } else {
    app.exit(0);
  }
}

tl::expected<void, std::string> post_island_exit(const framework::AppHandle& app) {
  return app.run_on_main_thread([app] { run_island_exit(app); });
}

}  // namespace quillet::island
