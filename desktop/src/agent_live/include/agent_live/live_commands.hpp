// The bodies of the main page's live-handler commands (agent_ready, agent_resolve,
// agent_progress, agent_validate): the window check, then the agent state's own bodies. The
// command layer reads the arguments and turns the result into the page's answer.
#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "agent_host/agent_state.hpp"
#include "records/page.hpp"

namespace quillet::agent_live {

// Each fails with the main-only gate's refusal, changing nothing, unless `window` is "main".
tl::expected<void, std::string> agent_ready_command(std::string_view window, agent_host::Agent& agent, bool closing);
// Receipt first, then the waiting live request; null also for an id nobody waits for.
tl::expected<void, std::string> agent_resolve_command(std::string_view window, agent_host::Agent& agent,
                                                      std::string_view request_id, agent::Outcome outcome);
// Only the receipt; the live request keeps waiting for agent_resolve.
tl::expected<void, std::string> agent_progress_command(std::string_view window, agent_host::Agent& agent,
                                                       std::string_view request_id, agent::Outcome outcome);
// The page document's validator; its failure text is passed on unchanged.
tl::expected<void, std::string> agent_validate_command(std::string_view window, const Page& page);

}  // namespace quillet::agent_live
