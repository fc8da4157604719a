// Test support: the tables of the host's request checks and of the frames it closes unanswered,
// shared by the in-process tests and the tests of the real program. Each request row is a
// request and the outcome it must get, written as "state category message".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent_host/agent_state.hpp"

namespace quillet::agent_host::test_support {

struct CheckRow {
  std::string what;
  Request request;
  std::string expected;
};

// The rows for a host of `instance_id` whose clock reads `now`. `make` builds a request the
// host would take; `held` is a request whose receipt the host holds as pending; a request
// expiring at `beyond_retention` lies past the receipt retention.
std::vector<CheckRow> request_check_rows(const std::function<Request(Operation)>& make, const std::string& instance_id,
                                         std::uint64_t now, const Request& held, std::uint64_t beyond_retention);

// Bytes a client sends that the host must close the connection on without writing a byte.
// After a row with `end_writing` the client ends its side first: the host is still waiting.
struct FrameRow {
  std::string what;
  std::string bytes;
  bool end_writing = false;
};

// The rows, around `hello_body`, the body of a request the host would answer.
std::vector<FrameRow> unanswered_frame_rows(const std::string& hello_body);

}  // namespace quillet::agent_host::test_support
