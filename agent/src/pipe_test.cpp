// Pipe naming, the serving and connecting ends with both peer checks, and lock files.
#include "agent/pipe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "agent/frame_asio.hpp"
#include "agent/protocol.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"
#include "base/try.hpp"

namespace agent {
namespace {

namespace fs = std::filesystem;

// Short: the socket paths below it must fit the socket address.
class TempFolder : public ::test_support::TempFolder {
 public:
  TempFolder() : ::test_support::TempFolder("qat") {}
};

// An identity with fixed answers that a test can change, which makes names predictable and lets a
// test pose as another user.
class TestIdentity final : public platform::IdentitySource {
 public:
  platform::UserId uid{"1000"};
  // Empty stands for a process without a log-on session.
  std::optional<std::string> session = "4294967295";

  platform::UserId user() const override { return uid; }
  tl::expected<std::string, std::string> own_logon_session() const override {
    if (!session) return base::fail(platform::missing_logon_identity_text);
    return *session;
  }
  // Ignores the process asked about and gives our own session, so under this identity a peer can
  // differ by its user only.
  tl::expected<std::string, std::string> logon_session(platform::ProcessId) const override { return own_logon_session(); }
};

// Turns a result into a string, so a failed check prints the reason and not just false.
std::string text_of(const tl::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

#ifdef _WIN32
const fs::path data_root = L"C:\\Users\\Ann\\AppData\\Local\\Quillet\\production";
// The same path as above in other letter case, which must lead to the same name.
const fs::path data_root_other_case = L"C:\\users\\ann\\AppData\\Local\\QUILLET\\Production";
// The data directory is hashed lower-cased: "c:\users\ann\appdata\local\quillet\production".
constexpr std::string_view data_root_pipe =
    "\\\\.\\pipe\\Quillet-agent-v1-a8795a6415e54c94cb5a519ca9d25783a37639a0c398e7aaa0be6e0fbf7059d6";
#else
const fs::path data_root = "/home/ann/.local/share/Quillet/production";
// Differs from the path above only in the capital P of its last folder.
const fs::path data_root_other_case = "/home/ann/.local/share/Quillet/Production";
// Written out and not computed, so any change to the hashed text, its order or its separators
// shows up as a failure.
constexpr std::string_view data_root_pipe =
    "\\\\.\\pipe\\Quillet-agent-v1-e9abef6145fda3772e453cd4b6dbdf41d156bed22e41a91d9eb26a9be028155a";
#endif

TEST(AgentPipe, NameIsTheHashOfUserLogonProfileAndDataDirectory) {
  const std::string name = pipe_name_of("1000", "4294967295", "production", data_root);
  EXPECT_EQ(name, data_root_pipe);
  // 26 characters of prefix and 64 hex digits.
  EXPECT_EQ(name.size(), 90u);

  // Each row changes exactly one of the inputs, so an input left out of the hash is named by its
  // row.
  const struct {
    const char* what;
    std::string other;
  } differing[] = {
      {"user", pipe_name_of("1001", "4294967295", "production", data_root)},
      {"log-on session", pipe_name_of("1000", "3", "production", data_root)},
      {"profile", pipe_name_of("1000", "4294967295", "development", data_root)},
      {"data directory", pipe_name_of("1000", "4294967295", "production", "/home/ann/other")},
  };
  for (const auto& row : differing) EXPECT_NE(row.other, name) << row.what;
  // Where file names keep letter case another case is another data root; on Windows it is the same one.
  const std::string other_case = pipe_name_of("1000", "4294967295", "production", data_root_other_case);
  if (platform::file_names_ignore_case) {
    EXPECT_EQ(other_case, name);
  } else {
    // Checks the exact name and not merely that it differs, which shows that the path was hashed
    // with its letter case kept.
    EXPECT_EQ(other_case,
              "\\\\.\\pipe\\Quillet-agent-v1-94c948a669dd44a1767a1c3ff5b6abd50aed619faca945e3ddf941d825e8ca46");
  }

  // A data directory that is not UTF-8 (here) or UTF-16 (on Windows: a lone surrogate) is hashed
  // in its repaired form, "/data/" and U+FFFD.
#ifdef _WIN32
  const fs::path unreadable = std::wstring(L"/data/") + wchar_t(0xD800);
#else
  // The byte 0xFF occurs nowhere in valid UTF-8.
  const fs::path unreadable = "/data/\xff";
#endif
  // One expected name serves both platforms, because the repaired path is the same text and has no
  // capitals to lower.
  EXPECT_EQ(pipe_name_of("1000", "4294967295", "production", unreadable),
            "\\\\.\\pipe\\Quillet-agent-v1-ad2883dd744010c83985fad0fe3788b6ffd261b680e7f4d0f865020ce0382507");
}

#ifdef _WIN32
TEST(AgentPipe, DataDirectoriesMeetUnderTheFullLowerCaseMapping) {
  const auto name = [](const std::wstring& directory) {
    return pipe_name_of("1000", "4294967295", "production", fs::path(directory));
  };
  // Each row pairs two spellings with whether they must share a name. The rows that must differ
  // matter as much as those that must match: they rule out simpler mappings. Lowering one
  // character at a time would miss the final sigma, which depends on its neighbours, and full case
  // folding would turn sharp s into ss.
  const struct {
    const char* what;
    std::wstring a;
    std::wstring b;
    bool same;
  } rows[] = {
      {"capital dotted I is i and a combining dot", L"C:\\\u0130", L"c:\\i\u0307", true},
      {"capital dotted I is not a plain i", L"C:\\\u0130", L"c:\\i", false},
      {"sigma ending a word is final", L"C:\\\u039F\u0394\u039F\u03A3\\Notes", L"c:\\\u03BF\u03B4\u03BF\u03C2\\notes", true},
      {"sigma ending a word is not medial", L"C:\\\u039F\u0394\u039F\u03A3", L"c:\\\u03BF\u03B4\u03BF\u03C3", false},
      {"sigma inside a word is medial", L"C:\\\u03A3\u0391", L"c:\\\u03C3\u03B1", true},
      {"sigma inside a word is not final", L"C:\\\u03A3\u0391", L"c:\\\u03C2\u03B1", false},
      {"sharp s and its capital spelling", L"C:\\STRA\u00DFE", L"c:\\stra\u00dfe", true},
      {"sharp s is not folded to ss", L"C:\\Stra\u00DFe", L"c:\\strasse", false},
      {"a lone surrogate is U+FFFD", std::wstring(L"C:\\A") + wchar_t(0xD800), L"c:\\a\uFFFD", true},
      {"lone surrogates are alike", std::wstring(L"C:\\A") + wchar_t(0xDC00), std::wstring(L"c:\\a") + wchar_t(0xD800), true},
  };
  for (const auto& row : rows) {
    // Compares the outcome with the flag, so one check covers both kinds of row.
    EXPECT_EQ(name(row.a) == name(row.b), row.same) << row.what;
  }
}
#endif

TEST(AgentPipe, NameComesFromOurOwnIdentity) {
  TestIdentity identity;
  EXPECT_EQ(agent_pipe_name(data_root, "production", identity),
            pipe_name_of("1000", "4294967295", "production", data_root));
  // Without a session the call must fail and not hash an empty part.
  identity.session.reset();
  EXPECT_EQ(agent_pipe_name(data_root, "production", identity), base::fail("Missing logon identity"));

  // The real identity gives a name, and the platform maps it to a socket file of its folder (on
  // Windows the pipe of that name).
  const auto real = agent_pipe_name(data_root, "production");
  // The name is dereferenced below, so the test has to stop here if there is none.
  ASSERT_TRUE(real) << real.error();
  const auto path = agent_pipe_endpoint(*real);
  ASSERT_TRUE(path) << path.error();
#ifdef _WIN32
  EXPECT_EQ(platform::path_to_utf8(path->location()), *real);
#else
  // The socket file drops the pipe prefix, puts `agent-v1-` in its place and keeps the hash.
  EXPECT_EQ(path->location().filename().string(), "agent-v1-" + real->substr(pipe_name_prefix.size()));
  EXPECT_EQ(path->location().parent_path(), platform::local_socket_folder(platform::system_identity().user()));
#endif
}

TEST(AgentPipe, BothEndsCheckTheirPeer) {
  TempFolder folder;
  const auto name = agent_pipe_name(folder.path(), "automation");
  ASSERT_TRUE(name);
  // A folder of the test's own keeps its socket apart from that of an agent running for the same
  // user.
  const auto path = agent_pipe_endpoint(*name, folder.path() / "s");
  ASSERT_TRUE(path) << path.error();
  auto server = create_pipe_instance(*path);
  ASSERT_TRUE(server) << server.error();
  // `server` is still alive here, and that is what makes the second listener fail.
  EXPECT_FALSE(create_pipe_instance(*path)) << "only one process serves a name";

  // The connection is made before `accept` is called and waits in the listener's queue, so one
  // thread can play both ends.
  auto client = connect_pipe(*path);
  ASSERT_TRUE(client) << client.error().text;
  auto served = server->accept();
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(text_of(verify_pipe_client(served->get())), "ok");
  EXPECT_EQ(text_of(verify_pipe_server(client->get())), "ok");

  TestIdentity stranger;
  // Adding a digit gives an id that is certain to differ from our own: "1000" would become
  // "10000". The real peer then looks foreign to this identity.
  stranger.uid = platform::UserId(platform::system_identity().user().text() + "0");
  EXPECT_EQ(text_of(verify_pipe_client(served->get(), stranger)), "Pipe peer belongs to another user or logon");
}

// The listener and a connected client handed to Asio, as the host and a client use them.
TEST(AgentPipe, AsioAdoptsBothEnds) {
  TempFolder folder;
  // Has the shape of a real name, the prefix and 64 hex digits, without needing an identity.
  const auto path = agent_pipe_endpoint(std::string(pipe_name_prefix) + std::string(64, 'b'), folder.path() / "s");
  ASSERT_TRUE(path) << path.error();
  auto server = create_pipe_instance(*path);
  ASSERT_TRUE(server) << server.error();
  // Connected while nothing accepts yet; the connection waits until the host coroutine below takes
  // it.
  auto connected = connect_pipe(*path);
  ASSERT_TRUE(connected) << connected.error().text;

  asio::io_context io;
  auto acceptor = platform::LocalAcceptor::adopt(io.get_executor(), *server);
  ASSERT_TRUE(acceptor) << acceptor.error();
  auto client = platform::adopt_local_stream(io.get_executor(), std::move(*connected));
  ASSERT_TRUE(client) << client.error();
  Request hello;
  hello.request_id = "r";
  // Set by the last step of the client, so an exchange that breaks off early fails the test
  // instead of passing unnoticed.
  bool answered = false;
  // The host's side. Capturing by reference works because `io.run()` below finishes both
  // coroutines before the captured locals go out of scope.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto accepted = co_await acceptor->accept(io.get_executor());
        EXPECT_TRUE(accepted);
        // A coroutine cannot use the ASSERT macros, which contain a plain `return`, so it checks
        // with EXPECT and leaves by hand.
        if (!accepted) co_return;
        PipeSocket host = std::move(*accepted);
        // The peer is checked before anything is read from it.
        EXPECT_EQ(text_of(verify_pipe_client(platform::handle_of(host))), "ok");
        auto request = co_await async_read_request(host);
        EXPECT_EQ(request, hello);
        if (!request) co_return;
        // Built from the request it answers; "host" is the instance id that the client looks for.
        const Response answer = new_agent_response(*request, "host", outcome_with_data("read", nullptr));
        auto written = co_await async_write_response(host, answer);
        EXPECT_TRUE(written);
      },
      asio::detached);
  // The client's side. Both coroutines share one thread and take turns at each `co_await`, so
  // `answered` needs no lock.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto sent = co_await async_write_request(*client, hello);
        EXPECT_TRUE(sent);
        auto answer = co_await async_read_response(*client);
        EXPECT_TRUE(answer && answer->instance_id == "host");
        answered = true;
      },
      asio::detached);
  // Nothing above runs until this call, which returns once both coroutines are done.
  io.run();
  EXPECT_TRUE(answered);
}

TEST(AgentPipe, LockFileIsExclusiveAndLeftUntouched) {
  TempFolder folder;
  // Neither of these two folders exists yet, so the first open also shows that missing parents are
  // created.
  const fs::path root = folder.path() / "Quillet" / "production";
  auto held = open_lock_file(root, "agent-host.lock");
  ASSERT_TRUE(held) << held.error();
  EXPECT_FALSE(open_lock_file(root, "agent-host.lock")) << "a second open fails, also in this process";
  // The lock belongs to the file, not the folder: another name is free while the first is held.
  EXPECT_TRUE(open_lock_file(root, "agent-launch.lock"));
  held->release();
  // Succeeds after the release alone, although `held` still exists. The lock taken here ends with
  // the statement, because its result is a temporary.
  EXPECT_TRUE(open_lock_file(root, "agent-host.lock"));
  // The file is still there and empty: neither taking nor releasing the lock leaves anything in
  // it.
  EXPECT_EQ(platform::read_file(root / "agent-host.lock"), "");
}

}  // namespace
}  // namespace agent
