// One accepted agent connection: at most two requests read in turn, each under its read time
// limit, each checked in a fixed order and answered with exactly one response under its write
// time limit. hello and result are answered by the host itself, changing requests are guarded
// by receipts, everything else runs through the operation executor.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "agent_host/agent_state.hpp"
#include "agent/frame_asio.hpp"
#include "agent_host/host_services.hpp"
#include "base/asio.hpp"
#include "base/semaphore.hpp"
#include "json/value.hpp"

namespace quillet::agent_host {

// Requests that change pages, files or icons: they take a receipt.
bool takes_receipt(const Operation& operation);

// What the checks decided for one request: the answer to send, or none (execute it). A request
// that goes on to execution and takes a receipt has its pending receipt begun already.
struct CheckedRequest {
  std::optional<Outcome> answer;
  bool takes_receipt = false;
};

// The checks of one request, in order: protocol, hello (answered with `hello_data()`), instance
// and expiry, id and expiry bounds, the instance prefix of the id, result (from the receipts),
// and the receipt of a changing request.
CheckedRequest check_agent_request(Agent& agent, const Request& request,
                                   const std::function<json::Value()>& hello_data);

// hello's data: the capabilities with this program's version and the storage's readiness.
json::Value agent_hello_data(const HostContext& host);

// The outcome of one request: checked, executed when the checks let it through, and stored in
// its receipt unless the executor gave up waiting ("timeout"). `request` must outlive the call.
asio::awaitable<Outcome> answer_agent_request(const Request& request, HostContext host);

// The server's connection permits, shared with the connection tasks that hold one of them.
struct ConnectionPermits {
  explicit ConnectionPermits(std::size_t count) : semaphore(count) {}
  base::Semaphore semaphore;
};

// One connection's permit; it goes back before its semaphore can.
struct ConnectionPermit {
  std::shared_ptr<ConnectionPermits> permits;
  base::Semaphore::Permit permit;
};

// Serves the connection until two requests are answered, a read or write fails, or a time limit
// passes; then closes it and gives the permit back. Run it on a strand of its own.
asio::awaitable<void> serve_agent_connection(agent::PipeSocket socket, ConnectionPermit permit, HostContext host);

}  // namespace quillet::agent_host
