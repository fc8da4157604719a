// Client-made responses, the request body and the printed forms.
#include "output.hpp"

#include <utility>

#include "agent/protocol.hpp"

namespace cli {

agent::Request new_hello_request() {
  agent::Request request;
  request.protocol = agent::protocol_version;
  // The generator for instance ids also serves for request ids; each call gives a new one, so two
  // client failures can be told apart.
  request.request_id = agent::new_instance_id();
  request.operation = agent::op::Hello{};
  return request;
}

agent::Outcome failure_outcome_with_text(std::string_view state, std::string_view category, std::string message) {
  return agent::Outcome{std::string(state), json::Value(), agent::Failure{std::string(category), std::move(message)}};
}

// The hello request is built only to supply the envelope and is not sent from here.
agent::Response client_failure(std::string_view category, std::string message) {
  const agent::Request hello = new_hello_request();
  return agent::new_agent_response(hello, "",
                                   failure_outcome_with_text(state::not_applied, category, std::move(message)));
}

agent::Response receipt_unavailable_response(const agent::Request& sent) {
  return agent::new_agent_response(sent, sent.instance_id,
                                   agent::failure_outcome(state::unknown, category::timeout, receipt_unavailable_text));
}

agent::Response settle_retry_response(agent::Response answer, bool made_by_client,
                                      const std::optional<RetryReceipt>& receipt) {
  // The last test leaves an answer alone that already carries the retried id, such as one from
  // receipt_unavailable_response.
  if (!made_by_client || !receipt || answer.request_id == receipt->request_id) return answer;
  agent::Failure failure = answer.outcome.error.value_or(agent::Failure{});
  // Only the identity is filled in, since this request exists to supply the new envelope. Category
  // and message are kept, while the state becomes unknown because the first attempt may have taken
  // effect.
  agent::Request retried;
  retried.request_id = receipt->request_id;
  retried.instance_id = receipt->instance_id;
  retried.expires_at = receipt->expires_at;
  return agent::new_agent_response(
      retried, receipt->instance_id,
      failure_outcome_with_text(state::unknown, failure.category, std::move(failure.message)));
}

// In text mode a client failure prints nothing, as its data is null; only the exit status still
// tells.
std::string format_response(const agent::Response& response, bool text_only) {
  std::string out;
  if (text_only) {
    if (const auto* data = response.outcome.data.if_object()) {
      if (const auto* text = data->find("text")) {
        if (const auto* string = text->if_string()) out = *string;
      }
    }
    return out;
  }
  agent::write_agent_response(out, response);
  out.push_back('\n');
  return out;
}

int exit_status(const agent::Response& response) {
  // The error decides before the state: "unknown" without an error still exits with 0.
  if (!response.outcome.error) return 0;
  if (response.outcome.state == state::applied_pending_save) return 3;
  if (response.outcome.state == state::unknown) return 4;
  return 2;
}

}  // namespace cli
