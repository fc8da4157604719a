// Private local sockets: the stand-in for a named pipe that only the same user in the same
// log-on session can reach. A pipe name "\\.\pipe\Quillet-<name>" is the socket file <name> in
// a per-user folder (0700, checked without following links); the socket is 0600; the first
// server is whoever holds flock on "<socket>.lock", which also makes replacing a stale socket
// file safe. Peers are judged by the uid the kernel recorded for the connection (SO_PEERCRED)
// and by the audit session id of the peer's process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/lock_file.hpp"

namespace platform {

inline constexpr std::string_view missing_logon_identity_text = "Missing logon identity";
inline constexpr std::string_view foreign_peer_text = "Pipe peer belongs to another user or logon";

// Who a process is, as far as the local sockets care. The user is our effective uid (what
// SO_PEERCRED reports of a peer); the log-on session is the decimal audit session id, where
// 4294967295 ("no log-in session") is an ordinary value shared by every process outside one.
class IdentitySource {
 public:
  virtual ~IdentitySource() = default;
  virtual uid_t user() const = 0;
  virtual tl::expected<std::string, std::string> own_logon_session() const = 0;
  // Of another process. A pid of 0 or less (a peer the kernel could not name) has none.
  virtual tl::expected<std::string, std::string> logon_session(pid_t pid) const = 0;
};

// geteuid() and /proc/<pid>/sessionid. An unreadable or malformed session file gives
// "Missing logon identity"; a process that no longer exists gives the OS error.
const IdentitySource& system_identity();

// What the kernel recorded of the process at the other end when the connection was made.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};

tl::expected<PeerCredentials, std::string> peer_credentials(int socket_fd);

// The peer must be our user and in our log-on session; otherwise "Pipe peer belongs to another
// user or logon". A peer of another user is refused before its session is looked at.
tl::expected<void, std::string> verify_peer(const PeerCredentials& peer,
                                            const IdentitySource& identity = system_identity());
tl::expected<void, std::string> verify_socket_peer(int socket_fd, const IdentitySource& identity = system_identity());

// The folder of our sockets (not created here): /run/user/<uid>/quillet when /run/user/<uid> is
// a directory of that user, else /tmp/quillet-agent-<uid>. Derived from the uid alone, so two
// programs with different environments still agree.
std::filesystem::path local_socket_folder(uid_t uid);

// The socket file of a pipe name "\\.\pipe\Quillet-<name>" inside `folder`. The name must be
// plain ([A-Za-z0-9._-], not "." or "..") and the whole path must fit a socket address.
tl::expected<std::filesystem::path, std::string> local_socket_path(std::string_view pipe_name,
                                                                   const std::filesystem::path& folder);

// Creates the folder (mode 0700; its parent must exist) when missing, then checks it.
tl::expected<void, std::string> prepare_private_folder(const std::filesystem::path& folder, uid_t owner);
// A real directory (not a link), owned by `owner`, with no group or other permission bits.
tl::expected<void, std::string> check_private_folder(const std::filesystem::path& folder, uid_t owner);

// A connected socket descriptor that closes itself.
class LocalSocket {
 public:
  LocalSocket() = default;
  explicit LocalSocket(int fd) : fd_(fd) {}
  LocalSocket(LocalSocket&& other) noexcept;
  LocalSocket& operator=(LocalSocket&& other) noexcept;
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;
  ~LocalSocket();

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up (to an event loop that will close it).
  int release();
  void close();

 private:
  int fd_ = -1;
};

// The serving end: the lock, then the listening socket.
class LocalSocketListener {
 public:
  // Prepares the private folder, takes "<socket_path>.lock" without waiting (failing with the
  // OS error while another server holds it), removes a socket file left by a server that died,
  // binds, sets the file to 0600 and listens. The descriptor is close-on-exec and blocking.
  static tl::expected<LocalSocketListener, std::string> listen(const std::filesystem::path& socket_path, int backlog,
                                                               const IdentitySource& identity = system_identity());

  LocalSocketListener() = default;
  LocalSocketListener(LocalSocketListener&& other) noexcept;
  LocalSocketListener& operator=(LocalSocketListener&& other) noexcept;
  LocalSocketListener(const LocalSocketListener&) = delete;
  LocalSocketListener& operator=(const LocalSocketListener&) = delete;
  // Removes the socket file (it is still ours: nobody replaces it while we hold the lock), then
  // releases the lock. Keep the listener for as long as the socket is served, also after
  // release_fd().
  ~LocalSocketListener();

  // The listening descriptor (-1 once released).
  int fd() const { return fd_; }
  // Hands the listening descriptor over (to an acceptor that will close it); the lock and the
  // socket file stay with this object.
  int release_fd();
  const std::filesystem::path& path() const { return path_; }

  // A blocking accept of one connection (close-on-exec), or the OS error.
  tl::expected<LocalSocket, std::string> accept() const;

 private:
  void close();

  int fd_ = -1;
  std::filesystem::path path_;
  LockFile lock_;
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

// Connects without waiting to the socket at `socket_path`. When its folder exists, it must be
// private to our user (else an error of kind other). The socket is close-on-exec and
// non-blocking.
tl::expected<LocalSocket, LocalConnectError> connect_local_socket(const std::filesystem::path& socket_path,
                                                                  const IdentitySource& identity = system_identity());

}  // namespace platform
