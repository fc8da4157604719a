// The real `quillet --agent-start` serving the agent pipe without a browser (QUILLET_WEBVIEW=none),
// on a data root of its own, spoken to with raw frames, for what only the program itself shows:
// a second start, a stale socket after a kill, and (in real time, the only slow test) a live
// operation that no page ever answers. The host's answers, checks and limits are tested on the
// host itself (connection_test.cpp, pipe_server_test.cpp).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "agent/protocol.hpp"
#include "agent_host/testing/host_harness.hpp"
#include "support/program_run.hpp"

namespace quillet::agent_host {
namespace {

namespace fs = std::filesystem;
namespace op = agent::op;
using namespace std::chrono_literals;
using test_support::describe;
using test_support::RawClient;
using ::test_support::TempFolder;
using Steady = std::chrono::steady_clock;

std::uint64_t unix_now() { return static_cast<std::uint64_t>(base::system_clock().unix_millis()); }

// One run of the desktop program as the agent client starts it, its output in files beside the
// data. Ended and reaped with the test, so none is left behind.
class AgentProgram : public quillet::test_support::ProgramRun {
 public:
  explicit AgentProgram(const fs::path& local)
      : ProgramRun(QUILLET_BINARY, {"--agent-start"},
                   {"PATH=/usr/bin:/bin", "LOCALAPPDATA=" + local.string(), "HOME=" + local.parent_path().string(),
                    "XDG_CONFIG_HOME=" + (local.parent_path() / "config").string(), "QUILLET_WEBVIEW=none"},
                   local.parent_path()) {
    EXPECT_TRUE(started()) << QUILLET_BINARY;
  }

  // SIGTERM: its exit status, or none within the safety limit.
  std::optional<int> terminate() {
    signal(SIGTERM);
    return wait(test_support::kSafetyLimit);
  }

  // Waits until the program's socket takes a connection (the probe is closed at once).
  bool serving(const platform::LocalEndpoint& socket_path) {
    const auto until = Steady::now() + test_support::kSafetyLimit;
    while (Steady::now() < until) {
      if (RawClient::connect(socket_path)) return true;
      if (wait(0ms)) return false;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

class AgentBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    auto name = agent::agent_pipe_name(data_root(), "production");
    ASSERT_TRUE(name) << name.error();
    auto path = agent::agent_pipe_endpoint(*name);
    ASSERT_TRUE(path) << path.error();
    socket_path_ = *path;
    start();
  }

  // A clean exit, also with connections open and an operation waiting for the page.
  void TearDown() override {
    if (program_) {
      EXPECT_EQ(program_->terminate(), 0) << program_->err();
    }
  }

  void start() {
    program_.emplace(local());
    ASSERT_TRUE(program_->serving(socket_path_)) << program_->err();
    auto answer = exchange(hello());
    ASSERT_EQ(answer.outcome.state, "read");
    instance_ = answer.instance_id;
  }

  fs::path local() const { return folder_.path() / "local"; }
  fs::path data_root() const { return local() / "Quillet" / "production"; }

  RawClient connect() {
    auto client = RawClient::connect(socket_path_);
    EXPECT_TRUE(client) << (client ? "" : client.error());
    if (!client) std::abort();
    return std::move(*client);
  }

  // One request on a new connection and its answer.
  Response exchange(const Request& request) {
    auto answer = RawClient::exchange(socket_path_, request);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer ? *answer : Response{};
  }

  static Request hello() {
    Request request;
    request.request_id = "5b0c1d1e-0000-4000-8000-000000000000";
    request.operation = op::Hello{};
    return request;
  }

  // A request addressed to the running instance, expiring a minute from now.
  Request request(Operation operation) const {
    Request request;
    request.request_id = instance_ + ":" + agent::new_instance_id();
    request.instance_id = instance_;
    request.expires_at = unix_now() + 60'000;
    request.operation = std::move(operation);
    return request;
  }

  Request result_of(const Request& original) const {
    Request query = request(op::Result{});
    query.request_id = original.request_id;
    return query;
  }

  // Sends a receipt-taking request that runs (waiting for a page that never comes) while the
  // test goes on; returns once its pending receipt is held.
  RawClient start_held(const Request& held) {
    RawClient holder = connect();
    EXPECT_TRUE(holder.send_request(held));
    EXPECT_TRUE(test_support::eventually([&] {
      return describe(exchange(result_of(held)).outcome) ==
             "unknown pending Accepted; query this request for its result";
    }));
    return holder;
  }

  TempFolder folder_;
  platform::LocalEndpoint socket_path_;
  std::optional<AgentProgram> program_;
  std::string instance_;
};

TEST_F(AgentBinary, SecondAgentStartEndsAtOnceWithStatusZero) {
  // Had it gone on to its setup, it would keep running without a pipe of its own.
  AgentProgram second(local());
  EXPECT_EQ(second.wait(test_support::kSafetyLimit), 0) << second.err();
  EXPECT_EQ(second.out(), "");
  EXPECT_EQ(second.err(), "");
  EXPECT_EQ(exchange(hello()).instance_id, instance_) << "the first copy still serves";
}

TEST_F(AgentBinary, StaleSocketOfAKilledServerIsReplacedByTheNext) {
  const std::string first = instance_;
  program_->kill();
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket_path_.location()))) << "a killed server leaves its socket file";
  EXPECT_FALSE(RawClient::connect(socket_path_)) << "nobody listens on it";

  start();
  EXPECT_NE(instance_, first);
  const Response answer = exchange(request(op::Result{}));
  EXPECT_EQ(describe(answer.outcome),
            "unknown unknownRequest No retained receipt; inspect before issuing a new request");
}

// Real time: the host waits 15 s for a page handler that never declares itself. The only slow
// test of this file. It also shows a repeated request answered from its receipt: while the
// first runs, the repeat is answered at once (run again, it would wait behind the first for the
// operation lock), and afterwards with the first one's stored answer.
TEST_F(AgentBinary, RealTimeLiveOperationWithoutAPageIsNotReadyAfterFifteenSeconds) {
  const Request create = request(op::Create{"T", "hello"});
  const auto begin = Steady::now();
  RawClient holder = start_held(create);
  EXPECT_EQ(describe(exchange(create).outcome), "unknown pending Accepted; query this request for its result");

  auto answer = holder.read_response();
  const auto waited = Steady::now() - begin;
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(describe(answer->outcome), "notApplied notReady Live request handler not ready");
  EXPECT_GE(waited, agent::handler_ready_timeout) << "not before the handler's time was up";

  EXPECT_EQ(exchange(create), *answer);
  EXPECT_EQ(exchange(result_of(create)).outcome, answer->outcome);
}

}  // namespace
}  // namespace quillet::agent_host
