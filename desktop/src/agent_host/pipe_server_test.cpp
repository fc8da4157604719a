// The pipe server over the real socket: the connection limit, refused peers, the first-instance
// rule, a stale socket file, and the setup step's entry.
#include "agent_host/pipe_server.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <future>
#include <vector>

#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "agent/protocol.hpp"
#include "agent_host/testing/host_harness.hpp"
#include "base/version.hpp"
#include "platform/files.hpp"

namespace quillet::agent_host {
namespace {

using namespace std::chrono_literals;
using test_support::HostHarness;
using test_support::RawClient;

// Sets no instance ID and no expiry, so a client that knows nothing of the running host can send
// it.
Request hello() {
  Request request;
  request.request_id = "hello";
  request.operation = agent::op::Hello{};
  return request;
}

// True when the whole round trip works: the request is sent, a response is decoded and its state
// is "read".
bool answers_hello(RawClient& client) {
  if (!client.send_request(hello())) return false;
  auto answer = client.read_response();
  return answer && answer->outcome.state == "read";
}

RawClient connect(const platform::LocalEndpoint& path) {
  auto client = RawClient::connect(path);
  if (!client) {
    // ASSERT macros return void and can't be used in a function that returns a client, so the
    // failure is recorded and the process aborted.
    ADD_FAILURE() << client.error();
    std::abort();
  }
  return std::move(*client);
}

// Fills every permit, shows that one client more gets an end of stream and no bytes, then frees
// one place and shows that it can be used again.
TEST(PipeServer, SeventeenthConnectionIsClosedWithNothingWritten) {
  HostHarness harness;
  auto path = harness.start_server();
  ASSERT_TRUE(path) << path.error();
  std::vector<RawClient> served;
  // The clients stay in the vector because destroying one would close its connection and free its
  // permit.
  for (std::size_t i = 0; i < agent::max_concurrent_connections; ++i) served.push_back(connect(*path));
  const auto permits = harness.connection_permits();
  // A connect can return before the accept loop has taken the permit, so the test waits for zero
  // before it tries the extra client.
  ASSERT_TRUE(test_support::eventually([&] { return permits->semaphore.available() == 0; }));

  RawClient extra = connect(*path);
  EXPECT_TRUE(extra.closed_without_bytes());

  // Once a served connection ends, the next client is served.
  served.front().close();
  // The host notices the closed client on its own threads, so the permit comes back a little later
  // than close() returns.
  ASSERT_TRUE(test_support::eventually([&] { return permits->semaphore.available() == 1; }));
  RawClient next = connect(*path);
  EXPECT_TRUE(answers_hello(next));
  EXPECT_TRUE(answers_hello(served.back())) << "the others are still served";
}

// Our user, in a log-on session of its own that peers may or may not share.
class SessionIdentity final : public platform::IdentitySource {
 public:
  // Atomic because the test thread changes it while the server's worker threads read it.
  std::atomic<bool> peers_elsewhere{false};
  // The real user is kept, so the log-on session is the one thing that can make a peer differ.
  platform::UserId user() const override { return platform::system_identity().user(); }
  tl::expected<std::string, std::string> own_logon_session() const override { return std::string("7"); }
  tl::expected<std::string, std::string> logon_session(platform::ProcessId) const override {
    // The server's own session is "7": a peer reported as "7" matches and one reported as "8" does
    // not.
    return std::string(peers_elsewhere.load() ? "8" : "7");
  }
};

// Switches the same server from refusing to accepting peers, which shows that the identity is
// asked again for each connection and that a refusal does not end the loop.
TEST(PipeServer, PeerOfAnotherLogonIsClosedAndTheServerGoesOn) {
  HostHarness harness;
  SessionIdentity identity;
  // Set before the server starts, because the pipe is opened with this identity and the accept
  // loop binds its reference once.
  harness.services().identity = &identity;
  auto path = harness.start_server();
  ASSERT_TRUE(path) << path.error();

  identity.peers_elsewhere = true;
  RawClient stranger = connect(*path);
  // The host may close before the request is even written; either way nothing comes back.
  (void)stranger.send_request(hello());
  EXPECT_TRUE(stranger.closed_without_bytes());
  // The full count shows that the refused peer holds no permit.
  EXPECT_EQ(harness.connection_permits()->semaphore.available(), agent::max_concurrent_connections);

  identity.peers_elsewhere = false;
  RawClient friendly = connect(*path);
  EXPECT_TRUE(answers_hello(friendly));
  EXPECT_FALSE(harness.server_ended());
}

#ifndef _WIN32
// A client of another user, made with fork and setresuid.
TEST(PipeServer, ClientOfAnotherUserIsRefused) {
  // Changing to another user ID needs root, so an ordinary run skips the test and does not pass it
  // falsely.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  HostHarness harness;
  auto path = harness.start_server();
  ASSERT_TRUE(path) << path.error();
  // Filled in before the fork, so that the child has nothing to allocate or look up. The zeroed
  // structure and the copy of one byte less than the field leave the path terminated.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path->location().c_str(), sizeof(address.sun_path) - 1);

  // Only system calls after fork: 0 = refused (no connection, or closed unanswered).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the root user ID is given up, the process may no longer change
    // its group. Exit codes 3 and 4 stand for a failed setup, so they can't be taken for a
    // refusal.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) ::_exit(4);
    // A failed connect counts as refused too, since file permissions may stop the other user
    // before the server sees it.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(0);
    // Four length bytes, low byte first, give 2 for the body "{}". Six bytes are sent, which
    // leaves out the terminator of the literal.
    const char frame[] = "\x02\0\0\0{}";
    (void)::send(fd, frame, 6, MSG_NOSIGNAL);
    char byte = 0;
    ::_exit(::recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
  }
  // Exit code 1 means the child received a byte; 3 or 4 means it never got as far as the test.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  RawClient ours = connect(*path);
  EXPECT_TRUE(answers_hello(ours));
}
#endif

// Tries the held pipe twice, once through the open function to see the error and once through the
// setup entry to see that its coroutine finishes.
TEST(PipeServer, SecondServerOfTheSamePipeEndsAtOnce) {
  HostHarness harness;
  auto path = harness.start_server();
  ASSERT_TRUE(path) << path.error();
  EXPECT_FALSE(open_agent_pipe(harness.host())) << "another server holds the pipe";

  auto second = asio::co_spawn(harness.io(), run_agent_pipe_server(harness.app()), asio::use_future);
  // The wait is bounded, so a second server that wrongly kept serving fails the test and does not
  // hang it.
  EXPECT_EQ(second.wait_for(test_support::kSafetyLimit), std::future_status::ready);
  RawClient client = connect(*path);
  EXPECT_TRUE(answers_hello(client)) << "the first server still serves";
}

#ifndef _WIN32
// A socket file outlives its server; a named pipe ends with its last handle.
TEST(PipeServer, StaleSocketOfAKilledServerIsReplaced) {
  HostHarness harness;
  const auto& services = harness.services();
  // The endpoint is worked out by hand because the stale file must exist before the harness starts
  // its server; the comparison after the start proves that both are the same path.
  auto name = agent::agent_pipe_name(services.host.data_root, "automation");
  ASSERT_TRUE(name) << name.error();
  auto path = agent::agent_pipe_endpoint(*name);
  ASSERT_TRUE(path) << path.error();
  // No server has run yet to make the folder, and bind would fail without it.
  ASSERT_TRUE(platform::prepare_private_folder(path->location().parent_path(), platform::system_identity().user()));
  {
    // Bound and closed without removing its file, as a killed server leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path->location().c_str(), sizeof(address.sun_path) - 1);
    // Binding creates the socket file, and closing the descriptor does not remove it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(path->location()));
  // Confirms the starting state: the file is there, yet nothing accepts on it.
  EXPECT_FALSE(RawClient::connect(*path)) << "nobody listens on a stale socket";

  auto started = harness.start_server();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, *path);
  RawClient client = connect(*path);
  EXPECT_TRUE(answers_hello(client));
}
#endif

// Goes through the setup entry, which hands back no endpoint, so the client works out the path
// from the data root and the profile word.
TEST(PipeServer, SetupEntryServesThePipeOfTheDataRootAndProfile) {
  HostHarness harness;
  asio::co_spawn(harness.io(), run_agent_pipe_server(harness.app()), asio::detached);
  auto name = agent::agent_pipe_name(harness.data_root(), "automation");
  ASSERT_TRUE(name) << name.error();
  auto path = agent::agent_pipe_endpoint(*name);
  ASSERT_TRUE(path) << path.error();
  std::optional<RawClient> client;
  // Spawning returns before the pipe exists, so the first connects may fail and are repeated.
  ASSERT_TRUE(test_support::eventually([&] {
    auto connected = RawClient::connect(*path);
    if (connected) client.emplace(std::move(*connected));
    return connected.has_value();
  }));
  EXPECT_TRUE(answers_hello(*client));
}

// Builds an application that manages neither an agent nor services, so the entry finds no host
// context and returns before it opens a pipe.
TEST(PipeServer, SetupEntryWithoutAgentStateEndsAtOnce) {
  framework::Builder builder(framework::Context{"Quillet", std::string(base::app_version), "app.quillet.desktop", nullptr, {}});
  auto app = builder.build();
  ASSERT_TRUE(app);
  asio::io_context io;
  auto ended = asio::co_spawn(io, run_agent_pipe_server(app->handle()), asio::use_future);
  // Runs the coroutine on this thread and returns when no work is left, so the future can be
  // checked without waiting.
  io.run();
  EXPECT_EQ(ended.wait_for(0s), std::future_status::ready);
}

}  // namespace
}  // namespace quillet::agent_host
