// The named pipe: name checks, the first-instance rule, the access list the system holds, the
// connect error kinds, transfers and waits on overlapped handles, the asynchronous accept, and
// the peer check as a table (Wine runs every process as one user in one session, so a client
// of another user or session cannot be made here).
#include "platform/local_socket.hpp"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "base/os_error.hpp"
#include "base/random.hpp"
#include "base/try.hpp"
#include "platform/local_stream.hpp"
#include "pipe_support.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Kind = LocalConnectError::Kind;

// Folds both outcomes into one string, so a single comparison tells success ("ok") from one
// particular refusal.
std::string text_of(const tl::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

// value() throws if the lookup fails, so a test stops there instead of comparing against an empty
// SID.
std::string own_sid() { return process_user_sid(::GetCurrentProcess()).value(); }

// A user and per-process sessions chosen by the test; processes without an entry have none.
class TestIdentity final : public IdentitySource {
 public:
  // The real SID by default, because these tests also compare it with what the system reports for
  // live pipes and processes.
  UserId sid{own_sid()};
  // An arbitrary label that counts as a match when the peer's entry holds the same text. Resetting
  // it makes own_logon_session() fail.
  std::optional<std::string> own = "1";
  std::map<ProcessId, std::string> sessions;

  UserId user() const override { return sid; }
  tl::expected<std::string, std::string> own_logon_session() const override {
    if (!own) return base::fail(missing_logon_identity_text);
    return *own;
  }
  tl::expected<std::string, std::string> logon_session(ProcessId process) const override {
    // A lookup with find keeps an absent process an error; it must not turn into an empty session
    // that could be compared.
    const auto found = sessions.find(process);
    if (found == sessions.end()) return base::fail(missing_logon_identity_text);
    return found->second;
  }
};

// A pipe name no other run uses.
std::string fresh_name() { return "\\\\.\\pipe\\Quillet-test-" + base::random_hex(12); }

LocalEndpoint fresh_endpoint() { return local_endpoint(fresh_name(), TestIdentity()).value(); }

TEST(NamedPipe, NamesArePlainAndStayPipeNames) {
  const std::string name = "\\\\.\\pipe\\Quillet-agent-v1-" + std::string(64, 'a');
  EXPECT_EQ(local_endpoint(name, TestIdentity())->location().wstring(), wide_text(name));
  const auto invalid = base::os_error_text(ERROR_INVALID_NAME);
  // In turn: no pipe prefix, another product prefix, nothing after the prefix, a further
  // backslash, dots alone, and a space. Each must give the same invalid-name text.
  for (const std::string& bad : {std::string("Quillet-agent"), std::string("\\\\.\\pipe\\Other-x"),
                                std::string("\\\\.\\pipe\\Quillet-"), std::string("\\\\.\\pipe\\Quillet-a\\b"),
                                std::string("\\\\.\\pipe\\Quillet-.."), std::string("\\\\.\\pipe\\Quillet-a b")}) {
    EXPECT_EQ(local_endpoint(bad, TestIdentity()), tl::unexpected(invalid)) << bad;
  }
  // The prefix has 17 characters, so this name has 267, above the 256 that Windows allows for a
  // whole pipe name.
  EXPECT_FALSE(local_endpoint("\\\\.\\pipe\\Quillet-" + std::string(250, 'a'), TestIdentity()));
  // A test's folder makes a pipe of its own, under the same rules.
  const auto in_a = local_endpoint_in(name, "C:\\a");
  const auto in_b = local_endpoint_in(name, "C:\\b");
  ASSERT_TRUE(in_a && in_b);
  // One name in two folders must give two endpoints, or tests running side by side would meet on
  // one pipe.
  EXPECT_NE(*in_a, *in_b);
  EXPECT_TRUE(in_a->location().wstring().starts_with(L"\\\\.\\pipe\\Quillet-"));
  EXPECT_FALSE(local_endpoint_in("\\\\.\\pipe\\Quillet-a/b", "C:\\a"));
}

TEST(NamedPipe, OnlyTheFirstServerOfANameListens) {
  const LocalEndpoint endpoint = fresh_endpoint();
  // Asked before anyone listens, so the fresh name has no pipe behind it and the kind must be
  // not_found.
  EXPECT_EQ(connect_local_socket(endpoint, TestIdentity()).error().kind, Kind::not_found);
  std::optional<LocalSocketListener> first;
  {
    // The inner scope ends the moved-from result, which leaves first as the sole owner of the
    // listener for the reset further down.
    auto made = LocalSocketListener::listen(endpoint, 4, TestIdentity());
    ASSERT_TRUE(made) << made.error();
    first.emplace(std::move(*made));
  }
  EXPECT_EQ(LocalSocketListener::listen(endpoint, 4, TestIdentity()).error(), base::os_error_text(ERROR_ACCESS_DENIED));
  // The client is a temporary and closes at the end of this statement, so it does not keep the
  // pipe's name in use when the listener goes.
  EXPECT_TRUE(connect_local_socket(endpoint, TestIdentity())) << "the refused server left the first one's instance alone";
  first.reset();
  EXPECT_TRUE(LocalSocketListener::listen(endpoint, 4, TestIdentity())) << "a name is free again once its server is gone";
}

TEST(NamedPipe, InstancesAdmitOurUserAlone) {
  auto listener = LocalSocketListener::listen(fresh_endpoint(), 4, TestIdentity());
  ASSERT_TRUE(listener) << listener.error();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  // Asks the system for the list on the live handle, not for what was requested at creation. dacl
  // points into descriptor, so freeing descriptor releases both.
  ASSERT_EQ(::GetSecurityInfo(reinterpret_cast<HANDLE>(listener->handle()), SE_KERNEL_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  wchar_t* text = nullptr;
  ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &text, nullptr));
  const std::wstring sddl(text);
  ::LocalFree(text);
  ::LocalFree(descriptor);
  // Protected, one entry, our SID (the system may spell generic-all as the pipe's own rights).
  EXPECT_TRUE(sddl.starts_with(L"D:P(A;;")) << std::string(sddl.begin(), sddl.end());
  // In the form D:P(A;;rights;;;SID) the account is the last field, so this ending ties the final
  // entry to our user.
  EXPECT_TRUE(sddl.ends_with(L";;;" + wide_text(own_sid()) + L")")) << std::string(sddl.begin(), sddl.end());
  // Each entry opens one parenthesis. Without this count, a further entry between the checked
  // start and end would go unnoticed.
  EXPECT_EQ(std::count(sddl.begin(), sddl.end(), L'('), 1);
}

TEST(NamedPipe, TransfersNeverWaitAndEndAtTheClose) {
  auto pair = connected_local_sockets();
  ASSERT_TRUE(pair) << pair.error();
  // Borrowed handles: pair keeps ownership, and resetting its second half later is what closes b.
  const NativeHandle a = pair->first.get();
  const NativeHandle b = pair->second.get();
  char buffer[8];
  const auto empty = receive_now(a, buffer, sizeof buffer);
  ASSERT_FALSE(empty);
  // An empty but open pipe must be an error marked would_block, since a successful 0 means the
  // other end has closed.
  EXPECT_TRUE(empty.error().would_block);
  EXPECT_EQ(wait_socket_ready(a, Readiness::readable, 20ms), false);

  std::thread writer([b] {
    ::Sleep(30);
    EXPECT_EQ(send_now(b, "hello"), 5u);
  });
  // EXPECT rather than ASSERT before the join: an early return would destroy a joinable thread,
  // which terminates the process.
  EXPECT_EQ(wait_socket_ready(a, Readiness::readable, 5000ms), true);
  writer.join();
  EXPECT_EQ(receive_now(a, buffer, 3), 3u) << "the wait took no bytes";
  // Three of the five bytes are gone, so a request for 8 - 3 = 5 returns the 2 that are left:
  // "hel", then "lo".
  EXPECT_EQ(receive_now(a, buffer + 3, sizeof buffer - 3), 2u);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  // Nobody reads b: the pipe fills, then a send takes nothing and says so.
  const std::string chunk(65536, 'x');
  // The loop gives up after 64 * 65536 = 4194304 bytes. If no send has been refused by then, sent
  // still holds a value and the assertion after the loop fails.
  std::size_t queued = 0;
  tl::expected<std::size_t, IoError> sent;
  while ((sent = send_now(a, chunk)) && queued < 64 * chunk.size()) queued += *sent;
  ASSERT_FALSE(sent) << "the pipe took " << queued << " bytes";
  EXPECT_TRUE(sent.error().would_block) << sent.error().text;
  EXPECT_GT(queued, 0u);
  // The drain relies on a still being open: the emptied pipe then gives an error, which ends the
  // loop. After a close the result would be a successful 0 and the loop would not end.
  std::size_t drained = 0;
  std::string sink(65536, '\0');
  while (auto got = receive_now(b, sink.data(), sink.size())) drained += *got;
  EXPECT_EQ(drained, queued) << "a send taken back moved no bytes";

  pair->second.reset();
  EXPECT_EQ(wait_socket_ready(a, Readiness::readable, 5000ms), true) << "a broken pipe counts as ready";
  EXPECT_EQ(receive_now(a, buffer, sizeof buffer), 0u);
  // The same closed pipe reads as a plain end of stream but fails a send with connection_reset.
  const auto broken = send_now(a, "x");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().connection_reset) << broken.error().text;
}

