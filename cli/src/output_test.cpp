/*
 * Pins the exact bytes the client prints and the exit status that goes with them. Responses come
 * either from the client's own constructors or from host_answer, which stands in for an answer by
 * the desktop program. The expected lines fix key order, escaping and the final line feed, so a
 * change to the response writer shows up here.
 */
#include "output.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "agent/frame.hpp"

namespace cli {
namespace {

// The fixed 4 is the UUID version and the [89ab] its variant; only lowercase hex matches.
const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Uses a fixed envelope (protocol 1, "i:u", "i", 5), so a test varies only state, data and error.
agent::Response host_answer(std::string state, json::Value data, std::optional<agent::Failure> error = {}) {
  return agent::Response{1, "i:u", "i", 5, agent::Outcome{std::move(state), std::move(data), std::move(error)}};
}

TEST(ClientOutput, ClientFailureLine) {
  const agent::Response failure = client_failure(category::unavailable, "LOCALAPPDATA is required");
  EXPECT_TRUE(std::regex_match(failure.request_id, uuid_v4)) << failure.request_id;
  // Two failures must not share a request id.
  EXPECT_NE(failure.request_id, client_failure(category::unavailable, "x").request_id);
  const std::string line = format_response(failure, false);
  // The random id is taken from the response itself; everything else on the line is literal.
  EXPECT_EQ(line, R"({"protocol":1,"requestId":")" + failure.request_id +
                      R"(","instanceId":"","expiresAt":0,"state":"notApplied","data":null,)"
                      R"("error":{"category":"unavailable","message":"LOCALAPPDATA is required"}})"
                      "\n");
  EXPECT_EQ(exit_status(failure), 2);
}

TEST(ClientOutput, JsonLineEscapesControlsAndKeepsUtf8) {
  const auto response = host_answer("saved", json::Object{{"title", "新页\r\n\t\x01/"}, {"id", "p"}});
  EXPECT_EQ(format_response(response, false),
            "{\"protocol\":1,\"requestId\":\"i:u\",\"instanceId\":\"i\",\"expiresAt\":5,\"state\":\"saved\","
            "\"data\":{\"id\":\"p\",\"title\":\"新页\\r\\n\\t\\u0001/\"},\"error\":null}\n");
  EXPECT_EQ(exit_status(response), 0);
}

TEST(ClientOutput, TextOnlyPrintsTheBareText) {
  EXPECT_EQ(format_response(host_answer("read", json::Object{{"text", "a\nb"}}), true), "a\nb");
  EXPECT_EQ(format_response(host_answer("read", json::Object{{"text", ""}}), true), "");
  // A number under "text" is not converted; it prints nothing, like a missing key or data that is
  // no object.
  EXPECT_EQ(format_response(host_answer("read", json::Object{{"text", 5}}), true), "");
  EXPECT_EQ(format_response(host_answer("read", json::Object{{"title", "t"}}), true), "");
  EXPECT_EQ(format_response(host_answer("read", json::Array{}), true), "");
}

TEST(ClientOutput, ExitStatusByState) {
  const agent::Failure failure{"conflict", "m"};
  EXPECT_EQ(exit_status(host_answer("appliedPendingSave", nullptr, failure)), 3);
  EXPECT_EQ(exit_status(host_answer("unknown", nullptr, failure)), 4);
  // States are compared case-sensitively, so "Unknown" falls to the general status 2.
  EXPECT_EQ(exit_status(host_answer("Unknown", nullptr, failure)), 2);
  EXPECT_EQ(exit_status(host_answer("notApplied", nullptr, failure)), 2);
  // No error means success, whatever the state says.
  EXPECT_EQ(exit_status(host_answer("unknown", nullptr)), 0);
}

TEST(ClientOutput, SettleRetryResponse) {
  const RetryReceipt receipt{"R", "I", 9};
  const agent::Response failure = client_failure(category::timeout, "Handshake timed out");

  // The state moves from notApplied to unknown, which also turns exit status 2 into 4.
  const agent::Response retargeted = settle_retry_response(failure, true, receipt);
  EXPECT_EQ(format_response(retargeted, false),
            R"({"protocol":1,"requestId":"R","instanceId":"I","expiresAt":9,"state":"unknown","data":null,)"
            R"("error":{"category":"timeout","message":"Handshake timed out"}})"
            "\n");
  EXPECT_EQ(exit_status(retargeted), 4);
  // A receipt with an empty instance and expiry 0 still counts as one; the identity is replaced
  // all the same.
  EXPECT_EQ(settle_retry_response(failure, true, RetryReceipt{"R", "", 0}).instance_id, "");

  // Without a receipt there is no identity to move to, so the failure passes unchanged.
  EXPECT_EQ(settle_retry_response(failure, true, std::nullopt), failure);
  const auto read = host_answer("notApplied", nullptr, agent::Failure{"requestExpired", "m"});
  // An answer from the other side keeps its own id and state, even though a receipt is present.
  EXPECT_EQ(settle_retry_response(read, false, receipt), read);
  agent::Request sent;
  sent.request_id = "R";
  sent.instance_id = "I";
  sent.expires_at = 9;
  const auto lost = receipt_unavailable_response(sent);
  // This answer already has id "R", so settling it leaves it untouched.
  EXPECT_EQ(settle_retry_response(lost, true, receipt), lost);
  EXPECT_EQ(format_response(lost, false),
            R"({"protocol":1,"requestId":"R","instanceId":"I","expiresAt":9,"state":"unknown","data":null,)"
            R"("error":{"category":"timeout","message":"Receipt unavailable; query the original request before retrying"}})"
            "\n");
}

TEST(ClientOutput, HelloRequestAndRequestBody) {
  const agent::Request hello = new_hello_request();
  EXPECT_TRUE(std::regex_match(hello.request_id, uuid_v4));
  // The body names protocol, identity and operation in this order, with no line feed at its end.
  EXPECT_EQ(agent::encode_request_body(hello),
            R"({"protocol":1,"requestId":")" + hello.request_id + R"(","instanceId":"","expiresAt":0,"operation":{"type":"hello"}})");
}

}  // namespace
}  // namespace cli
