// The motion host of the program, and presentation through it.
#include "island/motion_host.hpp"

#include <system_error>
#include <thread>

#include "base/os_error.hpp"
#include "island/island.hpp"
#include "island/presentation.hpp"

namespace quillet::island {

// Starts detached threads, resets the material session and finds the host that motion is presented
// through. motion_host prefers a MotionHost registered with the app and otherwise shares one
// default instance. present_motion then runs that host's present callback if it is set, and falls
// back to present_motion_material with the host's clock.
tl::expected<void, std::string> start_detached_thread(std::function<void()> body) {
  try {
    // Nothing can join this thread, so what the body refers to must outlive it. Only a failure to
    // start is returned.
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return tl::unexpected(base::os_error_text(e.code().value()));
  }
}

void reset_material_after_appearance(const framework::AppHandle& app, const MotionHost& host) {
  // The host's own reset replaces the app's hook; with neither set, nothing happens.
  if (host.reset_material_session) {
    host.reset_material_session();
  } else if (const auto hooks = material_hooks(app); hooks.reset_after_appearance_change) {
    hooks.reset_after_appearance_change();
  }
}

std::shared_ptr<const MotionHost> motion_host(const framework::AppHandle& app) {
  if (auto registered = app.try_state<MotionHost>()) return registered;
  static const auto program = std::make_shared<const MotionHost>();
  return program;
}

tl::expected<void, std::string> present_motion(const framework::AppHandle& app, const framework::Window& window,
                                               MotionState& state, bool announce) {
  const auto host = motion_host(app);
  if (host->present) return host->present(window, state, announce);
  return present_motion_material(app, window, state, announce, *host->clock);
}

}  // namespace quillet::island