// The blocking transfers of descriptor.hpp on the pipe's overlapped ends, one of them held by an
// Asio stream as the host holds it: a write larger than the pipe waits for the reader (pending,
// then in pieces) and arrives whole, a read waits for bytes, and the ends read as on POSIX.
TEST(NamedPipe, BlockingTransfersOnOverlappedEnds) {
  asio::io_context io;
  auto pair = connected_local_sockets();
  ASSERT_TRUE(pair) << pair.error();
  // On success the stream owns the handle, and a is only a view of it. io is declared first so
  // that it outlives the stream.
  auto stream = adopt_local_stream(io.get_executor(), std::move(pair->first));
  ASSERT_TRUE(stream) << stream.error();
  const NativeHandle a = handle_of(*stream);
  const NativeHandle b = pair->second.get();

  // 327697 bytes, which is 80 pieces of 4096 and one of 17, so the end does not fall on a piece
  // boundary.
  std::string body(5 * 65536 + 17, '\0');
  // The letters repeat every 23 bytes and 4096 % 23 is 2, so a lost or repeated piece shifts what
  // follows and shows in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  // Written by the reader thread alone, and compared here after the join.
  std::string got;
  std::thread reader([&] {
    ::Sleep(20);  // so that the writer finds the pipe full
    char piece[4096];
    while (got.size() < body.size()) {
      auto read = read_some(b, piece, sizeof piece);
      if (!read || *read == 0) return;
      got.append(piece, *read);
    }
  });
  const auto written = write_all(a, body);
  reader.join();
  ASSERT_TRUE(written) << written.error();
  // Comparing inside EXPECT_TRUE makes a mismatch report two sizes instead of printing both long
  // strings.
  EXPECT_TRUE(got == body) << got.size() << " of " << body.size() << " bytes";

  // A read waits for the writer, and takes only what came.
  std::thread writer([b] {
    ::Sleep(20);
    EXPECT_TRUE(write_all(b, "late"));
  });
  char buffer[16];
  // The buffer has room for 16, yet the read returns with the 4 bytes present instead of waiting
  // to fill it.
  EXPECT_EQ(read_some(a, buffer, sizeof buffer), 4u);
  writer.join();
  EXPECT_EQ(std::string(buffer, 4), "late");

  // Nothing came in on the stream's completion port for these transfers.
  EXPECT_EQ(io.poll(), 0u);

  pair->second.reset();
  EXPECT_EQ(read_some(a, buffer, sizeof buffer), 0u) << "a closed writer is the end of the stream";
  const auto broken = write_some(a, "x");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().connection_reset) << broken.error().text;
  EXPECT_FALSE(write_all(a, "x"));
}

