// The bodies of the update commands: the status, the automatic-check preference, the check, the
// download, the install and the windows' save receipts for it.
#include <array>
#include <cstdint>

#include "main/command_call.hpp"
#include "updates/operations.hpp"
#include "updates/updates.hpp"

namespace quillet::router {
namespace {

Response update_status(Call& call) {
  const auto updates = call.app.state<updates::Updates>();
  return answer(updates::read_update_status(call.window(), *updates));
}

asio::awaitable<Response> update_automatic(Call& call, bool enabled) {
  auto updates = call.app.state<updates::Updates>();
  // The preference is a file write with a flush: blocking work.
  auto work = [updates = std::move(updates), app = call.app, enabled] {
    return updates::change_automatic_preference(*updates, app, enabled);
  };
  auto pending = on_blocking_pool(*call.runtime, std::move(work), std::string(updates::kSavePreferencesFailedText));
  const auto result = co_await std::move(pending);
  co_return answer(result);
}

asio::awaitable<Response> update_check(Call& call) {
  auto checking = updates::update_check_pass(call.app, call.app.state<updates::Updates>(), false);
  const auto result = co_await std::move(checking);
  co_return answer(result);
}

asio::awaitable<Response> update_download(Call& call) {
  auto downloading = updates::download_update(call.app, call.app.state<updates::Updates>());
  const auto result = co_await std::move(downloading);
  co_return answer(result);
}

// Answers only when the install failed: a successful one ends the program first.
asio::awaitable<Response> update_install(Call& call) {
  auto installing = updates::update_install(call.app, call.app.state<updates::Updates>());
  const auto result = co_await std::move(installing);
  co_return answer(result);
}

Response update_saved(Call& call, std::uint64_t id, bool saved) {
  const auto updates = call.app.state<updates::Updates>();
  return answer(updates::accept_save_receipt(*updates, call.window(), id, saved));
}

const auto kUpdates = std::to_array<Registration>({
    command<"update_status", &update_status>(),
    command<"update_automatic", &update_automatic>(),
    command<"update_check", &update_check>(),
    command<"update_download", &update_download>(),
    command<"update_install", &update_install>(),
    command<"update_saved", &update_saved>(),
});

}  // namespace

std::span<const Registration> update_registrations() { return kUpdates; }

}  // namespace quillet::router
