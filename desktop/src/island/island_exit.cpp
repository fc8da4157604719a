// The island's exit step and its posting to the UI thread.
#include "island/island_exit.hpp"

#include <memory>

#include "island/island.hpp"
#include "island/lifecycle.hpp"
#include "island/lifecycle_start.hpp"

namespace quillet::island {
namespace {

// Managed as the mark that the exit ran: registering it succeeds once per application.
struct IslandExitDone {};

}  // namespace

bool island_exit_done(const framework::AppHandle& app) { return app.try_state<IslandExitDone>() != nullptr; }

void run_island_exit(const framework::AppHandle& app) {
  if (!app.manage(std::make_shared<IslandExitDone>())) return;
  shutdown_lifecycle(*lifecycle_of(app));
  // A running frame pump sees another generation and stops by itself; it is not waited for.
  if (const auto motion = app.try_state<motion::Motion>()) {
    if (auto guard = motion->lock(); guard && **guard) {
      (**guard)->pump_running = false;
      (**guard)->generation += 1;
    }
  }
  release_motion_shadow();
  if (const auto hooks = material_hooks(app); hooks.exit_after_teardown) {
    hooks.exit_after_teardown(app);
  } else {
    app.exit(0);
  }
}

tl::expected<void, std::string> post_island_exit(const framework::AppHandle& app) {
  return app.run_on_main_thread([app] { run_island_exit(app); });
}

}  // namespace quillet::island
