// The bodies of the clipboard history's commands: the limit change waits for the history's
// write lock and then the update guard, and runs on the blocking pool under the storage lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clipboard/clipboard_history.hpp"
#include "main/command_call.hpp"
#include "records/clipboard.hpp"
#include "storage/storage.hpp"

namespace quillet::router {
namespace {

constexpr std::string_view kConfigureLostText = "历史设置未完成；请重试";

asio::awaitable<Response> clipboard_configure(Call& call, std::uint32_t limit,
                                              std::optional<clipboard_history::Settings> confirmed) {
  const auto service = call.app.try_state<clipboard_history::Service>();
  const auto storage = call.app.try_state<storage::Storage>();
  if (!service || !storage) co_return Response::error(std::string(storage::kStorageUnavailableText));
  const auto shared = service->shared();
  // A limit change never runs beside a capture store or a use marking.
  auto acquiring = shared->history_lock.acquire();
  auto turn = co_await std::move(acquiring);
  auto guarding = updates::guard_update_in_progress(call.app);
  auto permit = co_await std::move(guarding);
  if (!permit) co_return Response::error(std::move(permit.error()));
  auto held = std::make_shared<updates::GuardPermit>(std::move(*permit));
  auto work = [storage, service, limit, confirmed, held]() mutable {
    auto result = clipboard_history::configure_history_blocking(*storage, *service, limit, confirmed);
    held.reset();
    return result;
  };
  held.reset();
  auto running = on_blocking_pool(*call.runtime, std::move(work), std::string(kConfigureLostText));
  auto result = co_await std::move(running);
  if (result && result->saved) clipboard_history::emit_current_history_state(call.app, *shared);
  co_return answer(result);
}

const auto kClipboard = std::to_array<Registration>({
    command<"clipboard_configure", &clipboard_configure>(),
});

}  // namespace

std::span<const Registration> clipboard_registrations() { return kClipboard; }

}  // namespace quillet::router
