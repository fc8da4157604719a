// What answers `quillet.exe --agent-start` on Windows until the desktop program builds there:
// the real agent host (its state, receipts, connection handling and pipe server) in an
// application with a stand-in main page that answers status, reads with a 256 KiB text, and
// saves every other live request as page "p<n>". It finds
// its data root and pipe as the desktop program does, holds "agent-host.lock", and ends after
// QUILLET_STANDIN_SECONDS (default 60) so that a test run leaves nothing behind.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include "agent/pipe.hpp"
#include "agent/protocol.hpp"
#include "agent_host/agent_state.hpp"
#include "agent_host/host_services.hpp"
#include "agent_host/pipe_server.hpp"
#include "agent_host/testing/fake_page.hpp"
#include "base/asio.hpp"
#include "base/utf8.hpp"
#include "base/version.hpp"
#include "framework/app.hpp"
#include "platform/environment.hpp"
#include "platform/runtime_profile.hpp"

namespace {

namespace host = quillet::agent_host;

host::StorageBodies without_storage() {
  return host::StorageBodies(
      [] { return true; },
      [](const agent::op::ImportIcon&) -> tl::expected<host::IconImport, std::string> {
        return base::fail("not in the stand-in: importIcon");
      },
      [](const agent::op::Attach&) -> tl::expected<json::Value, std::string> {
        return base::fail("not in the stand-in: attach");
      },
      [](const std::string&) -> tl::expected<json::Object, std::string> { return base::fail("not in the stand-in: image"); },
      [](json::Array) -> tl::expected<json::Array, std::string> { return base::fail("not in the stand-in: attachments"); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "--agent-start") return 2;
  auto local = platform::local_app_data();
  if (!local) return 3;
  auto test_run_id = platform::get_environment("QUILLET_TEST_RUN_ID");
  if (test_run_id && !base::is_valid_utf8(*test_run_id)) test_run_id.reset();
  const auto profile = platform::build_runtime_profile(test_run_id);
  auto data_root = platform::resolve_profile_data_root(*local, profile, test_run_id);
  if (!data_root) return 3;
  auto lock = agent::open_lock_file(*data_root, "agent-host.lock");
  if (!lock) return 4;

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  asio::thread_pool blocking(2);
  auto agent = std::make_shared<host::Agent>(agent::new_instance_id());
  auto services = std::make_shared<host::AgentServices>(host::HostFacts{*data_root, profile}, blocking.get_executor(),
                                                        without_storage());
  framework::Builder builder(framework::Context{"Quillet", std::string(base::app_version), "app.quillet.desktop", nullptr, {}});
  builder.manage(agent).manage(services);
  auto app = builder.build();
  if (!app) return 5;

  host::test_support::FakePage page(app->handle(), agent);
  int saved = 0;
  page.answer_with([&saved](const host::test_support::SeenRequest& seen) -> std::optional<agent::Outcome> {
    const json::Value* type = seen.operation.find("type");
    if (type != nullptr && type->is_string() && type->as_string() == "status") {
      return agent::outcome_with_data("read", json::Object{{"editorReady", false}});
    }
    // A page larger than the pipe holds, for a client that never reads its answer.
    if (type != nullptr && type->is_string() && type->as_string() == "read") {
      return agent::outcome_with_data("read", json::Object{{"text", std::string(256 * 1024, 'x')}});
    }
    ++saved;
    return agent::outcome_with_data("saved", json::Object{{"pageId", "p" + std::to_string(saved)}});
  });
  page.declare_ready();

  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });
  asio::co_spawn(io, host::run_agent_pipe_server(app->handle()), asio::detached);

  const char* seconds = std::getenv("QUILLET_STANDIN_SECONDS");
  const auto lifetime = std::chrono::seconds(seconds ? std::atoi(seconds) : 60);
  std::thread timer([&app, lifetime] {
    std::this_thread::sleep_for(lifetime);
    app->handle().exit(0);
  });
  const int status = app->run().value_or(1);
  timer.join();
  work.reset();
  io.stop();
  for (auto& worker : workers) worker.join();
  blocking.join();
  return status;
}
