// The connection loop and the checks of each request.
#include "agent_host/connection.hpp"

#include <string>
#include <utility>
#include <variant>

#include "agent_host/clock_timer.hpp"
#include "agent_host/execute.hpp"
#include "agent/limits.hpp"
#include "agent/protocol.hpp"

namespace quillet::agent_host {
namespace {

namespace op = agent::op;
using agent::failure_outcome;

// The receipts mutex is broken only after a holder failed mid-change; nothing can be answered
// from it or stored in it any more.
Outcome receipts_unavailable(std::string_view state) {
  // The caller picks the state: a result query gets "unknown", since the original request may have
  // run, while a changing request gets "notApplied", since it was stopped before running.
  return failure_outcome(state, agent::category::not_ready, kAgentUnavailableText);
}

}  // namespace

bool takes_receipt(const Operation& operation) { return ::agent::changes_data(operation); }

// Gives one of three results: an answer to send as it is, nothing (run it without a receipt), or
// nothing with the flag set (run it, then complete its receipt). Beginning the receipt comes last,
// so a request refused by an earlier check leaves no trace.
CheckedRequest check_agent_request(Agent& agent, const Request& request,
                                   const std::function<json::Value()>& hello_data) {
  if (request.protocol != agent::protocol_version) {
    return {failure_outcome(agent::state::not_applied, agent::category::protocol_mismatch, "Expected protocol 1")};
  }
  // Hello comes before the identity checks because a client learns the instance id from its
  // answer.
  if (std::holds_alternative<op::Hello>(request.operation)) {
    return {agent::outcome_with_data("read", hello_data())};
  }
  // "now" is read anew for each comparison.
  if (request.instance_id != agent.instance_id || request.expires_at <= now_unix_millis(agent.clock())) {
    return {failure_outcome(agent::state::unknown, agent::category::request_expired,
                            "Instance changed or request expired; inspect the page before issuing a new request")};
  }
  // An expiry of exactly now plus the retention still passes; one millisecond more is refused. A
  // request thus cannot stay valid for longer than the retention period.
  const std::size_t id_bytes = request.request_id.size();
  if (id_bytes == 0 || id_bytes > agent::max_request_id_bytes ||
      request.expires_at > now_unix_millis(agent.clock()) + agent::retention_ms) {
    return {failure_outcome(agent::state::not_applied, agent::category::invalid_input, "Invalid request identity or expiry")};
  }
  // The colon belongs to the comparison: without it, instance "ab" would accept an id such as
  // "abc:1".
  const std::string prefix = agent.instance_id + ":";
  if (!request.request_id.starts_with(prefix)) {
    return {failure_outcome(agent::state::unknown, agent::category::request_expired, "Request ID belongs to another instance")};
  }
  // A result query carries the id of the request it asks about, not one of its own.
  if (std::holds_alternative<op::Result>(request.operation)) {
    auto receipts = agent.receipts.lock();
    if (!receipts) return {receipts_unavailable(agent::state::unknown)};
    return {(*receipts)->lookup_receipt(request.request_id)};
  }
  if (!takes_receipt(request.operation)) return {};
  auto receipts = agent.receipts.lock();
  if (!receipts) return {receipts_unavailable(agent::state::not_applied)};
  // Looking up and beginning happen under one lock, so of two connections sending the same request
  // only one gets to run it. The other is given the held outcome.
  std::optional<Outcome> held = (*receipts)->begin_receipt(request);
  if (held) return {std::move(held)};
  return {std::nullopt, true};
}

json::Value agent_hello_data(const HostContext& host) {
  json::Value data = agent::hello_capabilities(platform::profile_word(host.services->host.profile),
                                                 host.agent->handler_ready.load());
  data["appVersion"] = host.app.package_version();
  data["storageReady"] = host.services->storage.ready();
  return data;
}

asio::awaitable<Outcome> answer_agent_request(const Request& request, HostContext host) {
  Agent& agent = *host.agent;
  const std::function<json::Value()> hello = [&host] { return agent_hello_data(host); };
  // `request` is only a reference, so the caller must keep it alive until this coroutine ends; the
  // connection loop does so by awaiting it in place.
  CheckedRequest checked = check_agent_request(agent, request, hello);
  if (checked.answer) co_return std::move(*checked.answer);

  auto executing = execute_agent_operation(request, host);
  Outcome outcome = co_await std::move(executing);
  // A timed-out live request may still complete: its receipt waits for the page's answer.
  const bool gave_up = outcome.error && outcome.error->category == agent::category::timeout;
  // Other failures are stored too, so a repeat gets the same answer without a second run. Storing
  // a time-out would overwrite progress the page has already reported.
  if (checked.takes_receipt && !gave_up) {
    if (auto receipts = agent.receipts.lock()) (*receipts)->complete_receipt(request.request_id, outcome);
  }
  co_return outcome;
}

asio::awaitable<void> serve_agent_connection(agent::PipeSocket socket, ConnectionPermit permit, HostContext host) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  base::Clock& clock = host.agent->clock();
  // Closing the socket is what ends a stuck read or write: the pending operation fails and the
  // loop leaves.
  const std::function<void()> cut_off = [&socket] {
    boost::system::error_code ignored;
    socket.close(ignored);
  };
  for (int requests_read = 0; requests_read < agent::max_requests_per_connection;) {
    ++requests_read;
    Deadline reading(executor, clock, agent::request_read_timeout, cut_off);
    auto request = co_await agent::async_read_request(socket);
    reading.cancel();
    // A read can succeed just as the limit fires. The socket is closed by then, so the request
    // must not be run for an answer nobody could receive.
    if (!request || reading.fired()) break;

    auto answering = answer_agent_request(*request, host);
    Outcome outcome = co_await std::move(answering);
    const Response response = agent::new_agent_response(*request, host.agent->instance_id, std::move(outcome));

    Deadline writing(executor, clock, agent::response_write_timeout, cut_off);
    auto written = co_await agent::async_write_response(socket, response);
    writing.cancel();
    if (!written || writing.fired()) break;
  }
  // The socket is closed before the permit is given back, so a freed permit does not stand for a
  // connection still open.
  cut_off();
  permit.permit.release();
}

}  // namespace quillet::agent_host
