// Hello and request exchanges over the blocking frame form with the run's one deadline.
#include "exchange.hpp"

#include <utility>

#include "agent/limits.hpp"
#include "agent/protocol.hpp"
#include "base/try.hpp"
#include "output.hpp"

namespace cli {

tl::expected<agent::Response, agent::Response> exchange_hello(platform::NativeHandle socket, const agent::Deadline& deadline) {
  const agent::Request hello = new_hello_request();
  // Turns a frame error into the client's own answer. Only a timeout gets the timeout category;
  // the rest become "unavailable" with the frame error's text.
  const auto failure = [](const agent::FrameError& error) {
    if (error.kind == agent::FrameErrorKind::timed_out)
      return client_failure(category::timeout, std::string(handshake_timed_out_text));
    return client_failure(category::unavailable, error.text);
  };
  // The error is mapped before QUILLET_TRY sees it, because the early return has to carry a
  // Response, not a FrameError.
  QUILLET_TRY(agent::write_request_frame(socket, hello, deadline).map_error(failure));
  agent::Response answer = QUILLET_TRY(agent::read_response_frame(socket, deadline).map_error(failure));
  if (answer.protocol != agent::protocol_version)
    return tl::unexpected(client_failure(category::protocol_mismatch, std::string(unsupported_protocol_text)));
  return answer;
}

RequestAnswer exchange_request(platform::NativeHandle socket, const agent::Request& request, const agent::Deadline& deadline) {
  // A failed write gets the same answer as a failed read: part of the frame may already be out, so
  // the client cannot tell what the host received.
  if (auto written = agent::write_request_frame(socket, request, deadline); !written)
    return {receipt_unavailable_response(request), true};
  auto answer = agent::read_response_frame(socket, deadline);
  if (!answer) return {receipt_unavailable_response(request), true};
  return {std::move(*answer), false};
}

void allow_host_foreground(platform::NativeHandle) {}

agent::Request build_request(const agent::Response& hello, const Cli& cli, agent::Operation operation,
                             std::int64_t now_millis) {
  agent::Request request;
  request.protocol = agent::protocol_version;
  // The three identity fields are chosen one by one, each from its option when given. With
  // instance "a1" and no options, the request id is "a1:" followed by a new id.
  request.request_id = cli.request_id ? *cli.request_id : hello.instance_id + ":" + agent::new_instance_id();
  request.instance_id = cli.instance ? *cli.instance : hello.instance_id;
  // With `now_millis` at 1,000,000 and ten minutes of retention, the request expires at 1,600,000.
  request.expires_at =
      cli.expires_at ? *cli.expires_at : static_cast<std::uint64_t>(now_millis) + agent::retention_ms;
  request.operation = std::move(operation);
  return request;
}

}  // namespace cli