TEST(NamedPipe, AcceptsOnTheContextAndMakesTheNextInstanceFirst) {
  const LocalEndpoint endpoint = fresh_endpoint();
  auto listener = LocalSocketListener::listen(endpoint, 4, TestIdentity());
  ASSERT_TRUE(listener) << listener.error();
  asio::io_context io;
  auto acceptor = LocalAcceptor::adopt(io.get_executor(), *listener);
  ASSERT_TRUE(acceptor) << acceptor.error();

  // Keeps the earlier client ends open, so each round needs a pipe instance of its own.
  std::vector<LocalSocket> clients;
  std::vector<std::string> greetings;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          // The client connects before accept() is called. Round 0 uses the listener's instance;
          // later rounds depend on the one the previous accept() made before it returned.
          auto client = connect_local_socket(endpoint, TestIdentity());
          EXPECT_TRUE(client) << client.error().text;
          clients.push_back(std::move(*client));
          auto served = co_await acceptor->accept(io.get_executor());
          EXPECT_TRUE(served);
          if (!served) co_return;
          std::string word = "hi" + std::to_string(i);
          co_await asio::async_write(*served, asio::buffer(word), asio::use_awaitable);
          char got[3];
          std::size_t n = 0;
          // The write has completed by now, so the polling finds the three bytes, in pieces if
          // need be.
          while (n < sizeof got) {
            auto read = receive_now(clients.back().get(), got + n, sizeof got - n);
            if (read) n += *read;
          }
          greetings.emplace_back(got, n);
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(greetings, (std::vector<std::string>{"hi0", "hi1", "hi2"}));

  // Closing the acceptor ends a waiting accept.
  io.restart();
  // Stays empty unless the accept returns with an error, so a value also proves that the wait
  // ended.
  std::optional<LocalAcceptError> ended;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto served = co_await acceptor->accept(io.get_executor());
        if (!served) ended = served.error();
      },
      asio::detached);
  // Posted after the coroutine so that close() finds the wait in progress. Run earlier, it would
  // just drop the listening instance, and accept() would make a new one and wait on it.
  asio::post(io, [&] { acceptor->close(); });
  io.run();
  ASSERT_TRUE(ended);
  // The cancelled wait reports an error other than ERROR_NO_DATA, which accept() maps to fatal, so
  // a serving loop knows not to retry.
  EXPECT_EQ(ended->kind, LocalAcceptError::Kind::fatal);
}

