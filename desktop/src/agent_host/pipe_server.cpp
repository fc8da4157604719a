// The accept loop of the agent pipe.
#include "agent_host/pipe_server.hpp"

#include <chrono>
#include <utility>

#include "agent_host/clock_timer.hpp"
#include "agent_host/connection.hpp"
#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "base/try.hpp"
#include "platform/local_stream.hpp"

namespace quillet::agent_host {
namespace {

using namespace std::chrono_literals;

// How long the loop pauses when the process or system has run out of descriptors or memory.
constexpr base::Clock::Duration kAcceptBackOff = 100ms;

// Closes a peer without sending it a byte. The overload with an error code keeps a failed close
// from throwing out of the accept loop.
void close_unanswered(agent::PipeSocket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

}  // namespace

// Each step feeds the next: data root, profile and identity give the name, the name gives the
// endpoint, and the endpoint gives the listener. A failed step comes back as the error text, so a
// pipe that another server holds is reported here, before anything is served.
tl::expected<AgentPipe, std::string> open_agent_pipe(const HostContext& host) {
  const AgentServices& services = *host.services;
  const std::string_view profile = platform::profile_word(services.host.profile);
  auto name = QUILLET_TRY(agent::agent_pipe_name(services.host.data_root, profile, *services.identity));
  auto path = QUILLET_TRY(agent::agent_pipe_endpoint(name, *services.identity));
  auto listener = QUILLET_TRY(agent::create_pipe_instance(path, *services.identity));
  // The permits are shared because each connection's permit keeps a reference to them, so the
  // semaphore lives as long as its last holder.
  return AgentPipe{std::move(name), std::move(listener),
                   std::make_shared<ConnectionPermits>(agent::max_concurrent_connections)};
}

// Takes both arguments by value, so the coroutine's frame owns them while it is suspended; the
// clock reference below relies on that.
asio::awaitable<void> serve_agent_pipe(AgentPipe pipe, HostContext host) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  base::Clock& clock = host.agent->clock();
  const platform::IdentitySource& identity = *host.services->identity;

  auto acceptor = platform::LocalAcceptor::adopt(executor, pipe.listener);
  if (!acceptor) co_return;

  for (;;) {
    // Each connection gets a strand of its own, so its deadlines and its I/O never overlap.
    const asio::any_io_executor connection_executor = asio::make_strand(executor);
    auto accepted = co_await acceptor->accept(connection_executor);
    if (!accepted) {
      using Kind = platform::LocalAcceptError::Kind;
      // A fatal error ends the loop, retry_later pauses before the next accept, and other kinds
      // try again at once.
      if (accepted.error().kind == Kind::fatal) break;
      if (accepted.error().kind == Kind::retry_later) co_await sleep_for(clock, kAcceptBackOff);
      continue;
    }
    agent::PipeSocket socket = std::move(*accepted);
    // The peer is checked before a permit is taken, so a refused peer does not use up a place.
    if (!agent::verify_pipe_client(platform::handle_of(socket), identity)) {
      close_unanswered(socket);
      continue;
    }
    // Taking a permit does not wait: at the limit the new client is closed and the loop goes on
    // accepting.
    auto permit = pipe.connection_permits->semaphore.try_acquire();
    if (!permit) {
      close_unanswered(socket);
      continue;
    }
    // The permit moves into the serving coroutine, so the place is given back when that connection
    // ends.
    ConnectionPermit held{pipe.connection_permits, std::move(*permit)};
    auto serving = serve_agent_connection(std::move(socket), std::move(held), host);
    asio::co_spawn(connection_executor, std::move(serving), asio::detached);
  }
}

// Ends quietly when the application has no agent state or the pipe can't be opened.
asio::awaitable<void> run_agent_pipe_server(framework::AppHandle app) {
  auto host = host_context(app);
  if (!host) co_return;
  auto pipe = open_agent_pipe(*host);
  if (!pipe) co_return;
  auto serving = serve_agent_pipe(std::move(*pipe), *host);
  co_await std::move(serving);
}

}  // namespace quillet::agent_host
