// The bodies of the organization commands: changes applied by the main window, the settings
// window's requests handed over to it, the organization lists and page reads, the settings
// read, and the main window's focus request. Storage work runs on the blocking pool under the
// storage mutex, the router's update permit held until it ends.
#include "main/organization_commands.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/clock.hpp"
#include "island/lifecycle.hpp"
#include "json/value.hpp"
#include "main/command_call.hpp"
#include "organization/changes.hpp"
#include "organization/lists.hpp"
#include "organization/maintenance.hpp"
#include "organization/organizer.hpp"
#include "records/organization.hpp"
#include "storage/reads.hpp"
#include "storage/storage.hpp"
#include "base/try.hpp"

namespace quillet {

// Without an organizer there is nothing to connect and the function returns quietly. The seams
// hold the lifecycle weakly, so the organizer does not keep it alive; a reveal locks it for the
// length of one call and fails with a text once it is gone.
void install_organizer_seams(const framework::AppHandle& app) {
  const auto organizer = app.try_state<organizer::Organizer>();
  if (!organizer) return;
  const std::weak_ptr<island::Lifecycle> lifecycle = island::lifecycle_of(app);
  organizer->seams().wake_webview = island::lifecycle_waker(lifecycle);
  organizer->seams().reveal_island = [lifecycle](bool forced) -> island::LifecycleResult {
    const auto held = lifecycle.lock();
    if (!held) return base::fail(island::kRevealWithoutLifecycleText);
    return island::reveal_island(*held, forced);
  };
}

namespace router {
namespace {

using storage::OpenStore;

// A system clock set before 1970 gives a negative time, which becomes 0 here, so the storage code
// never receives a timestamp below zero.
std::int64_t now_millis() { return std::max<std::int64_t>(base::unix_time_millis(), 0); }

// Registered with pool_command, so already on the blocking pool.
template <class F>
auto run_locked(const Call& call, F&& operation) -> storage::StorageResult<F> {
  // A missing storage and an exception both end as the same unavailable text; an error the
  // operation itself returns passes through unchanged. The operation has finished when this
  // returns, so callers may capture their parameters by reference.
  const auto storage = call.app.try_state<storage::Storage>();
  if (!storage) return base::fail(storage::kStorageUnavailableText);
  try {
    return storage->run(std::forward<F>(operation));
  } catch (...) {
    return base::fail(storage::kStorageUnavailableText);
  }
}

// The settings window is told only after a successful change, and after run_locked has returned,
// so a list it reads in response finds the change stored. The result of the emit is ignored: the
// change stands even if the event reaches nobody.
asio::awaitable<Response> organization_apply(Call& call, Change change, bool silent) {
  const auto outcome = run_locked(call, [&](OpenStore& store) {
    return organizer::apply_organization_change(store, change, now_millis(), silent);
  });
  if (outcome) {
    (void)call.app.emit_to(framework::EventTarget::any_label("settings"), organizer::kChangedEvent, "null");
  }
  co_return answer(outcome);
}

// Suspends until the main page answers through organization_resolve or the organizer gives up. It
// does no storage work itself, so it is registered without the pool and holds no pool thread while
// it waits.
asio::awaitable<Response> organization_request(Call& call, Change change) {
  auto requesting = organizer::request_organization(call.app, std::move(change));
  const auto outcome = co_await std::move(requesting);
  co_return answer(outcome);
}

// Answers null whether or not a request with this id is still waiting, so a late or unknown answer
// is no error for the main page.
Response organization_resolve(Call& call, std::uint64_t id, organizer::Outcome outcome) {
  organizer::resolve_organization_request(call.app, id, std::move(outcome));
  return Response::json("null");
}

asio::awaitable<Response> organization_focus(Call& call) {
  auto focusing = organizer::focus_island(call.app);
  const auto focused = co_await std::move(focusing);
  co_return answer(focused);
}

asio::awaitable<Response> organization_list(Call& call, std::string state, std::string query, std::uint32_t offset) {
  co_return answer(run_locked(call, [&](OpenStore& store) {
    return organizer::list_organization_pages(store, state, query, offset);
  }));
}

asio::awaitable<Response> organization_page(Call& call, std::string id, std::string state) {
  // Checked before the storage is touched: a state such as "daily" gets its own text, not the one
  // for a page that has changed its state.
  if (auto checked = organizer::check_read_only_state(state); !checked) co_return Response::error(checked.error());
  co_return answer(run_locked(call, [&](OpenStore& store) { return storage::load_page_with_state(store, id, state); }));
}

asio::awaitable<Response> settings_info(Call& call) {
  co_return answer(run_locked(call, [](OpenStore& store) -> tl::expected<Settings, std::string> {
    auto index = storage::load_page_index(store);
    if (!index) return tl::unexpected(std::move(index.error()));
    return std::move(index->settings);
  }));
}

asio::awaitable<Response> organization_maintain(Call& call) {
  const auto purged = run_locked(
      call, [](OpenStore& store) { return organizer::run_storage_maintenance(store, now_millis(), false); });
  // Sent only when something was purged. A count of 0 is answered without an event, and a failed
  // run answers its error, also without one.
  if (purged && *purged > 0) (void)call.app.emit_to("main", organizer::kPurgedEvent, json::Value());
  co_return answer(purged);
}

// Bodies that go through run_locked block on the storage and need pool_command. The focus, request
// and resolve commands only talk to the organizer and use command.
const auto kOrganization = std::to_array<Registration>({
    pool_command<"organization_apply", &organization_apply>(),
    command<"organization_focus", &organization_focus>(),
    pool_command<"organization_list", &organization_list>(),
    pool_command<"organization_maintain", &organization_maintain>(),
    pool_command<"organization_page", &organization_page>(),
    command<"organization_request", &organization_request>(),
    command<"organization_resolve", &organization_resolve>(),
    pool_command<"settings_info", &settings_info>(),
});

}  // namespace

std::span<const Registration> organization_registrations() { return kOrganization; }

}  // namespace router
}  // namespace quillet
