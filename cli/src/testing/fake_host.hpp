// Test support: a scripted agent host serving the socket a client derives from its data root,
// with helpers to read requests and send answers in frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "agent/records/messages.hpp"
#include "platform/local_socket.hpp"

namespace cli::test_support {

// Where a client with this local application data folder meets its host.
struct HostPlace {
  std::filesystem::path data_root;
  platform::LocalEndpoint endpoint;
};
tl::expected<HostPlace, std::string> host_place(const std::filesystem::path& local_app_data,
                                                const platform::IdentitySource& identity = platform::system_identity());

// Serves up to `connections` connections one after the other on a thread, running the script
// on each; gives up waiting for a connection after `idle`.
class FakeHost {
 public:
  using Script = std::function<void(platform::NativeHandle socket)>;
  FakeHost(const platform::LocalEndpoint& endpoint, Script script, int connections = 1,
           const platform::IdentitySource& identity = platform::system_identity(),
           std::chrono::milliseconds idle = std::chrono::seconds(20));
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  bool listening() const { return listening_; }
  int served() const { return served_; }

 private:
  platform::LocalSocketListener listener_;
  bool listening_ = false;
  std::atomic<int> served_{0};
  std::thread thread_;
};

// Frame helpers with a real-time limit of ten seconds.
std::optional<agent::Request> read_request(platform::NativeHandle socket);
bool send_response(platform::NativeHandle socket, const agent::Response& response);
// Reads until the peer closes; true when no byte came first.
bool closed_without_bytes(platform::NativeHandle socket);

agent::Response answer(const agent::Request& request, std::string_view instance_id, std::string state,
                       json::Value data, std::optional<agent::Failure> error = std::nullopt,
                       std::uint32_t protocol = 1);

}  // namespace cli::test_support
