// Local sockets: name mapping, private-folder checks, the locked listener with stale-socket
// replacement, the connect error kinds, and the peer check with a test identity.
#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "base/os_error.hpp"
#include "platform/files.hpp"
#include "posix/user_ids.hpp"
#include "test_support.hpp"
#include "base/try.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Kind = LocalConnectError::Kind;

// A user and per-pid sessions chosen by the test; pids without an entry have no session.
class TestIdentity final : public IdentitySource {
 public:
  // The user defaults to the real one, so a test changes only the part it wants to differ.
  UserId uid = user_id_of(::geteuid());
  // Empty means that this process has no session, which own_logon_session reports as an error.
  std::optional<std::string> own = "7";
  std::map<ProcessId, std::string> sessions;

  UserId user() const override { return uid; }
  tl::expected<std::string, std::string> own_logon_session() const override {
    if (!own) return base::fail(missing_logon_identity_text);
    return *own;
  }
  tl::expected<std::string, std::string> logon_session(ProcessId process) const override {
    const auto found = sessions.find(process);
    // An unlisted pid fails with the same text as a missing session of our own, so the expected
    // results below need one message for both cases.
    if (found == sessions.end()) return base::fail(missing_logon_identity_text);
    return found->second;
  }
};

// The 64 characters after the prefix give the name its full length, which the path length checks
// below depend on.
const std::string pipe_name = "\\\\.\\pipe\\Quillet-agent-v1-" + std::string(64, 'a');