// The client half of the next test, run in a child process: connects, tells whether the
// server's process is its parent with our user, and waits for the server to close.
TEST(NamedPipe, ChildClient) {
  // The variable is set just while the parent test starts its child, so an ordinary run skips
  // here.
  const char* name = std::getenv("QUILLET_TEST_PIPE");
  if (name == nullptr) GTEST_SKIP() << "the client of PeersAreTheProcessesAtTheOtherEnd";
  auto client = connect_local_socket(local_endpoint(name, TestIdentity()).value(), TestIdentity());
  ASSERT_TRUE(client) << client.error().text;
  const auto server = peer_credentials(client->get());
  const std::string parent = std::getenv("QUILLET_TEST_PIPE_SERVER");
  const bool right = server && std::to_string(server->process) == parent && server->user == UserId(own_sid());
  // A wrong peer is answered with "n" instead of failing first, so the parent gets an answer
  // without sitting out its wait.
  ASSERT_EQ(send_now(client->get(), right ? "y" : "n"), 1u);
  // The server sends nothing; its close makes the pipe ready. Until then this process stays alive
  // for the parent to examine.
  EXPECT_EQ(wait_socket_ready(client->get(), Readiness::readable, 20000ms), true);
}

TEST(NamedPipe, PeersAreTheProcessesAtTheOtherEnd) {
  const std::string name = fresh_name();
  // Must exist before the child starts, or the child's connect would find no pipe.
  auto listener = LocalSocketListener::listen(local_endpoint(name, TestIdentity()).value(), 4, TestIdentity());
  ASSERT_TRUE(listener) << listener.error();
  ::SetEnvironmentVariableW(L"QUILLET_TEST_PIPE", wide_text(name).c_str());
  ::SetEnvironmentVariableW(L"QUILLET_TEST_PIPE_SERVER", std::to_wstring(::GetCurrentProcessId()).c_str());
  wchar_t own[MAX_PATH];
  ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  // Runs this same executable, quoted in case its path holds spaces, with the filter narrowed to
  // the client half.
  std::wstring command = L"\"" + std::wstring(own) + L"\" --gtest_filter=NamedPipe.ChildClient";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // CreateProcessW may write to the command line, hence the mutable buffer. The child gets its own
  // copy of the environment, so clearing the name afterwards does not affect it.
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
  ::SetEnvironmentVariableW(L"QUILLET_TEST_PIPE", nullptr);

  auto served = listener->accept();
  ASSERT_TRUE(served) << served.error();
  const auto peer = peer_credentials(served->get());
  ASSERT_TRUE(peer) << peer.error();
  EXPECT_EQ(peer->process, static_cast<ProcessId>(child.dwProcessId));
  EXPECT_EQ(peer->user, UserId(own_sid()));
  TestIdentity identity;
  identity.sessions[peer->process] = "1";
  EXPECT_EQ(text_of(verify_socket_peer(served->get(), identity)), "ok");
  // The connection and user stay the same and the session alone changes, so the refusal can come
  // from nothing else.
  identity.sessions[peer->process] = "2";
  EXPECT_EQ(text_of(verify_socket_peer(served->get(), identity)), std::string(foreign_peer_text));

  char answer = 0;
  ASSERT_EQ(wait_socket_ready(served->get(), Readiness::readable, 20000ms), true);
  EXPECT_EQ(receive_now(served->get(), &answer, 1), 1u);
  EXPECT_EQ(answer, 'y') << "the client saw its parent, of our user, as the server";
  // Ends the child's wait. Without this close before the wait for its exit, the child would sit
  // through its own 20 seconds.
  served->reset();
  // Starts as a failure, so a failed query cannot pass for success; a child still running reports
  // a nonzero code too.
  DWORD status = 1;
  ::WaitForSingleObject(child.hProcess, 20000);
  ::GetExitCodeProcess(child.hProcess, &status);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(child.hThread);
  EXPECT_EQ(status, 0u);
}

