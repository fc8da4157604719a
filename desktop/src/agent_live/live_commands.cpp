// The main page's live-handler command bodies: the window check in front of the agent state.
#include "agent_live/live_commands.hpp"

#include <utility>

#include "base/try.hpp"
#include "commands/command_table.hpp"
#include "storage/document.hpp"

namespace quillet::agent_live {
namespace {

// Turns the shared gate into a result that QUILLET_TRY can pass on, so each command below starts
// with the same one-line check.
tl::expected<void, std::string> main_only(std::string_view window) {
  if (!commands::kMainOnly.admits(window)) return base::fail(commands::kMainOnly.refusal);
  return {};
}

}  // namespace

tl::expected<void, std::string> agent_ready_command(std::string_view window, agent_host::Agent& agent, bool closing) {
  // A refusal returns here, before the agent's ready and closing state is touched.
  QUILLET_TRY(main_only(window));
  agent_host::set_agent_ready(agent, closing);
  return {};
}

// The outcome is moved on only after the window check, so a refused call never reaches the
// receipts or the waiting request.
tl::expected<void, std::string> agent_resolve_command(std::string_view window, agent_host::Agent& agent,
                                                      std::string_view request_id, agent::Outcome outcome) {
  QUILLET_TRY(main_only(window));
  return agent_host::resolve_agent_request(agent, request_id, std::move(outcome));
}

tl::expected<void, std::string> agent_progress_command(std::string_view window, agent_host::Agent& agent,
                                                       std::string_view request_id, agent::Outcome outcome) {
  QUILLET_TRY(main_only(window));
  // Takes the same arguments as agent_resolve_command but goes to the receipt-only routine, which
  // leaves the request open for a later answer.
  return agent_host::record_agent_progress(agent, request_id, std::move(outcome));
}

tl::expected<void, std::string> agent_validate_command(std::string_view window, const Page& page) {
  QUILLET_TRY(main_only(window));
  // Only a failure matters here; on success the command answers with no value.
  QUILLET_TRY(storage::validate_page_document(page));
  return {};
}

}  // namespace quillet::agent_live
