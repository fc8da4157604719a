// The request-check rows.
#include "agent_host/testing/check_table.hpp"

#include <utility>

#include "agent/frame.hpp"
#include "agent/limits.hpp"

namespace quillet::agent_host::test_support {

namespace op = agent::op;

// Builds rows of a name, a request and the expected outcome as describe() writes it: state,
// category and message. The caller must pass as `held` a request whose receipt is still pending,
// and as `beyond_retention` an expiry later than now + 600'000, or the rows built on them expect
// the wrong text.
std::vector<CheckRow> request_check_rows(const std::function<Request(Operation)>& make, const std::string& instance_id,
                                         std::uint64_t now, const Request& held, std::uint64_t beyond_retention) {
  // Starts from a request of `make` and then applies the change, so a row differs from an ordinary
  // request just in what its name says. The change runs at once, which is why the rows may capture
  // locals by reference.
  const auto with = [&](Operation operation, const std::function<void(Request&)>& change) {
    Request request = make(std::move(operation));
    change(request);
    return request;
  };
  const std::string& id = instance_id;
  const std::string expired =
      "unknown requestExpired Instance changed or request expired; inspect the page before issuing a new request";
  const std::string invalid = "notApplied invalidInput Invalid request identity or expiry";
  const std::string unknown_request = "unknown unknownRequest No retained receipt; inspect before issuing a new request";
  const std::string other_instance = "unknown requestExpired Request ID belongs to another instance";
  const std::string pending = "unknown pending Accepted; query this request for its result";
  const std::string reused = "notApplied requestIdReused ID already used with a different payload or expiry";
  const std::string mismatch = "notApplied protocolMismatch Expected protocol 1";
  // A query for the held receipt: it has the held ID but its own operation and expiry, and still
  // expects pending, not a reused ID.
  Request result_of_held = make(op::Result{});
  result_of_held.request_id = held.request_id;

  // The rows sit on both sides of each limit. With an instance ID of 36 bytes, 36 + 1 + 92 makes
  // the refused 129 and 36 + 1 + 91 the accepted 128. An expiry equal to now is already expired,
  // while now + 600'000 is still accepted. Requests that pass these checks without a receipt
  // expect unknownRequest, which shows that they reached the lookup.
  return {
      {"hello of protocol 2", with(op::Hello{}, [](Request& r) { r.protocol = 2; }), mismatch},
      {"create of protocol 0", with(op::Create{}, [](Request& r) { r.protocol = 0; }), mismatch},
      {"another instance", with(op::Status{}, [](Request& r) { r.instance_id = "old"; }), expired},
      {"result from an earlier instance", with(op::Result{}, [](Request& r) { r.instance_id = "old"; }), expired},
      {"expiresAt now", with(op::Status{}, [&](Request& r) { r.expires_at = now; }), expired},
      {"expiresAt 0", with(op::Create{"t", "x"}, [](Request& r) { r.expires_at = 0; }), expired},
      {"expiresAt beyond the retention", with(op::Status{}, [&](Request& r) { r.expires_at = beyond_retention; }),
       invalid},
      {"empty requestId", with(op::Status{}, [](Request& r) { r.request_id = ""; }), invalid},
      {"requestId of 129 bytes",
       with(op::Status{}, [&](Request& r) { r.request_id = id + ":" + std::string(128 - id.size(), 'x'); }), invalid},
      {"requestId of 128 bytes",
       with(op::Result{}, [&](Request& r) { r.request_id = id + ":" + std::string(127 - id.size(), 'x'); }),
       unknown_request},
      {"requestId that is only the prefix", with(op::Result{}, [&](Request& r) { r.request_id = id + ":"; }),
       unknown_request},
      {"expiresAt at the retention", with(op::Result{}, [&](Request& r) { r.expires_at = now + 600'000; }),
       unknown_request},
      {"requestId of another instance",
       with(op::Status{}, [](Request& r) { r.request_id = "0b6e2c43-aaaa-4bbb-8ccc-000000000000:x"; }), other_instance},
      {"requestId without the colon", with(op::Status{}, [&](Request& r) { r.request_id = id + "x"; }), other_instance},
      {"result of the held receipt", result_of_held, pending},
      {"the held request again", held, pending},
      {"its id with another expiry",
       with(op::Create{"t", "x"},
            [&](Request& r) {
              r.request_id = held.request_id;
              // One more than the held expiry is enough to make the ID count as reused.
              r.expires_at = held.expires_at + 1;
            }),
       reused},
      {"its id with another payload",
       with(op::Create{"t", "y"},
            [&](Request& r) {
              r.request_id = held.request_id;
              // ID and expiry both equal the held ones, which leaves the payload as the cause of
              // the refusal.
              r.expires_at = held.expires_at;
            }),
       reused},
  };
}

// Frames that the host must drop without an answer. The body passed in should be a valid hello, so
// that the zero and big-endian rows fail by their length alone.
std::vector<FrameRow> unanswered_frame_rows(const std::string& hello_body) {
  const auto size = static_cast<std::uint32_t>(hello_body.size());
  // The length with its high byte first. A body of 100 bytes gives 00 00 00 64, which a reader
  // that takes the low byte first sees as 1,677,721,600.
  const std::string big_endian{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                               static_cast<char>(size >> 8), static_cast<char>(size)};
  // Just the header is sent, so the announced length has to be refused before any body arrives.
  const auto over = agent::frame_header(static_cast<std::uint32_t>(agent::request_frame_budget + 1));
  // The strings are built with explicit sizes because they hold zero bytes, at which a plain
  // literal would end. The row that is not a request has 4 length bytes and 11 of JSON, 15 in all;
  // the trailing row counts its extra "x" in the length 3, so the frame is whole but its JSON is
  // not.
  return {
      {"budget + 1", std::string(reinterpret_cast<const char*>(over.data()), over.size())},
      {"zero length", std::string(4, '\0') + hello_body},
      {"big-endian length", big_endian + hello_body},
      {"not a request", std::string("\x0b\0\0\0{\"hello\":1}", 15)},
      {"trailing bytes", std::string("\x03\0\0\0{}x", 7)},
      {"ended inside the length", std::string("\x05\0", 2), true},
  };
}

}  // namespace quillet::agent_host::test_support
