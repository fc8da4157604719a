// The agent host's services, whose updater, intake gate and page wake-up default to those of a
// program without them, and the host context read from the managed state.
#include "agent_host/host_services.hpp"

#include <utility>

#include "base/try.hpp"

namespace quillet::agent_host {
namespace {

// Without an updater nothing is ever installed: the guard is a read permit nobody writes.
asio::awaitable<tl::expected<UpdateGuard, std::string>> no_update_guard() {
  static base::FairRwGate gate;
  UpdateGuard permit = co_await gate.read();
  co_return permit;
}

base::Semaphore& own_intake_gate() {
  static base::Semaphore gate(1);
  return gate;
}

}  // namespace

AgentServices::AgentServices(HostFacts host, asio::any_io_executor blocking, StorageBodies storage)
    : host(std::move(host)),
      blocking(std::move(blocking)),
      storage(std::move(storage)),
      update_installing([] { return false; }),
      guard_update(no_update_guard),
      intake_gate(&own_intake_gate()),
      wake_main_page([]() -> tl::expected<void, std::string> { return {}; }) {}

tl::expected<HostContext, std::string> host_context(const framework::AppHandle& app) {
  auto agent = app.try_state<Agent>();
  auto services = app.try_state<AgentServices>();
  if (!agent || !services) return base::fail(kAgentUnavailableText);
  return HostContext{app, std::move(agent), std::move(services)};
}

}  // namespace quillet::agent_host
