// The agent pipe's name, its serving end, the peer checks and the lock files. Here the pipe is
// a private Unix socket (platform/local_socket.hpp); the name stays the logical pipe name both
// programs derive, and the platform maps it to the socket file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/local_socket.hpp"
#include "platform/lock_file.hpp"

namespace agent {

inline constexpr std::string_view pipe_name_prefix = "\\\\.\\pipe\\Quillet-agent-v1-";

// The prefix and the SHA-256 hex of "<user>|<logon>|<profile>|<data directory>". The data
// directory's bytes are made valid UTF-8 (U+FFFD for bad sequences, on Windows for a lone
// surrogate). On Linux they keep their case, two folders differing in case being two data roots;
// on Windows they are lower-cased with the full mapping and the final-sigma rule.
std::string pipe_name_of(std::string_view user, std::string_view logon, std::string_view profile,
                         const std::filesystem::path& data_directory);

// The same from our own user and log-on session.
tl::expected<std::string, std::string> agent_pipe_name(
    const std::filesystem::path& data_directory, std::string_view profile,
    const platform::IdentitySource& identity = platform::system_identity());

// Where the pipe of a name is reached: the platform's endpoint for our user (or, for tests, in
// `folder`).
tl::expected<platform::LocalEndpoint, std::string> agent_pipe_endpoint(
    std::string_view pipe_name, const platform::IdentitySource& identity = platform::system_identity());
tl::expected<platform::LocalEndpoint, std::string> agent_pipe_endpoint(std::string_view pipe_name,
                                                                       const std::filesystem::path& folder);

// The serving end of the pipe: one listener takes every connection, so there is only the
// first instance to create. Fails while another process serves the name.
tl::expected<platform::LocalSocketListener, std::string> create_pipe_instance(
    const platform::LocalEndpoint& endpoint, const platform::IdentitySource& identity = platform::system_identity());

// Connects to the pipe without waiting; no peer check yet (see verify_pipe_server).
tl::expected<platform::LocalSocket, platform::LocalConnectError> connect_pipe(
    const platform::LocalEndpoint& endpoint, const platform::IdentitySource& identity = platform::system_identity());

// The process at the other end of a connection must be our user in our log-on session:
// "Pipe peer belongs to another user or logon", "Missing logon identity" or an OS error.
tl::expected<void, std::string> verify_peer_process(
    const platform::PeerCredentials& peer, const platform::IdentitySource& identity = platform::system_identity());
// The host's check of a client, and the client's check of the host, by the credentials the
// system recorded for the connection.
tl::expected<void, std::string> verify_pipe_client(
    platform::NativeHandle socket, const platform::IdentitySource& identity = platform::system_identity());
tl::expected<void, std::string> verify_pipe_server(
    platform::NativeHandle socket, const platform::IdentitySource& identity = platform::system_identity());

// Creates the folder and its parents, then opens and locks the file without waiting. Callers
// take every failure for a lock another process holds.
tl::expected<platform::LockFile, std::string> open_lock_file(const std::filesystem::path& folder,
                                                             std::string_view file_name);

}  // namespace agent
