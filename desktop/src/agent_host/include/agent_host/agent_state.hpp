// The desktop program's agent state (managed state, one per process): this host instance's id,
// the FIFO lock that lets one operation run at a time, the live requests waiting for the main
// page, the receipts, and the page's two flags. Also the bodies through which the page's agent
// commands act on it. Lock order: the operation lock first; the pending-request and receipt
// mutexes are each held for one map operation and never together.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "agent_host/live_reply.hpp"
#include "agent/receipts.hpp"
#include "agent/records/messages.hpp"
#include "base/clock.hpp"
#include "base/poisonable.hpp"
#include "base/semaphore.hpp"

namespace quillet::agent_host {

using agent::Failure;
using agent::Operation;
using agent::Outcome;
using agent::ReceiptCache;
using agent::Request;
using agent::Response;

// The page's commands answer this when one of the agent's mutexes is broken.
inline constexpr std::string_view kAgentUnavailableText = "Agent unavailable";

using PendingRequests = std::map<std::string, ReplySender, std::less<>>;

class Agent {
 public:
  // The clock is the one every time limit and expiry of the host is read from.
  explicit Agent(std::string instance_id, base::Clock& clock = base::system_clock());
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Fixed for the life of the process: every Response's instanceId and the required prefix
  // (with ":") of every request id.
  const std::string instance_id;
  base::FifoLock operation_lock;
  base::Poisonable<PendingRequests> pending_requests;
  base::Poisonable<ReceiptCache> receipts;
  // Set by the page's agent_ready; read by the executor without a lock.
  std::atomic<bool> handler_ready{false};
  std::atomic<bool> closing{false};

  base::Clock& clock() const { return *clock_; }

 private:
  base::Clock* clock_;
};

// Body of agent_ready: the handler is declared (for good) and `closing` follows the call.
void set_agent_ready(Agent& agent, bool closing);

// Body of agent_resolve: the receipt (if held) takes the outcome first, then the waiting live
// request (if any) is answered with it. "Agent unavailable" on a broken mutex.
tl::expected<void, std::string> resolve_agent_request(Agent& agent, std::string_view request_id, Outcome outcome);

// Body of agent_progress: only the receipt (if held) takes the outcome.
tl::expected<void, std::string> record_agent_progress(Agent& agent, std::string_view request_id, Outcome outcome);

// A live request that could not be delivered to the page: when it still waits, it is answered
// "notApplied", "notReady" with `message`. Does nothing once it stopped waiting (or when the
// mutex is broken: the executor then runs into its own time limit).
void fail_live_request(Agent& agent, std::string_view request_id, std::string_view message);

// Enters a live request, replacing (and so closing) an entry under the same id.
tl::expected<void, std::string> insert_live_request(Agent& agent, const std::string& request_id, ReplySender sender);
// Removes the entry of `request_id` when it still feeds `mine`.
void remove_live_request(Agent& agent, std::string_view request_id, const ReplyReceiver& mine);

}  // namespace quillet::agent_host
