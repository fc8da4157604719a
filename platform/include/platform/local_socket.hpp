// Private local sockets: a local endpoint that only the same user in the same log-on session
// can reach. On POSIX a pipe name "\\.\pipe\Quillet-<name>" is the socket file <name> in a
// per-user folder (0700, checked without following links); the socket is 0600; the first
// server is whoever holds the lock on "<socket>.lock", which also makes replacing a stale
// socket file safe. On Windows it is the named pipe itself, with an access list for our user
// alone and overlapped handles. Peers are judged by the user of the peer's process and by its
// log-on session.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "platform/descriptor.hpp"
#include "platform/identity.hpp"
#include "platform/lock_file.hpp"

namespace platform {

inline constexpr std::string_view foreign_peer_text = "Pipe peer belongs to another user or logon";

// What the system recorded of the process at the other end when the connection was made.
struct PeerCredentials {
  ProcessId process = 0;
  UserId user;
  // The peer's log-on session as the system identity tells it, when it came with the rest (on
  // Windows from the same token), so that the check does not ask the system again.
  std::optional<std::string> session;
};

tl::expected<PeerCredentials, std::string> peer_credentials(NativeHandle socket);

// The peer must be our user and in our log-on session; otherwise "Pipe peer belongs to another
// user or logon". A peer of another user is refused before its session is looked at.
tl::expected<void, std::string> verify_peer(const PeerCredentials& peer,
                                            const IdentitySource& identity = system_identity());
tl::expected<void, std::string> verify_socket_peer(NativeHandle socket,
                                                   const IdentitySource& identity = system_identity());

// Where a private local server is reached: here the socket file of a pipe name; on Windows the
// pipe name itself.
class LocalEndpoint {
 public:
  LocalEndpoint() = default;
  explicit LocalEndpoint(std::filesystem::path location) : location_(std::move(location)) {}
  const std::filesystem::path& location() const { return location_; }
  friend bool operator==(const LocalEndpoint&, const LocalEndpoint&) = default;

 private:
  std::filesystem::path location_;
};

// The endpoint of a pipe name "\\.\pipe\Quillet-<name>" for our user: here the socket file
// <name> in local_socket_folder. The name must be plain ([A-Za-z0-9._-], not "." or "..") and
// the whole path must fit a socket address.
tl::expected<LocalEndpoint, std::string> local_endpoint(std::string_view pipe_name,
                                                        const IdentitySource& identity = system_identity());
// The same in `folder` instead of the per-user one.
tl::expected<LocalEndpoint, std::string> local_endpoint_in(std::string_view pipe_name,
                                                           const std::filesystem::path& folder);

// The folder of our sockets (not created here): /run/user/<uid>/quillet when /run/user/<uid> is
// a directory of that user, else /tmp/quillet-agent-<uid>. Derived from the user alone, so two
// programs with different environments still agree.
std::filesystem::path local_socket_folder(const UserId& user);

// Creates the folder (private to the user; its parent must exist) when missing, then checks it.
tl::expected<void, std::string> prepare_private_folder(const std::filesystem::path& folder, const UserId& owner);
// A real directory (not a link), owned by `owner`, with no group or other permission bits.
tl::expected<void, std::string> check_private_folder(const std::filesystem::path& folder, const UserId& owner);

// A connected socket.
using LocalSocket = Descriptor;

// Two sockets connected to each other, as threads of one program or a test use them.
struct LocalSocketPair {
  LocalSocket first;
  LocalSocket second;
};
tl::expected<LocalSocketPair, std::string> connected_local_sockets();

// Transfers on a connected socket that never wait, whether or not the socket blocks, and never
// raise a broken-pipe signal. A receive of 0 bytes is the end of the stream.
tl::expected<std::size_t, IoError> send_now(NativeHandle socket, std::string_view bytes);
tl::expected<std::size_t, IoError> receive_now(NativeHandle socket, char* data, std::size_t size);
// wait_ready for a connected socket: true once a transfer in that direction may not block,
// false when `timeout` passed first (a negative timeout waits for ever). A named pipe tells no
// free room for writing, so there "writable" is a short pause after which a send tries again.
tl::expected<bool, std::string> wait_socket_ready(NativeHandle socket, Readiness readiness,
                                                  std::chrono::milliseconds timeout);

// The serving end: the lock, then the listening socket.
class LocalSocketListener {
 public:
  // Prepares the private folder, takes "<socket file>.lock" without waiting (failing with the
  // OS error while another server holds it), removes a socket file left by a server that died,
  // binds, makes the file private to the user and listens. The socket is kept from spawned
  // programs and blocks.
  static tl::expected<LocalSocketListener, std::string> listen(const LocalEndpoint& endpoint, int backlog,
                                                               const IdentitySource& identity = system_identity());

  LocalSocketListener() = default;
  LocalSocketListener(LocalSocketListener&& other) noexcept;
  LocalSocketListener& operator=(LocalSocketListener&& other) noexcept;
  LocalSocketListener(const LocalSocketListener&) = delete;
  LocalSocketListener& operator=(const LocalSocketListener&) = delete;
  // Removes the socket file (it is still ours: nobody replaces it while we hold the lock), then
  // releases the lock. Keep the listener for as long as the socket is served, also after
  // release_handle().
  ~LocalSocketListener();

  // The listening socket (invalid_handle once released).
  NativeHandle handle() const { return socket_.get(); }
  // Hands the listening socket over (to an acceptor that will close it); the lock and the
  // socket file stay with this object.
  NativeHandle release_handle() { return socket_.release(); }
  const LocalEndpoint& endpoint() const { return endpoint_; }

  // A blocking accept of one connection (kept from spawned programs), or the OS error.
  tl::expected<LocalSocket, std::string> accept() const;

 private:
  void close();

#if defined(_WIN32)
  // The listening instance of the pipe: the first one, then each one accept() makes.
  mutable Descriptor socket_;
  LocalEndpoint endpoint_;
#else
  Descriptor socket_;
  LocalEndpoint endpoint_;
  LockFile lock_;
#endif
};

struct LocalConnectError {
  enum class Kind {
    // No server: no socket file, or a file nobody listens on (left by a server that died).
    not_found,
    // The server's backlog is full.
    busy,
    other,
  };
  Kind kind = Kind::other;
  std::string text;
};

// Connects without waiting to the socket of `endpoint`. When its folder exists, it must be
// private to our user (else an error of kind other). The socket is kept from spawned programs
// and does not block.
tl::expected<LocalSocket, LocalConnectError> connect_local_socket(const LocalEndpoint& endpoint,
                                                                  const IdentitySource& identity = system_identity());

}  // namespace platform
