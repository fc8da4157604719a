// The island's commands: the main page's motion actions, run on the UI thread; the settings
// window's placement of the island: applied on the UI thread, passed through the update guard,
// stored on the blocking pool, and undone when it cannot be kept; the prototype's layout; and
// the lifecycle steps, each on the UI thread where the lifecycle record lives.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "island/island.hpp"
#include "island/layout.hpp"
#include "island/lifecycle.hpp"
#include "island/motion_action.hpp"
#include "island/window_configure.hpp"
#include "json/shared_enums.hpp"
#include "main/command_call.hpp"
#include "platform/ui_thread_await.hpp"
#include "records/island.hpp"
#include "storage/storage.hpp"
#include "base/try.hpp"

namespace quillet::router {
namespace {

constexpr std::string_view kSaveLostText = "the window memory could not be stored";

asio::awaitable<Response> motion_action(Call& call, MotionAction action) {
  const auto island = call.app.try_state<island::Island>();
  if (!island || !island->switches().motion) {
    co_return Response::error(std::string(island::kMotionDisabledText));
  }
  auto run = [app = call.app, label = call.window(), action = std::move(action)]() -> tl::expected<void, std::string> {
    const auto window = app.get_window(label);
    if (!window) return base::fail(platform::kUiThreadUnavailable);
    return island::run_motion_action(app, *window, action);
  };
  auto running = platform::async_call(call.app.ui_thread(), std::move(run));
  auto ran = co_await std::move(running);
  if (!ran) co_return Response::error(std::move(ran.error()));
  co_return answer(*ran);
}

// Puts the island back (unless it moved since) and answers `text`.
asio::awaitable<Response> roll_back(Call& call, island::WindowConfigureOutcome outcome, std::string text) {
  auto restore = [app = call.app, outcome = std::move(outcome)] { island::rollback_window_configure(app, outcome); };
  auto pending = platform::async_call(call.app.ui_thread(), std::move(restore));
  // A rollback that never ran leaves the island where the change put it.
  auto rolled = co_await std::move(pending);
  (void)rolled;
  co_return Response::error(std::move(text));
}

// The failure of the guard or of the store, after the change was applied.
asio::awaitable<std::optional<std::string>> guard_and_save(Call& call) {
  auto guarded = updates::guard_update_in_progress(call.app);
  auto permit = co_await std::move(guarded);
  if (!permit) co_return std::move(permit.error());
  auto storage = call.app.try_state<storage::Storage>();
  if (!storage) co_return std::string(storage::kStorageUnavailableText);
  auto held = std::make_shared<updates::GuardPermit>(std::move(*permit));
  auto save = [app = call.app, storage, held]() mutable {
    auto result = island::save_window_memory(app, *storage);
    held.reset();  // after the storage is let go
    return result;
  };
  held.reset();
  auto saving = on_blocking_pool(*call.runtime, std::move(save), std::string(kSaveLostText));
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::move(saved.error());
  co_return std::nullopt;
}

asio::awaitable<Response> window_configure(Call& call, WindowChange change) {
  auto acquiring = island::window_configure_lock().acquire();
  auto turn = co_await std::move(acquiring);
  const bool ui_running = call.app.ui_thread().running();
  auto apply = [app = call.app, change = std::move(change)] { return island::run_window_configure(app, change); };
  auto applying = platform::async_call(call.app.ui_thread(), std::move(apply));
  auto applied = co_await std::move(applying);
  if (!applied) {
    co_return Response::error(ui_running ? std::string(island::kWindowApplyInterruptedText) : std::move(applied.error()));
  }
  if (!*applied) co_return Response::error(std::move(applied->error()));
  island::WindowConfigureOutcome outcome = std::move(**applied);

  auto storing = guard_and_save(call);
  auto failure = co_await std::move(storing);
  if (failure) {
    auto rolling = roll_back(call, std::move(outcome), std::move(*failure));
    Response refused = co_await std::move(rolling);
    co_return refused;
  }
  co_return answer(island::read_window_controls(call.app));
}

Response window_controls(Call& call) { return answer(island::read_window_controls(call.app)); }

Response island_layout(Call& call) { return answer(island::read_island_layout(call.app)); }

// Lays the prototype out again on the UI thread.
asio::awaitable<Response> configure_island(Call& call, json::Edge edge, bool expanded,
                                           std::optional<std::uint64_t> monitor) {
  const auto state = call.app.try_state<island::Island>();
  const island::IslandSwitches switches = state ? state->switches() : island::IslandSwitches{};
  if (!switches.island) co_return Response::error(std::string(island::kPrototypeNotEnabledText));
  if (switches.motion) co_return Response::error(std::string(island::kUseMotionActionText));
  // A loop that drops the request answers "UI thread unavailable".
  auto running = platform::async_call(call.app.ui_thread(), [app = call.app, edge, expanded, monitor] {
    return island::run_configure_island(app, edge, expanded, monitor);
  });
  auto reply = co_await std::move(running);
  if (!reply) co_return Response::error(reply.error());
  co_return answer(*reply);
}

asio::awaitable<Response> lifecycle_status(Call& call) {
  auto running = platform::async_call(call.app.ui_thread(), [app = call.app] { return island::read_lifecycle_status(*island::lifecycle_of(app)); });
  auto reply = co_await std::move(running);
  if (!reply) co_return Response::error(reply.error());
  co_return answer(*reply);
}

// Only posts its step and answers at once.
asio::awaitable<Response> lifecycle_saved(Call& call, std::uint64_t token) {
  co_return answer(call.app.run_on_main_thread([app = call.app, token] { island::acknowledge_lifecycle_save(*island::lifecycle_of(app), token); }));
}

asio::awaitable<Response> lifecycle_idle(Call& call) {
  auto running = platform::async_call(call.app.ui_thread(), [app = call.app] { return island::mark_lifecycle_idle(*island::lifecycle_of(app)); });
  auto reply = co_await std::move(running);
  if (!reply) co_return Response::error(reply.error());
  co_return answer(*reply);
}

asio::awaitable<Response> lifecycle_drag(Call& call, bool active) {
  auto running = platform::async_call(call.app.ui_thread(), [app = call.app, active] { return island::set_lifecycle_drag(*island::lifecycle_of(app), active); });
  auto reply = co_await std::move(running);
  if (!reply) co_return Response::error(reply.error());
  co_return answer(*reply);
}

const auto kIsland = std::to_array<Registration>({
    command<"configure_island", &configure_island>(),
    command<"island_layout", &island_layout>(),
    command<"lifecycle_drag", &lifecycle_drag>(),
    command<"lifecycle_idle", &lifecycle_idle>(),
    command<"lifecycle_saved", &lifecycle_saved>(),
    command<"lifecycle_status", &lifecycle_status>(),
    command<"motion_action", &motion_action>(),
    command<"window_configure", &window_configure>(),
    command<"window_controls", &window_controls>(),
});

}  // namespace

std::span<const Registration> island_registrations() { return kIsland; }

}  // namespace quillet::router