TEST(NamedPipe, PeerCheckComparesUserAndSession) {
  const std::string foreign(foreign_peer_text);
  const std::string missing(missing_logon_identity_text);
  // A made-up process: its id 42 is looked up in the identity's map and needs no live pipe.
  const PeerCredentials peer{42, UserId(own_sid()), std::nullopt};
  TestIdentity same;
  same.sessions[42] = "1";
  // The variants start as copies of the accepted case, so what each one changes is what its row
  // tests.
  TestIdentity other_user = same;
  other_user.sid = UserId("S-1-5-21-1-2-3-1001");
  TestIdentity other_session = same;
  other_session.sessions[42] = "2";
  TestIdentity peer_without_session = same;
  peer_without_session.sessions.clear();
  TestIdentity without_own_session = same;
  without_own_session.own.reset();
  // Wrong in two ways, so the text shows which check comes first: foreign means the user was
  // compared before the missing session was noticed.
  TestIdentity other_user_without_session = other_user;
  other_user_without_session.sessions.clear();

  // The rows hold references, so the identities above must outlive the table.
  const struct {
    const char* what;
    const TestIdentity& identity;
    std::string expected;
  } rows[] = {
      {"same user and session", same, "ok"},
      {"other user", other_user, foreign},
      {"other session", other_session, foreign},
      {"peer without a session", peer_without_session, missing},
      {"we have no session", without_own_session, missing},
      {"other user is refused before its session is read", other_user_without_session, foreign},
  };
  for (const auto& row : rows) EXPECT_EQ(text_of(verify_peer(peer, row.identity)), row.expected) << row.what;
}

}  // namespace
}  // namespace platform
