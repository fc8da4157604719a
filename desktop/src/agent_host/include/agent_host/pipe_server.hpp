// The agent pipe server: one long-running task of the desktop program that serves the pipe of
// this user, log-on session, profile and data root, checks each client's process before any
// byte is read, and hands each accepted client to its own connection task, at most 16 at once.
// It does no protocol work itself.
#pragma once

#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "agent_host/connection.hpp"
#include "agent_host/host_services.hpp"
#include "base/asio.hpp"
#include "base/semaphore.hpp"
#include "framework/app.hpp"
#include "platform/local_socket.hpp"

namespace quillet::agent_host {

// The pipe, opened and ours: its name, the listening socket (whose lock makes this process the
// first instance) and the permits of the connections served at once.
struct AgentPipe {
  std::string name;
  platform::LocalSocketListener listener;
  std::shared_ptr<ConnectionPermits> connection_permits;
};

// Names and creates the pipe from the shell's data root and profile. Fails when the name cannot
// be made or another process serves it.
tl::expected<AgentPipe, std::string> open_agent_pipe(const HostContext& host);

// The accept loop over an opened pipe. Ends (closing the pipe) only when accepting fails for
// good; clients refused for their identity or for want of a permit are closed unanswered.
asio::awaitable<void> serve_agent_pipe(AgentPipe pipe, HostContext host);

// The setup step's entry: opens the pipe and serves it on the calling executor; ends at once,
// silently, when the agent state is not registered or the pipe cannot be opened.
asio::awaitable<void> run_agent_pipe_server(framework::AppHandle app);

}  // namespace quillet::agent_host
