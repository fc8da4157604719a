// Test support: the table of the host's request checks, shared by the in-process tests and
// the tests of the real program. Each row is a request and the outcome it must get, written
// as "state category message".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/agent_state.hpp"

namespace quillet::agent::testing {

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

}  // namespace quillet::agent::testing
