// One agent hello round trip (connect, hello frame, answer frame, close) from a small blocking
// client to the real pipe server, beside a bare Unix-socket server that answers the same
// request bytes with the same answer bytes, in the same run. Prints medians and the ratio.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "agent/frame.hpp"
#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "agent_host/pipe_server.hpp"
#include "agent/protocol.hpp"
#include "base/version.hpp"
#include "platform/process.hpp"
#include "pipe_exchange.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3000;

// The request id is a constant, so it adds no variation between runs.
std::string hello_body() {
  agent::Request request;
  request.request_id = "5b0c1d1e-0000-4000-8000-000000000000";
  request.operation = agent::op::Hello{};
  return agent::encode_request_body(request);
}

// Median microseconds per round trip, after a warm-up.
std::optional<double> measure(const platform::LocalEndpoint& socket_path, const std::string& request) {
  // These 100 trips are not timed. One failure here or below gives up the whole measurement, so a
  // median always rests on kRounds samples.
  for (int i = 0; i < 100; ++i) {
    if (!bench::round_trip(socket_path, request)) return std::nullopt;
  }
  std::vector<double> samples;
  samples.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    if (!bench::round_trip(socket_path, request)) return std::nullopt;
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return bench::median(std::move(samples));
}

// The baseline: accept, read one frame, write the given answer frame, close; nothing else.
class BareServer {
 public:
  // The socket listens before the constructor returns, so a client may connect at once and wait in
  // the backlog until the thread accepts it. A failed listen ends the whole process.
  BareServer(const platform::LocalEndpoint& socket_path, std::string answer) : answer_(std::move(answer)) {
    auto listener = platform::LocalSocketListener::listen(socket_path, agent::pipe_listen_backlog);
    if (!listener) {
      std::fprintf(stderr, "bare server: %s\n", listener.error().c_str());
      std::exit(1);
    }
    listener_.emplace(std::move(*listener));
    // Started last: serve() reads answer_ and dereferences listener_ without a lock, which works
    // because both are set before the thread exists and not changed while it runs.
    thread_ = std::thread([this] { serve(); });
  }
  ~BareServer() {
    // Set before the wake-up connection. The other way round, the thread could accept that
    // connection, still see false, and block in accept again, and the join would never return.
    stop_ = true;
    (void)agent::connect_pipe(listener_->endpoint());  // wakes the blocking accept
    thread_.join();
  }

 private:
  // Handles one connection at a time. The client object goes out of scope at the end of each pass,
  // before the next accept.
  void serve() {
    while (!stop_) {
      auto client = listener_->accept();
      // A failed accept is tried again; the destructor's wake-up connection lands here too, and
      // the loop condition then ends the thread.
      if (!client || stop_) continue;
      auto request = agent::read_frame(client->get(), agent::request_frame_budget, bench::soon());
      if (request) (void)agent::write_frame(client->get(), answer_, agent::response_frame_budget, bench::soon());
    }
  }

  std::string answer_;
  std::optional<platform::LocalSocketListener> listener_;
  // Atomic because the destructor writes it on one thread while serve() reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Only hello is measured: the host has no notes storage behind it.
quillet::agent_host::StorageBodies without_storage() {
  namespace host = quillet::agent_host;
  // Returns a bare tl::unexpected, which converts to whichever expected type each handler below
  // declares, so one lambda serves all four.
  const auto none = [] { return tl::unexpected(std::string("no notes storage")); };
  return host::StorageBodies(
      [] { return false; },
      [none](const agent::op::ImportIcon&) -> tl::expected<host::IconImport, std::string> { return none(); },
      [none](const agent::op::Attach&) -> tl::expected<json::Value, std::string> { return none(); },
      [none](const std::string&) -> tl::expected<json::Object, std::string> { return none(); },
      [none](json::Array) -> tl::expected<json::Array, std::string> { return none(); });
}

}  // namespace

int main() {
  // Writing to a socket whose peer has closed raises SIGPIPE, whose default action ends the
  // process.
  platform::ignore_broken_pipe_signal();
  const ::test_support::TempFolder folder("quillet-agent-bench");
  const fs::path& root = folder.path();

  // The host: its runtime on two workers, the agent state, the pipe server.
  asio::io_context io;
  // Keeps io.run() in the workers from returning at a moment when nothing is pending.
  auto work = asio::make_work_guard(io);
  asio::thread_pool blocking(1);
  auto agent = std::make_shared<quillet::agent_host::Agent>(agent::new_instance_id());
  auto services = std::make_shared<quillet::agent_host::AgentServices>(
      quillet::agent_host::HostFacts{root / "Quillet" / "automation", platform::RuntimeProfile::automation},
      blocking.get_executor(), without_storage());
  framework::Builder builder(framework::Context{"Quillet", std::string(base::app_version), "app.quillet.desktop", nullptr, {}});
  builder.manage(agent).manage(services);
  auto app = builder.build();
  if (!app) return 1;
  const quillet::agent_host::HostContext host{app->handle(), agent, services};
  auto pipe = quillet::agent_host::open_agent_pipe(host);
  if (!pipe) {
    std::fprintf(stderr, "agent pipe: %s\n", pipe.error().c_str());
    return 1;
  }
  // Read before the pipe is moved into the serving coroutine on the next line.
  const platform::LocalEndpoint host_socket = pipe->listener.endpoint();
  asio::co_spawn(io, quillet::agent_host::serve_agent_pipe(std::move(*pipe), host), asio::detached);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });

  const std::string request = hello_body();
  // This first answer has two uses: it shows that the host replies at all, and the bare server
  // later sends back these same bytes.
  const auto answer = bench::round_trip(host_socket, request);
  if (!answer) return 1;
  const auto hosted = measure(host_socket, request);

  // Placed beside the host's socket; the process id in the name keeps runs at the same time apart.
  const platform::LocalEndpoint bare_socket(host_socket.location().parent_path() /
                                            ("agent-bench-" + std::to_string(::getpid())));
  std::optional<double> bare;
  {
    // The inner scope joins the bare server's thread before the host is shut down. The two servers
    // are measured one after the other, so they never carry load together.
    BareServer server(bare_socket, *answer);
    bare = measure(bare_socket, request);
  }

  work.reset();
  // Needed besides the guard's reset: the coroutine serving the pipe can keep work pending, and
  // run() would then not return for the join.
  io.stop();
  for (auto& worker : workers) worker.join();
  // A measurement is empty when one of its trips failed, and the ratio needs both.
  if (!hosted || !bare) {
    std::fprintf(stderr, "a round trip failed\n");
    return 1;
  }
  std::printf("hello round trip, %zu request bytes, %zu answer bytes, median of %d:\n", request.size(), answer->size(),
              kRounds);
  std::printf("  agent pipe server   %8.1f us\n", *hosted);
  std::printf("  bare Unix socket    %8.1f us\n", *bare);
  // Above 1 the agent's server is the slower one: 60 us against 30 us prints 2.00.
  std::printf("  ratio               %8.2f\n", *hosted / *bare);
  return 0;
}
