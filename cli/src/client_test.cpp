// Whole client runs in process against a scripted host on the derived socket, on a manual
// clock: the hello, the request envelope, lost answers, retries, foreign peers, and the
// connect-or-launch loop with its lock files.

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "agent/pipe.hpp"
#include "base/version.hpp"
#include "connect.hpp"
#include "output.hpp"
#include "run.hpp"
#include "support/temp_folder.hpp"
#include "testing/fake_host.hpp"
#include "base/try.hpp"

namespace cli {
namespace {

using test_support::FakeHost;

// Matches the lower-case text of a version 4 UUID: the third group must begin with 4 and the
// fourth with 8, 9, a or b. It is used with regex_match, so anything before or after the UUID
// makes the check fail.
const std::regex uuid_text("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Our own user, but as if in another log-on session.
class OtherSessionIdentity final : public platform::IdentitySource {
 public:
  platform::UserId user() const override { return platform::system_identity().user(); }
  // The fixed session "7" differs from what the system reports for a running process, and the
  // other two calls still go to the system. A peer check that compares sessions therefore fails on
  // the session alone, not on the user.
  tl::expected<std::string, std::string> own_logon_session() const override { return std::string("7"); }
  tl::expected<std::string, std::string> logon_session(platform::ProcessId process) const override {
    return platform::system_identity().logon_session(process);
  }
};

// Runs the client with its outside world replaced: the environment, the clock, sleeping and
// launching all go through `services_`. The socket and lock files are real, placed by a fresh
// temporary folder per test.
class ClientRun : public ::testing::Test {
 protected:
  static inline const OtherSessionIdentity other_session_;

  void SetUp() override {
    place_ = test_support::host_place(local_).value();
    // LOCALAPPDATA is the one variable that exists, so a test cannot pick up settings from the
    // machine it runs on.
    services_.environment = [this](const std::string& name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA") return local_.string();
      return std::nullopt;
    };
    services_.clock = &clock_;
    // A pause moves the manual clock forward and returns at once. A loop that waits thirty seconds
    // thus ends in moments, and the time it waited can be read off the clock.
    services_.sleep = [this](std::chrono::milliseconds pause) { clock_.advance(pause); };
    // Reports success but starts no host. Unless a test replaces it, a launch is therefore
    // followed by waiting until the deadline.
    services_.launch_desktop = [this]() -> tl::expected<void, std::string> {
      ++launches_;
      return {};
    };
  }
  void TearDown() override {
    // Our own files in the shared socket folder (the folder itself stays).
    std::error_code ignored;
    // The place depends on the identity as well as on the folder, so the one made for the other
    // session must be cleaned up too, though just one test uses it.
    for (const auto& place : {place_, test_support::host_place(local_, other_session_).value()}) {
      // The error_code overload keeps a missing file from throwing; most tests leave at least one
      // of these four paths uncreated.
      std::filesystem::remove(place.endpoint.location(), ignored);
      std::filesystem::remove(place.endpoint.location().string() + ".lock", ignored);
    }
  }

  // Puts the program name first, as in a real argument list, so tests pass just the words a user
  // would type.
  RunResult run(std::vector<std::string> words) {
    words.insert(words.begin(), "quillet-cli");
    return run_agent_client(words, services_);
  }

  // A host that answers the hello as instance "inst" and the request by `on_request`.
  FakeHost::Script hello_then(std::function<void(platform::NativeHandle, const agent::Request&)> on_request) {
    // The script owns the callback, because it runs later than this call. It reads two requests
    // from one connection: the hello, then the real one. If either cannot be read it returns
    // quietly, and the test fails on its own expectations.
    return [on_request = std::move(on_request)](platform::NativeHandle fd) {
      auto hello = test_support::read_request(fd);
      if (!hello) return;
      test_support::send_response(fd, test_support::answer(*hello, "inst", "read", json::Object{{"appVersion", base::app_version}}));
      auto request = test_support::read_request(fd);
      if (request) on_request(fd, *request);
    };
  }

  ::test_support::TempFolder folder_{"cli-run"};
  // Initialised from `folder_`, so it must stay declared after it: members are constructed in
  // declaration order.
  std::filesystem::path local_ = folder_.path();
  test_support::HostPlace place_;
  base::ManualClock clock_;
  ClientServices services_;
  int launches_ = 0;
};

// The plain successful path: the hello yields an instance id, and the request that follows is
// built from it. With --format text just the document's text is printed, without the title or any
// JSON around it.
TEST_F(ClientRun, RequestEnvelopeAndTextOutput) {
  agent::Request seen;
  FakeHost host(place_.endpoint, hello_then([&seen](platform::NativeHandle fd, const agent::Request& request) {
                  seen = request;
                  test_support::send_response(fd, test_support::answer(request, "inst", "read",
                                                             json::Object{{"text", "hello\n"}, {"title", "T"}}));
                }));
  ASSERT_TRUE(host.listening());
  const RunResult result = run({"read", "p", "--format", "text"});
  EXPECT_EQ(result.output, "hello\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(launches_, 0);

  EXPECT_EQ(seen.protocol, 1u);
  EXPECT_EQ(seen.request_id.rfind("inst:", 0), 0u);
  // Skips the five characters of "inst:", so what is left must be the UUID and nothing more.
  EXPECT_TRUE(std::regex_match(seen.request_id.substr(5), uuid_text)) << seen.request_id;
  EXPECT_EQ(seen.instance_id, "inst");
  // The request expires 600000 ms, ten minutes, after the client's clock. The sum is exact because
  // the first connection succeeds and nothing advances the manual clock.
  EXPECT_EQ(seen.expires_at, static_cast<std::uint64_t>(clock_.unix_millis()) + 600000);
  // The output format is absent from the operation, since the client applies it to the answer
  // itself. "all" is the default scope.
  EXPECT_EQ(seen.operation, agent::Operation(agent::op::Read{"p", "all"}));
}

TEST_F(ClientRun, JsonFlagAndErrorsPrintTheLine) {
  FakeHost host(
      place_.endpoint,
      [this](platform::NativeHandle fd) {
        // Builds the usual two-step script and calls it at once on this connection. The outer
        // lambda is there so that both runs get the same answer, one connection per run, which the
        // count of 2 allows for.
        hello_then([](platform::NativeHandle fd2, const agent::Request& request) {
          test_support::send_response(fd2, test_support::answer(request, "inst", "appliedPendingSave", nullptr,
                                                      agent::Failure{"saveFailed", "磁盘已满"}));
        })(fd);
      },
      2);
  // Text was asked for, but an answer with an error has no text to show, so the whole JSON line is
  // printed instead. The state appliedPendingSave gives exit status 3.
  const RunResult pending = run({"read", "p", "--format", "text"});
  EXPECT_EQ(pending.status, 3);
  EXPECT_NE(pending.output.find(R"("state":"appliedPendingSave","data":null,"error":{"category":"saveFailed","message":"磁盘已满"}})"
                                "\n"),
            std::string::npos)
      << pending.output;
  const RunResult json = run({"--json", "read", "p", "--format", "text"});
  EXPECT_EQ(json.output.back(), '\n');
  // Just the start is compared, because the request id ends in a random UUID.
  EXPECT_EQ(json.output.rfind(R"({"protocol":1,"requestId":"inst:)", 0), 0u) << json.output;
}

TEST_F(ClientRun, HelloWithAnotherProtocolIsRefusedBeforeTheRequest) {
  bool closed = false;
  auto host = std::make_unique<FakeHost>(place_.endpoint, [&closed](platform::NativeHandle fd) {
    auto hello = test_support::read_request(fd);
    ASSERT_TRUE(hello);
    // The last argument makes the answer claim protocol 2, while the client speaks 1.
    test_support::send_response(fd, test_support::answer(*hello, "inst", "read", nullptr, std::nullopt, 2));
    closed = test_support::closed_without_bytes(fd);
  });
  const RunResult result = run({"status"});
  EXPECT_EQ(result.status, 2);
  // The instance id is empty and the expiry 0 because the real request was never built. For the
  // same reason the state is notApplied, with exit status 2: nothing can have changed on the host.
  EXPECT_NE(result.output.find(R"("instanceId":"","expiresAt":0,"state":"notApplied","data":null,)"
                               R"("error":{"category":"protocolMismatch","message":"Unsupported protocol"}})"),
            std::string::npos)
      << result.output;
  // The host goes before `closed` is read, since its handler writes that variable while serving
  // the connection. The unique_ptr exists for this order.
  host.reset();
  EXPECT_TRUE(closed);
}

TEST_F(ClientRun, UnansweredHelloTimesOutAtTheDeadline) {
  // Signals that the hello has arrived. Were the clock moved before then, the client might take
  // its deadline from the later time, and the advances below would fall short of it.
  std::promise<void> hello_read;
  FakeHost host(place_.endpoint, [&hello_read](platform::NativeHandle fd) {
    if (test_support::read_request(fd)) hello_read.set_value();
    // Holds the connection open without answering, so the client has to end by its deadline and
    // not because the host hung up.
    test_support::closed_without_bytes(fd);
  });
  auto running = std::async(std::launch::async, [this] { return run({"status"}); });
  hello_read.get_future().wait();
  clock_.advance(std::chrono::milliseconds(29'999));
  // At 29,999 ms the run must still be going. This wait is in real time and gives a client that
  // stops too early 100 ms to show it; one more millisecond on the manual clock then reaches the
  // 30 second limit.
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  clock_.advance(std::chrono::milliseconds(1));
  const RunResult result = running.get();
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.output.find(R"("error":{"category":"timeout","message":"Handshake timed out"}})"), std::string::npos)
      << result.output;
}

TEST_F(ClientRun, LostRequestAnswerIsReportedUnderTheSentIdentity) {
  agent::Request seen;
  // The handler keeps the request and returns without an answer, so the connection ends after the
  // host has taken the request.
  FakeHost host(place_.endpoint, hello_then([&seen](platform::NativeHandle, const agent::Request& request) { seen = request; }));
  const RunResult result = run({"append", "p", "--text", "x"});
  // Once the request has been sent the client cannot know whether it was carried out, so the state
  // is unknown and the exit status 4, unlike the 2 of a refused hello. The output carries the id
  // and expiry that were sent, which are what a retry needs.
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.output, R"({"protocol":1,"requestId":")" + seen.request_id + R"(","instanceId":"inst","expiresAt":)" +
                               std::to_string(seen.expires_at) +
                               R"(,"state":"unknown","data":null,"error":{"category":"timeout","message":)"
                               R"("Receipt unavailable; query the original request before retrying"}})"
                               "\n");
}

TEST_F(ClientRun, RetrySendsTheGivenIdentityAndPrintsAnswersAsRead) {
  agent::Request seen;
  FakeHost host(place_.endpoint, hello_then([&seen](platform::NativeHandle fd, const agent::Request& request) {
                  seen = request;
                  agent::Request other = request;
                  // The answer deliberately names another request, to show that the client prints
                  // what it read and does not put its own id in place of it.
                  other.request_id = "someone-else";
                  test_support::send_response(fd, test_support::answer(other, "inst", "notApplied", nullptr,
                                                             agent::Failure{"requestExpired", "old"}));
                }));
  const RunResult result = run({"--request-id", "inst:r", "result", "--instance", "old", "--expires-at", "77"});
  // A retry sends the given identity unchanged. The instance stays "old" even though the hello was
  // answered by "inst", and no new UUID or expiry is made.
  EXPECT_EQ(seen.request_id, "inst:r");
  EXPECT_EQ(seen.instance_id, "old");
  EXPECT_EQ(seen.expires_at, 77u);
  EXPECT_EQ(seen.operation, agent::Operation(agent::op::Result{}));
  // The status follows the state in the answer, here notApplied, even though this was a retry.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output.rfind(R"({"protocol":1,"requestId":"someone-else","instanceId":"inst","expiresAt":77,)", 0), 0u)
      << result.output;
}

TEST_F(ClientRun, RetryFailuresTakeTheRetriedIdentity) {
  FakeHost host(place_.endpoint, [](platform::NativeHandle fd) {
    auto hello = test_support::read_request(fd);
    if (hello) test_support::send_response(fd, test_support::answer(*hello, "inst", "read", nullptr, std::nullopt, 2));
  });
  const RunResult result = run({"--request-id", "R", "--instance", "I", "--expires-at", "9", "status"});
  // A fresh request refused at the same point reports notApplied and 2. A retry reports unknown
  // and 4, because the original attempt may already have been applied.
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.output, R"({"protocol":1,"requestId":"R","instanceId":"I","expiresAt":9,"state":"unknown",)"
                           R"("data":null,"error":{"category":"protocolMismatch","message":"Unsupported protocol"}})"
                           "\n");
  // Failures before any connection too.
  const RunResult input = run({"--request-id", "R", "--instance", "I", "--expires-at", "9", "create", "--file", "/none"});
  EXPECT_EQ(input.status, 4);
  EXPECT_NE(input.output.find(R"("requestId":"R","instanceId":"I","expiresAt":9,"state":"unknown",)"), std::string::npos);
}

TEST_F(ClientRun, ServerOfAnotherSessionIsRefusedBeforeAnyByte) {
  const OtherSessionIdentity& other = other_session_;
  // The endpoint is derived for the other session, so host and client meet on a socket of its own
  // and the test reaches the peer check instead of finding no host.
  const auto foreign_place = test_support::host_place(local_, other).value();
  bool nothing_written = false;
  auto host = std::make_unique<FakeHost>(
      foreign_place.endpoint, [&nothing_written](platform::NativeHandle fd) { nothing_written = test_support::closed_without_bytes(fd); }, 1,
      other);
  services_.identity = &other;
  const RunResult result = run({"status"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.output.find(R"("error":{"category":"unavailable","message":"Pipe peer belongs to another user or logon"}})"),
            std::string::npos)
      << result.output;
  host.reset();
  EXPECT_TRUE(nothing_written);
  // A foreign peer ends the run; it is not treated as a missing host that a launch could supply.
  EXPECT_EQ(launches_, 0);
}

TEST_F(ClientRun, MissingLocalAppDataTouchesNothing) {
  // Replaces the fixture's environment with one that has no variables at all. Without the folder
  // there is no place to look for a host, so the run ends before connecting or launching.
  services_.environment = [](const std::string&) { return std::nullopt; };
  const RunResult result = run({"status"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.output.find(R"("error":{"category":"unavailable","message":"LOCALAPPDATA is required"}})"),
            std::string::npos);
  EXPECT_EQ(launches_, 0);
}

TEST_F(ClientRun, UsageErrorsAndHelpAreLeftToTheParser) {
  const RunResult help = run({"--help"});
  // ASSERT, because the run never reached the client proper and the checks below mean nothing
  // otherwise. Help and usage errors are handed back in `parser_exit` for the caller to print, and
  // `output` stays empty.
  ASSERT_TRUE(help.parser_exit);
  EXPECT_EQ(help.status, 0);
  const RunResult usage = run({"list", "--limit", "0"});
  ASSERT_TRUE(usage.parser_exit);
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.output, "");
}

// The loop on its own: launches, waits and the lock files.
class ConnectLoop : public ClientRun {
 protected:
  // Takes a new deadline of 30 seconds from the manual clock on each call, but passes the same
  // `state_`, so a launch or a held lock carries over unless the test resets it.
  tl::expected<platform::LocalSocket, agent::Response> connect(bool has_request_id = false) {
    const auto deadline = clock_.steady_now() + std::chrono::seconds(30);
    return connect_or_launch(place_.endpoint, place_.data_root, deadline, has_request_id, services_, state_);
  }
  // Folds both outcomes into one text for comparison. A failure must carry an error, since it is
  // dereferenced unchecked.
  static std::string message(const tl::expected<platform::LocalSocket, agent::Response>& result) {
    if (result) return "connected";
    return result.error().outcome.error->category + ": " + result.error().outcome.error->message;
  }
  ConnectState state_;
};

TEST_F(ConnectLoop, LaunchesOnceThenWaitsForThePipe) {
  const auto start = clock_.steady_now();
  EXPECT_EQ(message(connect()), "unavailable: Application connection timed out");
  EXPECT_EQ(launches_, 1);
  EXPECT_TRUE(state_.launched);
  // Time passes here through the loop's own pauses alone, so the elapsed time is their sum: at
  // least 30,000 ms, and less than 40 ms beyond it for the last pause.
  EXPECT_GE(clock_.steady_now() - start, std::chrono::seconds(30));
  EXPECT_LT(clock_.steady_now() - start, std::chrono::milliseconds(30'040));
  // The launch lock is still held after the timeout, which keeps a second client from launching
  // while the first program may yet be starting.
  EXPECT_TRUE(state_.launch_lock.has_value());
}

TEST_F(ConnectLoop, LaunchFailureEndsAtOnce) {
  services_.launch_desktop = [this]() -> tl::expected<void, std::string> {
    ++launches_;
    return base::fail("No such file or directory (os error 2)");
  };
  const auto start = clock_.steady_now();
  EXPECT_EQ(message(connect()), "unavailable: No such file or directory (os error 2)");
  EXPECT_EQ(launches_, 1);
  // The clock has not moved at all, so the loop did not pause even once after the failed launch.
  EXPECT_EQ(clock_.steady_now(), start);
}

TEST_F(ConnectLoop, ARunningProgramOrAnotherLauncherIsWaitedFor) {
  for (const char* held : {host_lock_name, launch_lock_name}) {
    // Starts each round afresh; otherwise what the first round left in the state could decide the
    // second. The lock itself is released at the end of the loop body.
    state_ = ConnectState{};
    auto lock = agent::open_lock_file(place_.data_root, held);
    ASSERT_TRUE(lock);
    EXPECT_EQ(message(connect()), "unavailable: Application is starting or closing; retry later") << held;
    EXPECT_EQ(launches_, 0);
  }
}

TEST_F(ConnectLoop, KeepsProbingTheHostLockWhileHoldingTheLaunchLock) {
  auto host_lock = agent::open_lock_file(place_.data_root, host_lock_name);
  ASSERT_TRUE(host_lock);
  int pauses = 0;
  services_.sleep = [&](std::chrono::milliseconds pause) {
    clock_.advance(pause);
    // The fifth pause frees the host lock. Up to then the loop must neither launch nor give up;
    // afterwards it launches exactly once and waits out the rest of the 30 seconds, as no host
    // appears.
    if (++pauses == 5) host_lock->release();
  };
  EXPECT_EQ(message(connect()), "unavailable: Application connection timed out");
  EXPECT_EQ(launches_, 1);
}

TEST_F(ConnectLoop, RetriesNeverLaunch) {
  // True says the request id was given by the user. A newly launched program could not be the
  // instance that took the original request, so the loop waits for a host but takes no launch
  // lock.
  EXPECT_EQ(message(connect(true)), "unavailable: Application connection timed out");
  EXPECT_EQ(launches_, 0);
  EXPECT_FALSE(state_.launch_lock.has_value());
}

TEST_F(ConnectLoop, LaunchLockIsGivenUpOnceConnected) {
  // Declared outside the launcher so that the host it creates goes on listening after the launcher
  // returns, when the loop tries to connect again.
  std::unique_ptr<FakeHost> host;
  services_.launch_desktop = [&]() -> tl::expected<void, std::string> {
    ++launches_;
    host = std::make_unique<FakeHost>(place_.endpoint, [](platform::NativeHandle) {});
    return {};
  };
  auto connected = connect();
  EXPECT_EQ(message(connected), "connected");
  EXPECT_EQ(launches_, 1);
  EXPECT_FALSE(state_.launch_lock.has_value());
  // Opening the lock from outside proves that it was really released on disk, not just dropped
  // from the state.
  EXPECT_TRUE(agent::open_lock_file(place_.data_root, launch_lock_name).has_value());
  connected->close();
}

}  // namespace
}  // namespace cli
