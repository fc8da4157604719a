// The private named pipe as a Unix socket: folder choice and checks, name mapping,
// the locked listener, the non-waiting connect and transfers, and the peer check.
#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/os_error.hpp"
#include "platform/files.hpp"
#include "io_error.hpp"
#include "user_ids.hpp"
#include "base/try.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view pipe_prefix = "\\\\.\\pipe\\Quillet-";

// Strictly less, because socket_address also copies the closing NUL.
bool fits_socket_address(const fs::path& path) { return path.native().size() < sizeof(sockaddr_un{}.sun_path); }

// The path must have passed fits_socket_address: the copy has no bound of its own. listen and
// connect_local_socket both test it first.
sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// With no slash allowed, the name stays a single entry of the socket folder. "." and ".." need
// their own test because dots pass the character check.
bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string not_private_text(const fs::path& folder) {
  return "Socket folder is not private to this user: " + folder.string();
}

}  // namespace

// The kernel records these credentials when the connection is made, so a later change of uid in
// the peer does not alter them.
tl::expected<PeerCredentials, std::string> peer_credentials(NativeHandle socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return os_error(errno);
  return PeerCredentials{credentials.pid, user_id_of(credentials.uid), std::nullopt};
}

// Passes only when both user and logon session match. A session that cannot be read also fails,
// with the lookup's own error instead of the refusal text.
tl::expected<void, std::string> verify_peer(const PeerCredentials& peer, const IdentitySource& identity) {
  const auto refused = [] { return base::fail(foreign_peer_text); };
  if (peer.user != identity.user()) return refused();
  // The session comes from the peer's pid, read now; the uid above is the kernel's record of
  // the connection itself, so a pid taken over by another user's process cannot pass.
  auto peer_session = identity.logon_session(peer.process);
  if (!peer_session) return tl::unexpected(std::move(peer_session.error()));
  auto own_session = identity.own_logon_session();
  if (!own_session) return tl::unexpected(std::move(own_session.error()));
  if (*peer_session != *own_session) return refused();
  return {};
}

tl::expected<void, std::string> verify_socket_peer(NativeHandle socket, const IdentitySource& identity) {
  auto peer = peer_credentials(socket);
  if (!peer) return tl::unexpected(std::move(peer.error()));
  return verify_peer(*peer, identity);
}

// Creates nothing, only picks a path. For the id text "1000" it is /run/user/1000/quillet if
// /run/user/1000 is a real directory owned by the user, otherwise /tmp/quillet-agent-1000. Server
// and client each work it out, so both must reach the same answer to meet.
fs::path local_socket_folder(const UserId& user) {
  const std::string& id = user.text();
  const fs::path runtime = fs::path("/run/user") / id;
  const auto status = status_no_follow(runtime);
  if (status && status->is_directory() && status->owner == user) return runtime / "quillet";
  return fs::path("/tmp") / ("quillet-agent-" + id);
}

// Maps the part after the prefix to a file name: \\.\pipe\Quillet-main in folder /tmp/x becomes
// /tmp/x/main.
tl::expected<LocalEndpoint, std::string> local_endpoint_in(std::string_view pipe_name, const fs::path& folder) {
  // The prefix test must come first: substr would throw on a name shorter than the prefix.
  if (!pipe_name.starts_with(pipe_prefix) || !plain_name(pipe_name.substr(pipe_prefix.size()))) {
    return os_error(EINVAL);
  }
  fs::path path = folder / std::string(pipe_name.substr(pipe_prefix.size()));
  // Socket addresses hold at most 107 bytes and a NUL; a cut path would name another file.
  if (!fits_socket_address(path)) return os_error(ENAMETOOLONG);
  return LocalEndpoint(std::move(path));
}

tl::expected<LocalEndpoint, std::string> local_endpoint(std::string_view pipe_name, const IdentitySource& identity) {
  return local_endpoint_in(pipe_name, local_socket_folder(identity.user()));
}

// An existing folder is no error here, since the check that follows decides whether it will do.
// Only the last level is made, so a missing parent fails with ENOENT.
tl::expected<void, std::string> prepare_private_folder(const fs::path& folder, const UserId& owner) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  return check_private_folder(folder, owner);
}

tl::expected<void, std::string> check_private_folder(const fs::path& folder, const UserId& owner) {
  auto status = status_no_follow(folder);
  if (!status) return tl::unexpected(std::move(status.error()));
  if (!status->exists()) return os_error(ENOENT);
  // Links are not followed, so a symlink is no directory here. The owner matters because other
  // users can create names in /tmp first. Any group or other bit fails: 0700 & 077 is 0, but 0750
  // & 077 is 050.
  if (!status->is_directory() || status->owner != owner || (status->mode & 077) != 0) {
    return tl::unexpected(not_private_text(folder));
  }
  return {};
}

// Both ends are connected from the start and have no file, so neither folder nor lock is involved.
tl::expected<LocalSocketPair, std::string> connected_local_sockets() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return os_error(errno);
  return LocalSocketPair{LocalSocket(ends[0]), LocalSocket(ends[1])};
}

// May take fewer bytes than given; the caller has to send the rest. MSG_DONTWAIT keeps this call
// from waiting whatever the socket's mode, so a full buffer returns an IoError marked as
// would-block. MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE.
tl::expected<std::size_t, IoError> send_now(NativeHandle socket, std::string_view bytes) {
  for (;;) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno != EINTR) return tl::unexpected(io_error(errno));
  }
}

// With a non-zero size, 0 means the peer has closed its sending side; having no data yet is an
// IoError marked as would-block.
tl::expected<std::size_t, IoError> receive_now(NativeHandle socket, char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(socket, data, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return tl::unexpected(io_error(errno));
  }
}

