// Connecting to the agent pipe, and starting the desktop program when none serves it: one
// attempt every 40 ms until the run's deadline, with "agent-launch.lock" deciding which of
// several clients launches and "agent-host.lock" telling whether a program is already up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "agent/records/messages.hpp"
#include "base/clock.hpp"
#include "platform/local_socket.hpp"
#include "platform/lock_file.hpp"
#include "services.hpp"

namespace cli {

inline constexpr const char* launch_lock_name = "agent-launch.lock";
inline constexpr const char* host_lock_name = "agent-host.lock";
#if defined(_WIN32)
inline constexpr const char* desktop_program_name = "quillet.exe";
#else
inline constexpr const char* desktop_program_name = "quillet";
#endif
inline constexpr const char* agent_start_switch = "--agent-start";

// Opens the pipe and checks that its server is our user in our log-on session before a byte
// is written; a server that fails the check is an "other" failure.
tl::expected<platform::LocalSocket, platform::LocalConnectError> connect_agent_pipe(
    const platform::LocalEndpoint& endpoint, const platform::IdentitySource& identity);

// Kept for the whole run: the launch lock is closed once connected, or when the run ends.
struct ConnectState {
  bool launched = false;
  std::optional<platform::LockFile> launch_lock;
};

tl::expected<platform::LocalSocket, agent::Response> connect_or_launch(const platform::LocalEndpoint& endpoint,
                                                                       const std::filesystem::path& data_root,
                                                                       base::Clock::SteadyTime deadline,
                                                                       bool has_request_id,
                                                                       const ClientServices& services,
                                                                       ConnectState& state);

// "quillet" in the folder of the running client.
tl::expected<std::filesystem::path, std::string> desktop_program_path();

// Starts the program with "--agent-start" in a new session with its standard streams on
// /dev/null, so that neither a closed terminal nor a caller reading our output waits on it.
// The child is not watched.
tl::expected<void, std::string> launch_desktop_program(const std::filesystem::path& program);

}  // namespace cli
