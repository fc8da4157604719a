// The hello data, instance ids, the response constructor and the protocol writers.
#include "agent/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/version.hpp"
#include "json/write.hpp"

namespace agent {
namespace {

// The members are assigned in another order (profile before connectionReady), so the expected text
// holds only because the JSON object writes its keys sorted.
TEST(AgentProtocol, HelloCapabilitiesAreWrittenInKeyOrder) {
  EXPECT_EQ(json::to_text(hello_capabilities("production", false)),
            R"({"appVersion":")" + std::string(base::client_version) +
                R"(","connectionReady":true,"handlerReady":false,"profile":"production",)"
            R"("requestTimeoutMs":30000,"retentionMs":600000})");
  EXPECT_EQ(*hello_capabilities("automation", true).find("handlerReady"), json::Value(true));
}

// 8-4-4-4-12 lower-case hex digits, version digit 4, variant digit 8, 9, a or b.
bool is_uuid_v4(const std::string& id) {
  // Checked first, because the fixed indexes 14 and 19 below need the full length.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // At the four dash positions only '-' passes, and elsewhere only a lower-case hex digit, so
    // both a misplaced dash and an upper-case 'A' are refused.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version; index 19 opens the
  // fourth (14 + 4 + 1) and holds the variant.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(AgentProtocol, InstanceIdsAreRandomVersion4Uuids) {
  const std::string first = new_instance_id();
  const std::string second = new_instance_id();
  EXPECT_TRUE(is_uuid_v4(first)) << first;
  EXPECT_TRUE(is_uuid_v4(second)) << second;
  EXPECT_NE(first, second);
}

TEST(AgentProtocol, ResponseCarriesProtocolOneAndTheRequestEnvelope) {
  Request request;
  // Protocol 7 and the instance id "client said" both differ from the expected values, so a
  // constructor that copied either one from the request would fail here.
  request.protocol = 7;
  request.request_id = "host:r";
  request.instance_id = "client said";
  request.expires_at = 1234;
  const Response response =
      new_agent_response(request, "host", failure_outcome("notApplied", "protocolMismatch", "Unsupported protocol"));
  EXPECT_EQ(response.protocol, 1u);
  EXPECT_EQ(response.request_id, "host:r");
  EXPECT_EQ(response.instance_id, "host");
  EXPECT_EQ(response.expires_at, 1234u);
  std::string text;
  write_agent_response(text, response);
  // The envelope keeps its own field order, not the sorted order of a json::Value, which would put
  // "data" first. The absent data is written as null, not left out.
  EXPECT_EQ(text, R"({"protocol":1,"requestId":"host:r","instanceId":"host","expiresAt":1234,"state":"notApplied",)"
                  R"("data":null,"error":{"category":"protocolMismatch","message":"Unsupported protocol"}})");
}

TEST(AgentProtocol, WritersGiveTheRecordForms) {
  std::string failure;
  write_failure_json(failure, Failure{"busy", "Wait"});
  EXPECT_EQ(failure, R"({"category":"busy","message":"Wait"})");

  std::string outcome;
  // The data is built as b, a and comes out as a, b, while state, data and error keep their fixed
  // order around it.
  write_outcome_json(outcome, outcome_with_data("read", json::Value(json::Object{{"b", 1}, {"a", 2}})));
  EXPECT_EQ(outcome, R"({"state":"read","data":{"a":2,"b":1},"error":null})");

  std::string operation;
  write_operation_json(operation, Operation(op::Rename{"p", 3, "T"}));
  EXPECT_EQ(operation, R"({"type":"rename","id":"p","revision":3,"title":"T"})");
}

}  // namespace
}  // namespace agent
