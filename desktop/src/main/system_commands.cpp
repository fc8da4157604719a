// The bodies of the system entry's commands: the start, the status, shortcut recording, the
// system actions, the shortcut settings and start at log-on; and the entry's seams.
#include "main/system_commands.hpp"

#include <array>
#include <optional>
#include <string>

#include "island/island.hpp"
#include "island/lifecycle.hpp"
#include "main/command_call.hpp"
#include "main/host.hpp"
#include "main/shell_commands.hpp"
#include "system_entry/system_entry.hpp"
#include "base/try.hpp"

namespace quillet {

// Connects the system entry to the rest of the shell and exposes its operations as router
// commands. The install function fills callback slots on the service that is registered when it
// runs; without one it does nothing. Through those slots the service reaches the island, the
// settings window and the coroutine runtime. Each command body passes the calling app and window,
// with freshly gathered process facts where needed, to the system entry and turns the outcome into
// a response. The table at the end binds command names to bodies.
void install_system_entry_seams(const framework::AppHandle& app) {
  const auto service = app.try_state<system_entry::Service>();
  if (!service) return;
  auto& seams = service->seams();
  // The island's reveal once its lifecycle runs; before that (and in the shells without one) a
  // reveal or a toggle shows the main window and gives it the focus.
  seams.reveal_island = [](const framework::AppHandle& app, bool forced) -> tl::expected<void, std::string> {
    if (const auto lifecycle = island::lifecycle_of(app); island::has_lifecycle(*lifecycle)) {
      return island::reveal_island(*lifecycle, forced);
    }
    const auto main = app.get_window("main");
    // No main window counts as success, since there is nothing to show. A failed show passes on
    // its own error, while a failed focus is replaced by the fixed text.
    if (!main) return {};
    if (auto shown = main->show(); !shown) return shown;
    if (!main->set_focus()) return base::fail(system_entry::kFocusFailedText);
    return {};
  };
  seams.open_settings = [](framework::AppHandle app) {
    return open_settings_section(std::move(app), "main", "appearance", std::nullopt);
  };
  // The runtime is looked up at each spawn, so one registered later still serves. Without it the
  // task is dropped unrun, and nobody waits for a task that does start.
  seams.spawn = [app](asio::awaitable<void> task) {
    if (const auto runtime = app.try_state<Runtime>()) asio::co_spawn(runtime->executor(), std::move(task), asio::detached);
  };
  seams.island_expanded = [](const framework::AppHandle& app) { return island::is_island_expanded(app); };
  // Held weakly, so the callbacks stored on the service don't keep the lifecycle alive. Once it is
  // gone, the island reads as not hidden.
  const std::weak_ptr<island::Lifecycle> lifecycle = island::lifecycle_of(app);
  seams.island_hidden = [lifecycle] {
    const auto held = lifecycle.lock();
    return held && held->hidden();
  };
  seams.wake_webview = island::lifecycle_waker(lifecycle);
}

namespace router {
namespace {

system_entry::ProcessFacts process_facts(const framework::AppHandle& app) {
  system_entry::ProcessFacts facts;
  const RunMode mode = run_mode(app);
  facts.uses_sqlite_storage = mode.notes_database();
  facts.started_by_agent = mode.started_by_agent;
  facts.started_at_log_on = mode.started_at_log_on;
  // Without a registered host, the data root, fresh-start flag and profile keep their defaults.
  if (const auto host = app.try_state<Host>()) {
    facts.data_root = host->data_root;
    facts.fresh_start = host->fresh_start;
    facts.profile = host->profile;
  }
  return facts;
}

Response system_ready(Call& call) {
  return answer(system_entry::start_system_entry(call.app, call.window(), process_facts(call.app)));
}

Response system_status(Call& call) {
  return answer(system_entry::read_system_status(call.app, call.window(), process_facts(call.app)));
}

Response system_shortcut_recording(Call& call, bool recording) {
  return answer(system_entry::system_shortcut_recording(call.app, call.window(), recording));
}

asio::awaitable<Response> system_action(Call& call, std::string action, std::optional<bool> best_effort_focus) {
  auto acting = system_entry::system_action(call.app, call.window(), std::move(action), best_effort_focus.value_or(false));
  const auto result = co_await std::move(acting);
  co_return answer(result);
}

asio::awaitable<Response> system_configure(Call& call, std::string reveal, std::string collect,
                                           std::optional<std::string> clipboard) {
  auto facts = process_facts(call.app);
  // The saver takes its own copy of the data root here, because the facts are moved into the
  // configure call below. It may run after that move, on another thread, so it must not refer to
  // them.
  system_entry::BindingsSaver save = [runtime = call.runtime, root = facts.data_root](std::string bytes) {
    // The bytes move into the work item, which then owns all it needs on the blocking pool.
    auto work = [root, bytes = std::move(bytes)] { return system_entry::save_bindings_file(root, bytes); };
    return on_blocking_pool(*runtime, std::move(work), std::string("the bindings file's save was lost"));
  };
  auto configuring = system_entry::system_configure(call.app, call.window(), std::move(facts), std::move(reveal),
                                                    std::move(collect), std::move(clipboard), std::move(save));
  const auto result = co_await std::move(configuring);
  co_return answer(result);
}

asio::awaitable<Response> system_autostart(Call& call, bool enabled) {
  auto switching = system_entry::system_autostart(call.app, call.window(), process_facts(call.app), enabled);
  const auto result = co_await std::move(switching);
  co_return answer(result);
}

const auto kSystem = std::to_array<Registration>({
    command<"system_action", &system_action>(),
    command<"system_autostart", &system_autostart>(),
    command<"system_configure", &system_configure>(),
    command<"system_ready", &system_ready>(),
    command<"system_shortcut_recording", &system_shortcut_recording>(),
    command<"system_status", &system_status>(),
});

}  // namespace

// The span points into the namespace-scope table, so callers can keep it without copying the
// entries.
std::span<const Registration> system_registrations() { return kSystem; }

}  // namespace router
}  // namespace quillet