tl::expected<bool, std::string> wait_socket_ready(NativeHandle socket, Readiness readiness,
                                                  std::chrono::milliseconds timeout) {
  return wait_ready(socket, readiness, timeout);
}

namespace {

// The lock a server holds beside its socket file.
fs::path lock_path_of(const fs::path& socket_path) { return socket_path.native() + ".lock"; }

}  // namespace

// The order matters: private folder, lock, removal of the old socket file, bind, chmod, listen.
// Each step relies on the one before it.
tl::expected<LocalSocketListener, std::string> LocalSocketListener::listen(const LocalEndpoint& endpoint, int backlog,
                                                                           const IdentitySource& identity) {
  const fs::path& socket_path = endpoint.location();
  if (!fits_socket_address(socket_path)) return os_error(ENAMETOOLONG);
  const fs::path folder = socket_path.parent_path();
  if (auto ready = prepare_private_folder(folder.empty() ? fs::path(".") : folder, identity.user()); !ready) {
    return tl::unexpected(std::move(ready.error()));
  }
  // Does not wait: while another server holds the lock, this fails and that server's socket file
  // is left untouched.
  auto lock = LockFile::acquire(lock_path_of(socket_path));
  if (!lock) return tl::unexpected(std::move(lock.error()));

  // Holding the lock, any socket file here is one a dead server left behind.
  const auto existing = status_no_follow(socket_path);
  if (!existing) return tl::unexpected(existing.error());
  // A directory at this path is left alone, and bind then fails because the name is taken.
  if (existing->exists() && !existing->is_directory()) {
    if (auto removed = remove_file(socket_path); !removed) return tl::unexpected(std::move(removed.error()));
  }

  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return os_error(errno);
  const sockaddr_un address = socket_address(socket_path);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return os_error(errno);
  // Until the lock moves in here, an early return only drops the lock and does not unlink the
  // socket path.
  LocalSocketListener listener;
  listener.endpoint_ = endpoint;
  listener.lock_ = std::move(*lock);
  // From here on the destructor removes the file again. The folder already keeps others out;
  // chmod (not umask, which is process-wide) narrows the file itself.
  if (::chmod(socket_path.c_str(), 0600) != 0) return os_error(errno);
  // Comes after chmod, so no client can connect before the mode is narrowed. Until this call a
  // connect is refused, which connect_local_socket reports as not_found.
  if (::listen(fd.get(), backlog) != 0) return os_error(errno);
  listener.socket_ = std::move(fd);
  return listener;
}

LocalSocketListener::LocalSocketListener(LocalSocketListener&& other) noexcept
    : socket_(std::move(other.socket_)), endpoint_(std::exchange(other.endpoint_, {})), lock_(std::move(other.lock_)) {}

// Closes its own socket first, so the files of the old endpoint are removed while its lock is
// still held.
LocalSocketListener& LocalSocketListener::operator=(LocalSocketListener&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = std::move(other.socket_);
    endpoint_ = std::exchange(other.endpoint_, {});
    lock_ = std::move(other.lock_);
  }
  return *this;
}

LocalSocketListener::~LocalSocketListener() { close(); }

// Unlinks only while holding the lock, so it cannot delete the socket of a server that took over.
// A second call does nothing, as the lock is gone and the endpoint is empty; a moved-from listener
// likewise has no path left to remove.
void LocalSocketListener::close() {
  socket_.reset();
  // The socket goes before its lock file, so a copy that takes the lock next finds neither.
  if (lock_.held() && !endpoint_.location().empty()) {
    ::unlink(endpoint_.location().c_str());
    lock_.remove_and_release(lock_path_of(endpoint_.location()));
  }
  lock_.release();
  endpoint_ = {};
}

// Waits for a connection if the listening socket is blocking. Who connected is a separate
// question, answered by verify_socket_peer.
tl::expected<LocalSocket, std::string> LocalSocketListener::accept() const {
  for (;;) {
    const int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return LocalSocket(fd);
    if (errno != EINTR) return os_error(errno);
  }
}

tl::expected<LocalSocket, LocalConnectError> connect_local_socket(const LocalEndpoint& endpoint,
                                                                  const IdentitySource& identity) {
  using Kind = LocalConnectError::Kind;
  const auto fail = [](Kind kind, std::string text) {
    return tl::unexpected(LocalConnectError{kind, std::move(text)});
  };
  const fs::path& socket_path = endpoint.location();
  if (!fits_socket_address(socket_path)) return fail(Kind::other, base::os_error_text(ENAMETOOLONG));
  const fs::path folder = socket_path.parent_path().empty() ? fs::path(".") : socket_path.parent_path();
  const auto status = status_no_follow(folder);
  if (!status) return fail(Kind::other, status.error());
  // Tested ahead of check_private_folder so that a missing folder counts as not_found, like a
  // missing server, and not as other.
  if (!status->exists()) return fail(Kind::not_found, base::os_error_text(ENOENT));
  if (auto private_folder = check_private_folder(folder, identity.user()); !private_folder) {
    return fail(Kind::other, std::move(private_folder.error()));
  }

  // SOCK_NONBLOCK makes a full backlog fail with EAGAIN instead of waiting; the returned socket
  // stays non-blocking.
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fail(Kind::other, base::last_os_error_text());
  const sockaddr_un address = socket_address(socket_path);
  // A Unix-socket connect does not wait: it succeeds at once or fails at once.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    // ENOENT means no socket file and ECONNREFUSED a file nobody listens on, so both say that no
    // server is there. EAGAIN means a server exists but its backlog is full.
    const Kind kind = (error == ENOENT || error == ECONNREFUSED) ? Kind::not_found
                      : error == EAGAIN                          ? Kind::busy
                                                                 : Kind::other;
    return fail(kind, base::os_error_text(error));
  }
  return fd;
}

}  // namespace platform
