// The appearance on the island, and the island's material and the desktop's theme for the pages.
#include "appearance/application.hpp"

#include <utility>

#include "commands/command_table.hpp"
#include "island/island.hpp"
#include "island/motion_host.hpp"
#include "island/visibility.hpp"
#include "platform/ui_thread_await.hpp"
#include "base/try.hpp"

namespace quillet::appearance {

// Needs the window named "main" and fails at once without it. The motion work is posted to the UI
// thread while this coroutine waits for its result.
asio::awaitable<tl::expected<void, std::string>> apply_appearance_to_windows(framework::AppHandle app,
                                                                             Appearance appearance, bool reselect) {
  const auto main = app.get_window("main");
  if (!main) co_return base::fail(kMainUnavailableText);
  // Read before the call is posted, since it picks the error text below: a call that fails after
  // the thread was seen running reports an interruption, otherwise the call's own error is passed
  // on.
  const bool ui_running = app.ui_thread().running();
  // Captured by value, so the task refers to nothing in this coroutine's frame.
  auto task = [app, window = *main, appearance = std::move(appearance), reselect] {
    return island::apply_appearance_to_motion(app, window, appearance, reselect);
  };
  auto posted = platform::async_call(app.ui_thread(), std::move(task));
  auto applied = co_await std::move(posted);
  if (!applied) {
    co_return tl::unexpected(ui_running ? std::string(kApplyInterruptedText) : std::move(applied.error()));
  }
  // Two results are nested here: the outer one says whether the call ran, the inner one is what
  // apply_appearance_to_motion returned.
  co_return std::move(*applied);
}

tl::expected<MaterialStatus, std::string> read_material_status(const framework::AppHandle& app,
                                                               std::string_view window) {
  if (!commands::Gate{commands::kMainSettingsPreview, kMaterialRefusedText}.admits(window)) {
    return base::fail(kMaterialRefusedText);
  }
  const auto island = app.try_state<island::Island>();
  if (!island) return base::fail(kMaterialNotReadyText);
  // The lock must last until the return below has built its result, because `layout` and `frame`
  // are references into the guarded island.
  auto guard = island->lock();
  if (!guard) return base::fail(kMaterialUnavailableText);
  const auto& layout = **guard;
  if (!layout || !layout->motion) return base::fail(kMaterialNotReadyText);
  const MotionFrame& frame = *layout->motion;
  return MaterialStatus{frame.material, frame.requested_material, frame.fallback};
}

tl::expected<json::Theme, std::string> read_system_theme(const framework::AppHandle& app, std::string_view window) {
  if (!commands::Gate{commands::kFiveWindows, kThemeRefusedText}.admits(window)) {
    return base::fail(kThemeRefusedText);
  }
  const auto host = island::motion_host(app);
  // Dark is also the answer when there is no motion host to ask.
  return host && island::system_uses_light_theme(*host) ? json::Theme::light : json::Theme::dark;
}

}  // namespace quillet::appearance
