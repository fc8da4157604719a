// Termination requests: the exit through the main page, with a bound on how long it may take.
#include "main/termination.hpp"

#include <atomic>
#include <memory>

#include "main/shell_commands.hpp"

namespace quillet {

void handle_termination_request(const framework::AppHandle& app, bool first) {
  if (!first) {
    app.exit(0);
    return;
  }
  // Closing the main window is the user's own way out: the page saves, then ends the program.
  (void)close_window(app, "main");
  (void)app.ui_thread().set_timer(kTerminationGrace, [app] { app.exit(0); });
}

std::unique_ptr<platform::TerminationWatch> watch_termination(const framework::AppHandle& app) {
  auto requested = std::make_shared<std::atomic<bool>>(false);
  auto watch = platform::TerminationWatch::start([app, requested](int) {
    const bool first = !requested->exchange(true);
    (void)app.run_on_main_thread([app, first] { handle_termination_request(app, first); });
  });
  if (!watch) return nullptr;
  return std::move(*watch);
}

}  // namespace quillet
