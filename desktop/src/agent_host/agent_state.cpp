// The agent state and the bodies of the page's agent commands.
#include "agent_host/agent_state.hpp"

#include <optional>
#include <utility>

#include "base/try.hpp"

namespace quillet::agent_host {

Agent::Agent(std::string instance_id, base::Clock& clock)
    : instance_id(std::move(instance_id)), receipts(clock), clock_(&clock) {}

void set_agent_ready(Agent& agent, bool closing) {
  agent.handler_ready.store(true);
  agent.closing.store(closing);
}

namespace {

// Takes the entry out under the mutex; the caller sends on it (or drops it) after unlocking.
tl::expected<std::optional<ReplySender>, std::string> take_live_request(Agent& agent, std::string_view request_id) {
  auto pending = QUILLET_TRY(agent.pending_requests.lock_or(kAgentUnavailableText));
  const auto found = pending->find(request_id);
  if (found == pending->end()) return std::optional<ReplySender>();
  std::optional<ReplySender> taken(std::move(found->second));
  pending->erase(found);
  return taken;
}

tl::expected<void, std::string> complete_receipt(Agent& agent, std::string_view request_id, const Outcome& outcome) {
  auto receipts = QUILLET_TRY(agent.receipts.lock_or(kAgentUnavailableText));
  receipts->complete_receipt(request_id, outcome);
  return {};
}

}  // namespace

tl::expected<void, std::string> resolve_agent_request(Agent& agent, std::string_view request_id, Outcome outcome) {
  // The receipt first, so that a client woken by the answer already finds it stored.
  QUILLET_TRY(complete_receipt(agent, request_id, outcome));
  auto taken = QUILLET_TRY(take_live_request(agent, request_id));
  if (taken) (void)taken->send(std::move(outcome));
  return {};
}

tl::expected<void, std::string> record_agent_progress(Agent& agent, std::string_view request_id, Outcome outcome) {
  return complete_receipt(agent, request_id, outcome);
}

void fail_live_request(Agent& agent, std::string_view request_id, std::string_view message) {
  auto taken = take_live_request(agent, request_id);
  if (!taken || !*taken) return;
  (void)(*taken)->send(agent::failure_outcome(agent::state::not_applied, agent::category::not_ready, message));
}

tl::expected<void, std::string> insert_live_request(Agent& agent, const std::string& request_id, ReplySender sender) {
  std::optional<ReplySender> replaced;
  {
    auto pending = QUILLET_TRY(agent.pending_requests.lock_or(kAgentUnavailableText));
    auto& slot = (*pending)[request_id];
    replaced.emplace(std::move(slot));
    slot = std::move(sender);
  }
  // `replaced` closes its channel here, outside the mutex.
  return {};
}

void remove_live_request(Agent& agent, std::string_view request_id, const ReplyReceiver& mine) {
  std::optional<ReplySender> removed;
  {
    auto pending = agent.pending_requests.lock();
    if (!pending) return;
    const auto found = (*pending)->find(request_id);
    if (found == (*pending)->end() || found->second.channel_id() != mine.channel_id()) return;
    removed.emplace(std::move(found->second));
    (*pending)->erase(found);
  }
}

}  // namespace quillet::agent_host