// "ok" or the error text, for results without a value.
std::string text_of(const tl::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

// Permission bits of the path itself: lstat does not follow a link. A failed lstat gives 0, which
// matches none of the modes expected below.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The part after the pipe prefix becomes the file name, so its characters and the length of the
// whole path both matter. A Unix socket path has 108 bytes on Linux, with its terminator. The
// ten-digit runtime folder has 28 characters, and the slash, "agent-v1-" and 64 letters add 74,
// which makes 102 and fits.
TEST(LocalSocket, PipeNameMapsToAFileInTheFolder) {
  EXPECT_EQ(local_endpoint_in(pipe_name, "/tmp/quillet-agent-1000"),
            LocalEndpoint("/tmp/quillet-agent-1000/agent-v1-" + std::string(64, 'a')));
  // The longest runtime folder (a ten-digit uid) still fits.
  EXPECT_TRUE(local_endpoint_in(pipe_name, "/run/user/4294967294/quillet"));
  // Our own endpoint lies in our folder.
  EXPECT_EQ(local_endpoint(pipe_name), local_endpoint_in(pipe_name, local_socket_folder(system_identity().user())));

  // The first five names have no prefix, nothing after it, or something that is not a plain file
  // name. In the last row the name is good but the folder has 35 characters, so the path comes to
  // 35 + 74 = 109 and is too long.
  const struct {
    std::string name;
    std::string folder;
    std::string error;
  } refused[] = {
      {"agent-v1-x", "/tmp/f", base::os_error_text(EINVAL)},
      {"\\\\.\\pipe\\Quillet-", "/tmp/f", base::os_error_text(EINVAL)},
      {"\\\\.\\pipe\\Quillet-..", "/tmp/f", base::os_error_text(EINVAL)},
      {"\\\\.\\pipe\\Quillet-a/b", "/tmp/f", base::os_error_text(EINVAL)},
      {"\\\\.\\pipe\\Quillet-a b", "/tmp/f", base::os_error_text(EINVAL)},
      {pipe_name, "/tmp/" + std::string(30, 'f'), base::os_error_text(ENAMETOOLONG)},
  };
  for (const auto& row : refused) {
    // Comparing with an unexpected value checks in one step that the call failed and that it gave
    // this text.
    EXPECT_EQ(local_endpoint_in(row.name, row.folder), tl::unexpected(row.error)) << row.name << " in " << row.folder;
  }
}

TEST(LocalSocket, FolderFollowsTheUidWhenThereIsNoRuntimeFolder) {
  // This uid is above the largest signed 32-bit number, so a conversion through int would print it
  // as negative.
  EXPECT_EQ(local_socket_folder(user_id_of(4'000'000'000u)), fs::path("/tmp/quillet-agent-4000000000"));
  const fs::path own = local_socket_folder(user_id_of(::geteuid()));
  // Which of the two applies depends on whether the machine running the test has a runtime folder
  // for this user.
  EXPECT_TRUE(own == fs::path("/tmp/quillet-agent-" + std::to_string(::geteuid())) ||
              own == fs::path("/run/user/" + std::to_string(::geteuid()) + "/quillet"))
      << own;
}

TEST(LocalSocket, PrivateFolderIsCreatedAndForeignFoldersAreRefused) {
  test::TempDir dir;
  const UserId me = user_id_of(::geteuid());
  const fs::path fresh = dir.path() / "fresh";
  ASSERT_EQ(text_of(prepare_private_folder(fresh, me)), "ok");
  // The exact mode matters: one bit for group or others would make the second call refuse the
  // folder.
  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_TRUE(prepare_private_folder(fresh, me)) << "an existing private folder is accepted";

  const fs::path open_folder = dir.path() / "open";
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0700), 0);
  // The chmod is a separate step because mkdir's mode is cut by the umask, which could remove the
  // group bits this case needs.
  ASSERT_EQ(::chmod(open_folder.c_str(), 0750), 0);
  const fs::path link = dir.path() / "link";
  // The link leads to a folder that passes on its own, so a refusal can only come from the link
  // itself.
  ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
  const fs::path file = dir.path() / "file";
  ASSERT_TRUE(write_file_atomic(file, ""));

  // Group access, a link, a plain file and a wrong owner each break one condition. The last row
  // asks for the next uid as owner of our own folder, which tests the owner check without root.
  const struct {
    fs::path folder;
    UserId owner;
  } refused[] = {{open_folder, me}, {link, me}, {file, me}, {fresh, user_id_of(::geteuid() + 1)}};
  for (const auto& row : refused) {
    EXPECT_EQ(text_of(prepare_private_folder(row.folder, row.owner)),
              "Socket folder is not private to this user: " + row.folder.string())
        << row.folder;
  }
  // Only the last folder of a path is created. A missing parent is reported as the system's own
  // error, not as a folder that is not private.
  EXPECT_EQ(text_of(prepare_private_folder(dir.path() / "no" / "parent", me)), base::os_error_text(ENOENT));
}

TEST(LocalSocket, ListenerServesOneConnectionPerAccept) {
  test::TempDir dir;
  // The "sockets" folder does not exist yet, so listen has to create it, and with the private mode
  // checked below.
  const fs::path path = dir.path() / "sockets" / "s";
  auto listener = LocalSocketListener::listen(LocalEndpoint(path), 4);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);

  // Client and server share one thread. This works because a connection completes in the backlog
  // before accept is called.
  auto client = connect_local_socket(LocalEndpoint(path));
  ASSERT_TRUE(client) << client.error().text;
  auto served = listener->accept();
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(send_now(client->get(), "x"), 1u);
  char byte = 0;
  EXPECT_EQ(receive_now(served->get(), &byte, 1), 1u);
  EXPECT_EQ(byte, 'x');
  // Both ends must close on exec, or a spawned program would hold the connection open after this
  // process closed it.
  EXPECT_NE(::fcntl(client->get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(served->get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(LocalSocket, SecondServerIsRefusedByTheLockAndTheFileGoesWithTheFirst) {
  test::TempDir dir;
  const fs::path path = dir.path() / "s";
  // An optional lets the test destroy the first server midway and look at what remains.
  std::optional<LocalSocketListener> first;
  {
    auto made = LocalSocketListener::listen(LocalEndpoint(path), 4);
    ASSERT_TRUE(made) << made.error();
    // The moved-from listener is destroyed at the end of this block. If the move left it any
    // ownership, its destructor would take the socket and lock files away from the running server.
    first = std::move(*made);
  }
  // The lock conflicts even within one process, so the test needs no second one.
  EXPECT_EQ(LocalSocketListener::listen(LocalEndpoint(path), 4).error(), base::os_error_text(EWOULDBLOCK));
  EXPECT_TRUE(connect_local_socket(LocalEndpoint(path))) << "the refused server left the first one's socket alone";

  EXPECT_TRUE(fs::exists(path.string() + ".lock")) << "the refused server left the first one's lock alone";

  first.reset();
  // symlink_status looks at the entry itself, so even a dangling link left at this path would
  // count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_FALSE(fs::exists(path.string() + ".lock")) << "a closed server keeps no lock file";
  EXPECT_EQ(connect_local_socket(LocalEndpoint(path)).error().kind, Kind::not_found);
  // Listening again after a clean close shows that neither the removed socket nor the removed lock
  // file blocks a successor.
  auto again = LocalSocketListener::listen(LocalEndpoint(path), 4);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(LocalSocketListener::listen(LocalEndpoint(path), 4)) << "the renewed lock file refuses a second server";
}

TEST(LocalSocket, StaleSocketOfADeadServerIsReplaced) {
  test::TempDir dir;
  const fs::path path = dir.path() / "s";
  {
    // A server that died: its socket file stays, nobody listens and nobody holds the lock.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // bind creates the socket file, and closing the descriptor does not remove it. Since listen
    // was never called, a connect finds the file but is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  const auto stale = connect_local_socket(LocalEndpoint(path));
  ASSERT_FALSE(stale);
  // The file exists, yet the kind is the same as for a missing one: either way no server is there.
  // Only the text tells the two apart.
  EXPECT_EQ(stale.error().kind, Kind::not_found);
  EXPECT_EQ(stale.error().text, base::os_error_text(ECONNREFUSED));

  // bind fails on a path that already exists, so listen must remove the stale file first. It can
  // tell a dead server from a live one by the lock, which nobody holds here.
  auto listener = LocalSocketListener::listen(LocalEndpoint(path), 4);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_TRUE(connect_local_socket(LocalEndpoint(path)));
}

TEST(LocalSocket, ConnectErrorKinds) {
  test::TempDir dir;
  const auto missing_folder = connect_local_socket(LocalEndpoint(dir.path() / "none" / "s"));
  EXPECT_EQ(missing_folder.error().kind, Kind::not_found);
  ASSERT_TRUE(prepare_private_folder(dir.path() / "p", user_id_of(::geteuid())));
  // Here the folder exists and is private, and only the socket is missing, unlike the case above
  // where the folder is missing too.
  EXPECT_EQ(connect_local_socket(LocalEndpoint(dir.path() / "p" / "s")).error().kind, Kind::not_found);

  // A folder someone else could have planted is refused, whatever it holds.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // No socket named "s" exists in this folder. Getting "other" and not "not_found" therefore
  // proves that the folder is checked before the connect.
  const auto foreign = connect_local_socket(LocalEndpoint(dir.path() / "s"));
  EXPECT_EQ(foreign.error().kind, Kind::other);
  EXPECT_EQ(foreign.error().text, "Socket folder is not private to this user: " + dir.path().string());

  // A full backlog is "busy", not "not found".
  const fs::path path = dir.path() / "p" / "busy";
  // A backlog of 0 still lets the system queue a little, so the loop below connects until it is
  // turned away and does not count on a fixed number.
  auto listener = LocalSocketListener::listen(LocalEndpoint(path), 0);
  ASSERT_TRUE(listener);
  std::vector<LocalSocket> queued;
  std::optional<LocalConnectError> error;
  // Nobody accepts, so a connect that waited for room would hang here. The bound of 64 turns a
  // queue that never fills into a failed assertion.
  for (int i = 0; i < 64 && !error; ++i) {
    auto client = connect_local_socket(LocalEndpoint(path));
    if (client) {
      queued.push_back(std::move(*client));
    } else {
      error = client.error();
    }
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, Kind::busy);
}

TEST(LocalSocket, TransfersNeverWaitAndTellTheEndOfTheStream) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  LocalSocket a(pair[0]);
  LocalSocket b(pair[1]);
  char buffer[4];
  // The pair blocks, yet an empty receive comes back at once.
  const auto empty = receive_now(a.get(), buffer, sizeof buffer);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().would_block) << empty.error().text;
  // A timeout of zero only asks for the current state, and "not ready" is a plain false, not an
  // error.
  EXPECT_EQ(wait_ready(a.get(), Readiness::readable, std::chrono::milliseconds(0)), false);

  // A full socket takes no more bytes, without waiting.
  const std::string chunk(65536, 'x');
  // The starting value is replaced before it is first tested. The loop ends on the first result
  // that holds an error, and that error stays here for the check below.
  tl::expected<std::size_t, IoError> sent = 0u;
  while ((sent = send_now(b.get(), chunk))) {
  }
  EXPECT_TRUE(sent.error().would_block) << sent.error().text;
  EXPECT_EQ(wait_ready(b.get(), Readiness::writable, std::chrono::milliseconds(0)), false);
  // The same full buffer seen from both ends: the sender cannot write, while the receiver has
  // plenty to read.
  EXPECT_EQ(wait_ready(a.get(), Readiness::readable, std::chrono::milliseconds(0)), true);

  // Once the peer is gone: the end of the stream, and a send that fails without a signal.
  b.reset();
  // Bytes sent before the close must be read before the end shows. An error also ends this loop
  // through value_or, so the next line checks that the result is a real 0 and not a failure.
  while (receive_now(a.get(), buffer, sizeof buffer).value_or(0) != 0) {
  }
  EXPECT_EQ(receive_now(a.get(), buffer, sizeof buffer), 0u);
  // Without suppression, a send to a closed peer raises SIGPIPE, which by default would end the
  // whole test program.
  const auto broken = send_now(a.get(), "x");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text, base::os_error_text(EPIPE));

  // A peer that goes away with our bytes unread resets the connection.
  auto pair_again = connected_local_sockets();
  ASSERT_TRUE(pair_again) << pair_again.error();
  // These bytes are never read. In the case above nothing had been sent to the closed end, so its
  // peer saw an ordinary end of stream and not a reset.
  ASSERT_EQ(send_now(pair_again->first.get(), "unread"), 6u);
  pair_again->second.reset();
  const auto reset = receive_now(pair_again->first.get(), buffer, sizeof buffer);
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().connection_reset) << reset.error().text;
  // A broken pipe on sending is not counted as a reset, so the two can be told apart by the flag.
  EXPECT_FALSE(broken.error().connection_reset);
}

TEST(LocalSocket, PeerCheckComparesUserAndSession) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  LocalSocket a(pair[0]);
  LocalSocket b(pair[1]);
  // Both ends of the pair were made by this process, so the kernel reports our own pid and user as
  // the peer.
  const auto peer = peer_credentials(a.get());
  ASSERT_TRUE(peer) << peer.error();
  EXPECT_EQ(peer->process, ::getpid());
  EXPECT_EQ(peer->user, user_id_of(::geteuid()));

  const std::string foreign(foreign_peer_text);
  const std::string missing(missing_logon_identity_text);
  // The base case, which passes: the peer's session equals the default own session "7". Each
  // identity below is a copy with a change made to it, so the refusal can be traced to that
  // change.
  TestIdentity same;
  same.sessions[::getpid()] = "7";
  TestIdentity other_user = same;
  other_user.uid = user_id_of(::geteuid() + 1);
  TestIdentity other_session = same;
  other_session.sessions[::getpid()] = "8";
  TestIdentity peer_without_session = same;
  peer_without_session.sessions.clear();
  TestIdentity without_own_session = same;
  without_own_session.own.reset();
  TestIdentity other_user_without_session = other_user;
  other_user_without_session.sessions.clear();
  // The value is the largest 32-bit number, which Linux reports for a process with no audit
  // session. It compares like any other, so two such processes match.
  TestIdentity unset_sessions = same;
  unset_sessions.own = "4294967295";
  unset_sessions.sessions[::getpid()] = "4294967295";

  // The last row breaks two conditions at once. The foreign text, and not the missing one, shows
  // that the user is compared first. The rows refer to the identities above and do not copy them.
  const struct {
    const char* what;
    const TestIdentity& identity;
    std::string expected;
  } rows[] = {
      {"same user and session", same, "ok"},
      {"both outside any log-in session", unset_sessions, "ok"},
      {"other user", other_user, foreign},
      {"other session", other_session, foreign},
      {"peer without a session", peer_without_session, missing},
      {"we have no session", without_own_session, missing},
      {"other user is refused before its session is read", other_user_without_session, foreign},
  };
  for (const auto& row : rows) EXPECT_EQ(text_of(verify_socket_peer(a.get(), row.identity)), row.expected) << row.what;
}

TEST(LocalSocket, SystemIdentityReadsTheAuditSession) {
  const auto own = system_identity().own_logon_session();
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->find_first_not_of("0123456789"), std::string::npos) << *own;
  // Asking by our own pid must give the same session as asking for our own, since the peer check
  // compares values from these two sources.
  EXPECT_EQ(system_identity().logon_session(::getpid()), *own);
  // No process has pid 0, so the lookup has nothing to read and reports a missing identity.
  EXPECT_EQ(system_identity().logon_session(0), base::fail(missing_logon_identity_text));
  EXPECT_EQ(system_identity().user(), user_id_of(::geteuid()));

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  LocalSocket a(pair[0]);
  LocalSocket b(pair[1]);
  // Without an identity argument, the check uses the real one. Both ends belong to this process,
  // so user and session agree.
  EXPECT_EQ(text_of(verify_socket_peer(a.get())), "ok");
}

