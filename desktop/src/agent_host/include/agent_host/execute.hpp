// Running one checked agent request: one operation at a time behind the agent's FIFO lock, a
// wait for the main page's handler, the closing check, the host's own icon import and file
// intake, the hand-over of live operations to the main page ("agent-request") with a time limit
// on its answer, and the host's completion of status, image and attachments answers.
#pragma once

#include <cstddef>
#include <string_view>

#include "agent_host/agent_state.hpp"
#include "agent_host/host_services.hpp"
#include "agent/records/messages.hpp"
#include "base/asio.hpp"

namespace quillet::agent_host {

inline constexpr std::string_view kAgentRequestEvent = "agent-request";
inline constexpr std::string_view kIconLibraryChangedEvent = "icon-library-changed";
inline constexpr std::string_view kMainWindowLabel = "main";

// An attach names 1 to this many local files, each path at most this many bytes of UTF-8.
inline constexpr std::size_t kMaxAttachPaths = 64;
inline constexpr std::size_t kMaxAttachPathBytes = 131'072;

// The outcome of a request that passed the connection's checks (neither hello nor result).
// `request` must outlive the call.
asio::awaitable<Outcome> execute_agent_operation(const Request& request, HostContext host);

// On the UI thread: wakes the main page and emits "agent-request" to it; when either fails, the
// waiting live request is answered "notApplied", "notReady" with the failure's text.
void emit_agent_request(const HostContext& host, const agent::AgentRequest& request);

}  // namespace quillet::agent_host
