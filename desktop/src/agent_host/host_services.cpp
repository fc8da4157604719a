// Defaults of the agent host's services until the modules behind them are built.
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

AgentServices::AgentServices(HostFacts host, asio::any_io_executor blocking)
    : host(std::move(host)),
      blocking(std::move(blocking)),
      storage_ready([] { return false; }),
      update_installing([] { return false; }),
      guard_update(no_update_guard),
      intake_gate(&own_intake_gate()),
      import_icon([](const agent::op::ImportIcon&) -> tl::expected<IconImport, std::string> {
        return base::fail(kImportIconUnbuiltText);
      }),
      intake_files([](const agent::op::Attach&) -> tl::expected<json::Value, std::string> {
        return base::fail(kAttachUnbuiltText);
      }),
      export_image([](const std::string&) -> tl::expected<json::Object, std::string> {
        return base::fail(kImageUnbuiltText);
      }),
      resolve_attachments([](json::Array) -> tl::expected<json::Array, std::string> {
        return base::fail(kAttachmentsUnbuiltText);
      }),
      wake_main_page([]() -> tl::expected<void, std::string> { return {}; }) {}

tl::expected<HostContext, std::string> host_context(const framework::AppHandle& app) {
  auto agent = app.try_state<Agent>();
  auto services = app.try_state<AgentServices>();
  if (!agent || !services) return base::fail(kAgentUnavailableText);
  return HostContext{app, std::move(agent), std::move(services)};
}

}  // namespace quillet::agent_host
