// A scripted agent host for tests.
#include "testing/fake_host.hpp"


#include "agent/frame.hpp"
#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "base/clock.hpp"
#include "platform/runtime_profile.hpp"

namespace cli::test_support {
namespace {

// The limit counts from the moment of the call, so each frame read or written gets ten seconds of
// its own rather than a share of one limit for the connection.
agent::Deadline ten_seconds() {
  return agent::Deadline{&base::system_clock(), base::system_clock().steady_now() + std::chrono::seconds(10)};
}

}  // namespace

tl::expected<HostPlace, std::string> host_place(const std::filesystem::path& local_app_data,
                                                const platform::IdentitySource& identity) {
  // Each step feeds the next: the data root gives the pipe name, the name gives the endpoint, and
  // the first error is returned as it is. The profile is fixed to production with no test run id.
  auto data_root = platform::resolve_profile_data_root(local_app_data, platform::RuntimeProfile::production, std::nullopt);
  if (!data_root) return tl::unexpected(data_root.error());
  auto name = agent::agent_pipe_name(*data_root, "production", identity);
  if (!name) return tl::unexpected(name.error());
  auto endpoint = agent::agent_pipe_endpoint(*name, identity);
  if (!endpoint) return tl::unexpected(endpoint.error());
  return HostPlace{*data_root, *endpoint};
}

// When the listener can't be created, no thread starts and listening() stays false, so callers
// need to ask it. Both listener_ and listening_ are set before the thread starts.
FakeHost::FakeHost(const platform::LocalEndpoint& endpoint, Script script, int connections,
                   const platform::IdentitySource& identity, std::chrono::milliseconds idle) {
  auto listener = agent::create_pipe_instance(endpoint, identity);
  if (!listener) return;
  listener_ = std::move(*listener);
  listening_ = true;
  thread_ = std::thread([this, script = std::move(script), connections, idle] {
    for (int i = 0; i < connections; ++i) {
      // A timeout and a failed wait both end the serving. The idle time starts anew for each
      // connection and does not run while a script is working.
      if (platform::wait_ready(listener_.handle(), platform::Readiness::readable, idle).value_or(false) == false) return;
      auto connection = listener_.accept();
      if (!connection) return;
      script(connection->get());
      // Counted only after the script returns, so a client may hold its answer before served()
      // includes it.
      ++served_;
    }
  });
}

// Nothing tells the thread to stop: this blocks until it has served its connections or waited out
// the idle time. The fake desktop program stays alive through this join.
FakeHost::~FakeHost() {
  if (thread_.joinable()) thread_.join();
}

std::optional<agent::Request> read_request(platform::NativeHandle socket) {
  auto body = agent::read_frame(socket, agent::request_frame_budget, ten_seconds());
  if (!body) return std::nullopt;
  auto request = agent::decode_request_body(*body);
  if (!request) return std::nullopt;
  return std::move(*request);
}

bool send_response(platform::NativeHandle socket, const agent::Response& response) {
  return agent::write_frame(socket, agent::encode_response_body(response), agent::response_frame_budget, ten_seconds())
      .has_value();
}

// One receive settles it: a count of 0 means the peer closed, while a byte, an error or ten
// seconds of silence gives false.
bool closed_without_bytes(platform::NativeHandle socket) {
  if (!platform::wait_ready(socket, platform::Readiness::readable, std::chrono::seconds(10)).value_or(false)) return false;
  char byte;
  return platform::receive_now(socket, &byte, 1) == 0u;
}

agent::Response answer(const agent::Request& request, std::string_view instance_id, std::string state,
                       json::Value data, std::optional<agent::Failure> error, std::uint32_t protocol) {
  // The request id and expiry are copied from the request, so the answer carries the same values
  // the client sent.
  return agent::Response{protocol, request.request_id, std::string(instance_id), request.expires_at,
                         agent::Outcome{std::move(state), std::move(data), std::move(error)}};
}

}  // namespace cli::test_support