TEST(LocalSocket, ClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  test::TempDir dir;
  const fs::path path = dir.path() / "s";
  auto listener = LocalSocketListener::listen(LocalEndpoint(path), 4);
  ASSERT_TRUE(listener) << listener.error();
  // Let the other user reach the socket, so that only the peer check stands in its way.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  // Connecting needs write permission on the socket file and search permission on the folders
  // above it, which the 0711 gives without letting others list the folder.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  // The child leaves through _exit on every path. A normal exit could run cleanup inherited from
  // the parent, such as removing the socket file the parent still serves.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after the user is dropped the process no longer has the
    // right to change it. Exit codes 10, 11 and 12 tell which step failed.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    char byte;
    // Waits until the server closes the connection.
    ::_exit(::read(fd, &byte, 1) == 0 ? 0 : 12);
  }
  auto served = listener->accept();
  ASSERT_TRUE(served) << served.error();
  // The kernel records the credentials when the client connects, and the child had already changed
  // its user by then.
  EXPECT_EQ(peer_credentials(served->get())->user, UserId("65534"));
  EXPECT_EQ(text_of(verify_socket_peer(served->get())), foreign_peer_text);
  // This must come before waitpid: the child sits in read until the connection closes, and the two
  // would otherwise wait for each other forever.
  served->close();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace platform
