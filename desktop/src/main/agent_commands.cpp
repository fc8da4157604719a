// The bodies of the main page's agent commands (its live handler's readiness, answers and
// progress, the document check, the page reads it answers requests with) and of the settings
// window's installation prompt. The router has read the arguments and checked the window; the
// page reads run on the blocking pool with the update guard's permit held until they return.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_host/agent_state.hpp"
#include "agent_live/installation_prompt.hpp"
#include "agent_live/live_commands.hpp"
#include "agent_live/storage_bodies.hpp"
#include "main/command_call.hpp"
#include "records/icon_library.hpp"
#include "records/page.hpp"
#include "storage/storage.hpp"

namespace quillet::router {
namespace {

template <class F>
Response with_agent(Call& call, F body) {
  const auto agent = call.app.try_state<agent_host::Agent>();
  // Registered at start-up before any window exists: missing only when the host never started.
  if (!agent) return Response::error(std::string(agent_host::kAgentUnavailableText));
  return answer(body(*agent));
}

Response agent_ready(Call& call, bool closing) {
  return with_agent(call, [&](agent_host::Agent& agent) { return agent_live::agent_ready_command(call.window(), agent, closing); });
}

Response agent_resolve(Call& call, std::string request_id, agent::Outcome outcome) {
  return with_agent(call, [&](agent_host::Agent& agent) {
    return agent_live::agent_resolve_command(call.window(), agent, request_id, std::move(outcome));
  });
}

Response agent_progress(Call& call, std::string request_id, agent::Outcome outcome) {
  return with_agent(call, [&](agent_host::Agent& agent) {
    return agent_live::agent_progress_command(call.window(), agent, request_id, std::move(outcome));
  });
}

Response agent_validate(Call& call, Page page) { return answer(agent_live::agent_validate_command(call.window(), page)); }

Response agent_installation(Call& call, std::optional<Bundle> bundle) {
  return answer(agent_live::build_agent_installation_prompt(call.window(), bundle));
}

// Runs a blocking page read with the storage and the guard's permit along, and answers it.
template <class F>
asio::awaitable<Response> read_on_pool(Call& call, F read) {
  auto storage = call.app.try_state<storage::Storage>();
  if (!storage) co_return Response::error(std::string(storage::kStorageUnavailableText));
  auto work = [storage = std::move(storage), permit = std::move(call.permit), read = std::move(read)]() mutable {
    auto result = read(*storage);
    permit.reset();
    return result;
  };
  call.permit.reset();
  auto reading = on_blocking_pool(*call.runtime, std::move(work), std::string(storage::kStorageUnavailableText));
  const auto result = co_await std::move(reading);
  co_return answer(result);
}

asio::awaitable<Response> agent_document(Call& call, std::string id, std::optional<bool> deleted) {
  return read_on_pool(call, [id = std::move(id), deleted = deleted.value_or(false)](storage::Storage& storage) {
    return agent_live::read_agent_document_blocking(storage, id, deleted);
  });
}

asio::awaitable<Response> agent_query(Call& call, std::string query, std::string scope, std::uint32_t offset,
                                      std::uint32_t limit, std::vector<Overlay> live) {
  return read_on_pool(call, [query = std::move(query), scope = std::move(scope), offset, limit,
                             live = std::move(live)](storage::Storage& storage) {
    return agent_live::query_agent_pages_blocking(storage, query, scope, offset, limit, live);
  });
}

const auto kAgent = std::to_array<Registration>({
    command<"agent_document", &agent_document>(),
    command<"agent_installation", &agent_installation>(),
    command<"agent_progress", &agent_progress>(),
    command<"agent_query", &agent_query>(),
    command<"agent_ready", &agent_ready>(),
    command<"agent_resolve", &agent_resolve>(),
    command<"agent_validate", &agent_validate>(),
});

}  // namespace

std::span<const Registration> agent_registrations() { return kAgent; }

}  // namespace quillet::router
