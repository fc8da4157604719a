// Test harness of the agent host: a manual clock that reports the timers waiting on it, a
// running application with the agent state and services registered, the host's runtime (a
// worker io_context and a blocking pool), the pipe server on a real socket, and a raw-frame
// client that speaks bytes to it. Everything waits with a real-time safety limit, so a broken
// host fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tl/expected.hpp>
#include <vector>

#include "agent_host/agent_state.hpp"
#include "agent/frame.hpp"
#include "agent_host/host_services.hpp"
#include "agent_host/pipe_server.hpp"
#include "base/asio.hpp"
#include "base/clock.hpp"
#include "base/version.hpp"
#include "framework/app.hpp"
#include "support/temp_folder.hpp"

namespace quillet::agent_host::test_support {

using namespace std::chrono_literals;

// How long any harness wait lasts at most before it gives up (real time).
inline constexpr std::chrono::seconds kSafetyLimit{20};

// A manual clock that counts the deadlines subscribed to it, so a test can move time exactly
// when the host has started waiting.
class TimerClock final : public base::Clock {
 public:
  explicit TimerClock(std::int64_t start_unix_millis = 1'700'000'000'000);

  std::int64_t unix_millis() const override { return clock_.unix_millis(); }
  SteadyTime steady_now() const override { return clock_.steady_now(); }
  std::uint64_t subscribe(std::function<void()> on_advance) override;
  void unsubscribe(std::uint64_t id) override;
  bool is_manual() const override { return true; }

  void advance(Duration by) { clock_.advance(by); }
  std::uint64_t now_millis() const { return static_cast<std::uint64_t>(clock_.unix_millis()); }

  // Deadlines armed now, and ever.
  std::size_t active() const;
  std::uint64_t armed() const;
  // Waits (real time) until `done` holds; it is checked whenever a deadline comes or goes.
  bool wait_for(const std::function<bool()>& done) const;
  bool wait_for_active(std::size_t count) const;

 private:
  base::ManualClock clock_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t active_ = 0;
  std::uint64_t armed_ = 0;
};

// Waits (real time, polling briefly) until `done` holds; for states no clock reports.
bool eventually(const std::function<bool()>& done);

using TempFolder = ::test_support::TempFolder;

class HostHarness {
 public:
  struct Options {
    // False: the application is built but its UI loop never runs.
    bool run_ui = true;
    std::string version{base::app_version};
    platform::RuntimeProfile profile = platform::RuntimeProfile::automation;
  };

  HostHarness();
  explicit HostHarness(Options options);
  ~HostHarness();
  HostHarness(const HostHarness&) = delete;
  HostHarness& operator=(const HostHarness&) = delete;

  TimerClock& clock() { return clock_; }
  Agent& agent() { return *agent_; }
  AgentServices& services() { return *services_; }
  framework::AppHandle app() const { return app_->handle(); }
  HostContext host() const;
  const std::filesystem::path& data_root() const { return data_root_; }
  asio::io_context& io() { return io_; }

  // Opens the pipe and runs the server on the worker context.
  tl::expected<platform::LocalEndpoint, std::string> start_server();
  const platform::LocalEndpoint& socket_path() const { return socket_path_; }
  std::shared_ptr<ConnectionPermits> connection_permits() const { return permits_; }
  // True once the server task has ended.
  bool server_ended() const { return server_ended_->load(); }

  // A request addressed to this host, expiring `expires_in` from the clock's now.
  Request request(Operation operation, std::string id_suffix = "", std::chrono::milliseconds expires_in = 60s) const;

  // Runs the executor (or the whole answer of a connection) on a strand of the worker context.
  std::future<Outcome> execute(Request request);
  std::future<Outcome> answer(Request request);

 private:
  std::future<Outcome> spawn(Request request, bool checked);

  TimerClock clock_;
  TempFolder folder_{"quillet-agent-host"};
  std::filesystem::path data_root_;
  asio::thread_pool blocking_{2};
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::shared_ptr<Agent> agent_;
  std::shared_ptr<AgentServices> services_;
  std::optional<framework::App> app_;
  std::thread ui_;
  platform::LocalEndpoint socket_path_;
  std::shared_ptr<ConnectionPermits> permits_;
  std::shared_ptr<std::atomic<bool>> server_ended_ = std::make_shared<std::atomic<bool>>(false);
};

// A client that writes and reads raw bytes on the pipe's socket (blocking, with the safety
// limit), so tests can send what a correct client never would.
class RawClient {
 public:
  static tl::expected<RawClient, std::string> connect(const platform::LocalEndpoint& socket_path);
  // One request on a new connection and its answer.
  static tl::expected<Response, std::string> exchange(const platform::LocalEndpoint& socket_path,
                                                      const Request& request);

  RawClient(RawClient&&) noexcept = default;
  RawClient& operator=(RawClient&&) noexcept = default;

  bool send_bytes(std::string_view bytes);
  bool send_frame(std::string_view body);
  bool send_request(const Request& request);
  // The body of the next frame.
  tl::expected<std::string, agent::FrameError> read_body();
  tl::expected<Response, agent::FrameError> read_response();
  // True when the host closed the connection without sending any (further) byte.
  bool closed_without_bytes();
  int fd() const { return socket_.get(); }
  void close() { socket_.close(); }

 private:
  explicit RawClient(platform::LocalSocket socket) : socket_(std::move(socket)) {}
  platform::LocalSocket socket_;
};

// One "state category message" line of an outcome, for table checks.
std::string describe(const Outcome& outcome);

}  // namespace quillet::agent_host::test_support
