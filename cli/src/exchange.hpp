// The client's two exchanges on a connected pipe: the hello, then the one request, each raced
// against the run's deadline.
#pragma once

#include <optional>

#include <tl/expected.hpp>

#include "agent/frame.hpp"
#include "agent/records/messages.hpp"
#include "platform/descriptor.hpp"
#include "types.hpp"

namespace cli {

// The accepted hello answer, or the client failure it comes to: "Handshake timed out",
// "Unsupported protocol", or the frame or JSON error's text.
tl::expected<agent::Response, agent::Response> exchange_hello(platform::NativeHandle socket, const agent::Deadline& deadline);

// The answer as read, whatever its identity; any failure is the receipt-unavailable answer.
// The bool is true when the client made the answer itself.
struct RequestAnswer {
  agent::Response response;
  bool made_by_client = false;
};
RequestAnswer exchange_request(platform::NativeHandle socket, const agent::Request& request, const agent::Deadline& deadline);

// Lets the desktop program bring its window forward for `open` and `expand`. Window managers
// here give focus by their own rules, so there is nothing to grant; failures never matter.
void allow_host_foreground(platform::NativeHandle socket);

// The envelope: the retried identity when given, else the host's instance, a colon and a fresh
// UUID, expiring ten minutes from `now_millis`.
agent::Request build_request(const agent::Response& hello, const Cli& cli, agent::Operation operation,
                             std::int64_t now_millis);

}  // namespace cli
