// Pipe naming from the user, log-on session, profile and data directory; the serving and
// connecting ends through the platform's private sockets; the peer checks; lock files.
#include "agent/pipe.hpp"

#include <string>
#include <utility>

#include "agent/limits.hpp"
#include "base/sha256.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "unicode/case_table.hpp"

namespace agent {

// Derives the name under which an agent is reached and wraps the platform's local sockets, peer
// checks and lock files for it. Both ends compute the name from the same inputs, turn it into an
// endpoint, and then either listen on it or connect to it. Once connected, each end checks the
// other through `verify_pipe_client` or `verify_pipe_server`, which are calls of their own that
// the caller has to make. Failures are returned as values, mostly as plain text.
std::string pipe_name_of(std::string_view user, std::string_view logon, std::string_view profile,
                         const std::filesystem::path& data_directory) {
  std::string identity;
  // Gives `user|logon|profile|` with the directory to follow. The bars keep neighbouring parts
  // from running together: without them user "10" with log-on "00" would hash like user "100" with
  // log-on "0". Any change to the order or the separators changes every name, and programs built
  // before and after it no longer meet.
  identity.append(user).append(1, '|').append(logon).append(1, '|').append(profile).append(1, '|');
  // Malformed parts of the path are replaced by U+FFFD, so such a directory still gets a stable
  // name.
  const std::string directory = base::utf8_lossy(platform::path_to_utf8(data_directory));
#ifdef _WIN32
  // Two spellings of a folder in other letter case name one data root there; the full mapping,
  // the one storage keys files with, so both programs derive the same name.
  quillet::unicode::append_lower(directory, identity);
#else
  identity.append(directory);
#endif
  // The hash is 64 hex digits whatever the length of the inputs, so the name has a fixed length.
  return std::string(pipe_name_prefix) + base::sha256_hex(identity);
}

tl::expected<std::string, std::string> agent_pipe_name(const std::filesystem::path& data_directory,
                                                       std::string_view profile,
                                                       const platform::IdentitySource& identity) {
  // Returns the error at once if there is no log-on session, so no name is built from an
  // incomplete identity.
  auto logon = QUILLET_TRY(identity.own_logon_session());
  return pipe_name_of(identity.user().text(), logon, profile, data_directory);
}

tl::expected<platform::LocalEndpoint, std::string> agent_pipe_endpoint(std::string_view pipe_name,
                                                                       const platform::IdentitySource& identity) {
  return platform::local_endpoint(pipe_name, identity);
}

// Puts the endpoint in a folder chosen by the caller, so no identity is needed to find one.
tl::expected<platform::LocalEndpoint, std::string> agent_pipe_endpoint(std::string_view pipe_name,
                                                                       const std::filesystem::path& folder) {
  return platform::local_endpoint_in(pipe_name, folder);
}

// Fails while another listener is serving the same endpoint.
tl::expected<platform::LocalSocketListener, std::string> create_pipe_instance(
    const platform::LocalEndpoint& endpoint, const platform::IdentitySource& identity) {
  return platform::LocalSocketListener::listen(endpoint, pipe_listen_backlog, identity);
}

// The error keeps its platform type instead of becoming a string; its message is in `text`.
tl::expected<platform::LocalSocket, platform::LocalConnectError> connect_pipe(
    const platform::LocalEndpoint& endpoint, const platform::IdentitySource& identity) {
  return platform::connect_local_socket(endpoint, identity);
}

// For credentials that are already at hand; the two functions below start from a socket handle.
tl::expected<void, std::string> verify_peer_process(const platform::PeerCredentials& peer,
                                                    const platform::IdentitySource& identity) {
  return platform::verify_peer(peer, identity);
}

tl::expected<void, std::string> verify_pipe_client(platform::NativeHandle socket, const platform::IdentitySource& identity) {
  return platform::verify_socket_peer(socket, identity);
}

tl::expected<void, std::string> verify_pipe_server(platform::NativeHandle socket, const platform::IdentitySource& identity) {
  return platform::verify_socket_peer(socket, identity);
}

tl::expected<platform::LockFile, std::string> open_lock_file(const std::filesystem::path& folder,
                                                             std::string_view file_name) {
  // The lock file cannot be created in a folder that does not exist, so missing folders are made
  // first.
  QUILLET_TRY(platform::create_folders(folder));
  return platform::LockFile::acquire(folder / std::string(file_name));
}

}  // namespace agent
