// A scripted agent host for tests.
#include "testing/fake_host.hpp"

#include <poll.h>
#include <unistd.h>

#include "agent/frame.hpp"
#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "base/clock.hpp"
#include "platform/runtime_profile.hpp"

namespace cli::testing {
namespace {

agent::Deadline ten_seconds() {
  return agent::Deadline{&base::system_clock(), base::system_clock().steady_now() + std::chrono::seconds(10)};
}

}  // namespace

tl::expected<HostPlace, std::string> host_place(const std::filesystem::path& local_app_data,
                                                const platform::IdentitySource& identity) {
  auto data_root = platform::resolve_profile_data_root(local_app_data, platform::RuntimeProfile::production, std::nullopt);
  if (!data_root) return tl::unexpected(data_root.error());
  auto name = agent::agent_pipe_name(*data_root, "production", identity);
  if (!name) return tl::unexpected(name.error());
  auto socket = agent::agent_socket_path(*name, identity);
  if (!socket) return tl::unexpected(socket.error());
  return HostPlace{*data_root, *socket};
}

FakeHost::FakeHost(const std::filesystem::path& socket_path, Script script, int connections,
                   const platform::IdentitySource& identity, std::chrono::milliseconds idle) {
  auto listener = agent::create_pipe_instance(socket_path, identity);
  if (!listener) return;
  listener_ = std::move(*listener);
  listening_ = true;
  thread_ = std::thread([this, script = std::move(script), connections, idle] {
    for (int i = 0; i < connections; ++i) {
      pollfd entry{listener_.fd(), POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(idle.count())) <= 0) return;
      auto connection = listener_.accept();
      if (!connection) return;
      script(connection->fd());
      ++served_;
    }
  });
}

FakeHost::~FakeHost() {
  if (thread_.joinable()) thread_.join();
}

std::optional<agent::Request> read_request(int fd) {
  auto body = agent::read_frame(fd, agent::request_frame_budget, ten_seconds());
  if (!body) return std::nullopt;
  auto request = agent::decode_request_body(*body);
  if (!request) return std::nullopt;
  return std::move(*request);
}

bool send_response(int fd, const agent::Response& response) {
  return agent::write_frame(fd, agent::encode_response_body(response), agent::response_frame_budget, ten_seconds())
      .has_value();
}

bool closed_without_bytes(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, 10'000) <= 0) return false;
  char byte;
  return ::read(fd, &byte, 1) == 0;
}

agent::Response answer(const agent::Request& request, std::string_view instance_id, std::string state,
                       json::Value data, std::optional<agent::Failure> error, std::uint32_t protocol) {
  return agent::Response{protocol, request.request_id, std::string(instance_id), request.expires_at,
                         agent::Outcome{std::move(state), std::move(data), std::move(error)}};
}

}  // namespace cli::testing
