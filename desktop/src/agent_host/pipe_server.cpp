// The accept loop of the agent pipe.
#include "agent_host/pipe_server.hpp"

#include <cerrno>
#include <chrono>
#include <utility>

#include "agent_host/clock_timer.hpp"
#include "agent_host/connection.hpp"
#include "agent/limits.hpp"
#include "agent/pipe.hpp"
#include "base/try.hpp"

namespace quillet::agent_host {
namespace {

using namespace std::chrono_literals;

// How long the loop pauses when the process or system has run out of descriptors or memory.
constexpr base::Clock::Duration kAcceptBackOff = 100ms;

enum class AcceptFailure { retry_now, retry_later, fatal };

// accept(2) reports failures of one pending connection, or a momentary shortage, beside the
// failures of the listening socket itself; only the latter end the server.
AcceptFailure classify(const boost::system::error_code& error) {
  if (error.category() != boost::system::system_category()) return AcceptFailure::fatal;
  switch (error.value()) {
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case EAGAIN:
      return AcceptFailure::retry_now;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::retry_later;
    default:
      return AcceptFailure::fatal;
  }
}

void close_unanswered(agent::PipeSocket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

}  // namespace

tl::expected<AgentPipe, std::string> open_agent_pipe(const HostContext& host) {
  const AgentServices& services = *host.services;
  const std::string_view profile = platform::profile_word(services.host.profile);
  auto name = QUILLET_TRY(agent::agent_pipe_name(services.host.data_root, profile, *services.identity));
  auto path = QUILLET_TRY(agent::agent_pipe_endpoint(name, *services.identity));
  auto listener = QUILLET_TRY(agent::create_pipe_instance(path, *services.identity));
  return AgentPipe{std::move(name), std::move(listener),
                   std::make_shared<ConnectionPermits>(agent::max_concurrent_connections)};
}

asio::awaitable<void> serve_agent_pipe(AgentPipe pipe, HostContext host) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  base::Clock& clock = host.agent->clock();
  const platform::IdentitySource& identity = *host.services->identity;

  asio::local::stream_protocol::acceptor acceptor(executor);
  {
    platform::LocalSocket listening(pipe.listener.release_handle());
    boost::system::error_code error;
    acceptor.assign(asio::local::stream_protocol(), listening.get(), error);
    if (error) co_return;
    (void)listening.release();
  }

  for (;;) {
    // Each connection gets a strand of its own, so its deadlines and its I/O never overlap.
    const asio::any_io_executor connection_executor = asio::make_strand(executor);
    boost::system::error_code error;
    agent::PipeSocket socket =
        co_await acceptor.async_accept(connection_executor, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      const AcceptFailure failure = classify(error);
      if (failure == AcceptFailure::fatal) break;
      if (failure == AcceptFailure::retry_later) co_await sleep_for(clock, kAcceptBackOff);
      continue;
    }
    if (!agent::verify_pipe_client(socket.native_handle(), identity)) {
      close_unanswered(socket);
      continue;
    }
    auto permit = pipe.connection_permits->semaphore.try_acquire();
    if (!permit) {
      close_unanswered(socket);
      continue;
    }
    ConnectionPermit held{pipe.connection_permits, std::move(*permit)};
    auto serving = serve_agent_connection(std::move(socket), std::move(held), host);
    asio::co_spawn(connection_executor, std::move(serving), asio::detached);
  }
}

asio::awaitable<void> run_agent_pipe_server(framework::AppHandle app) {
  auto host = host_context(app);
  if (!host) co_return;
  auto pipe = open_agent_pipe(*host);
  if (!pipe) co_return;
  auto serving = serve_agent_pipe(std::move(*pipe), *host);
  co_await std::move(serving);
}

}  // namespace quillet::agent_host
