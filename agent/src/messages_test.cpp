// The agent pipe messages: `Request` from frame text, `Outcome` as a command argument, the
// client's `Response` reader and its order of detection, and the writers of the response, the
// outcome and the "agent-request" payload.
#include "agent/records/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/arguments.hpp"

namespace agent {
namespace {

// The position suffix of a text reader's error. The texts here are single lines; columns count
// from 1, and 0 stands for an empty text.
std::string at(std::string_view error, std::size_t column) {
  return std::string(error) + " at line 1 column " + std::to_string(column);
}

// Gives back either the error or the rewritten text, so one string comparison covers success and
// failure alike.
std::string request_round(std::string_view text) {
  auto request = read_agent_request(text);
  if (!request) return request.error();
  std::string out;
  write_request(out, *request);
  return out;
}

TEST(AgentRecordsRequest, ReadsBothFormsAndWritesTheObject) {
  const std::string golden =
      R"({"protocol":1,"requestId":"i:u","instanceId":"i","expiresAt":99,"operation":{"type":"hello"}})";
  // The array form goes by position: protocol, requestId, instanceId, expiresAt, operation.
  // Whatever form comes in, the object form goes out.
  EXPECT_EQ(request_round(R"([1,"i:u","i",99,{"type":"hello"}])"), golden);
  EXPECT_EQ(request_round(golden), golden);
  // Reversed members and outer white space change nothing in the output, since the writer has its
  // own order.
  EXPECT_EQ(request_round(
                R"( {"operation":{"type":"hello"},"expiresAt":99,"instanceId":"i","requestId":"i:u","protocol":1} )"),
            golden);
  // The host refuses other versions; reading them is not the reader's business.
  EXPECT_EQ(request_round(
                R"({"protocol":2,"requestId":"r","instanceId":"i","expiresAt":0,"operation":["read","p"]})"),
            R"({"protocol":2,"requestId":"r","instanceId":"i","expiresAt":0,"operation":{"type":"read","id":"p","scope":"all"}})");
}

TEST(AgentRecordsRequest, Failures) {
  const std::string keys = "one of `protocol`, `requestId`, `instanceId`, `expiresAt`, `operation`";
  // Kept by name so that a row can use the text's own length as its column: a missing member is
  // noticed only at the closing brace, the last character.
  const std::string_view missing = R"({"protocol":1,"requestId":"r","instanceId":"i","expiresAt":1})";
  const std::string_view inner = R"({"protocol":1,"requestId":"r","instanceId":"i","expiresAt":1,"operation":{"type":"read"}})";
  const std::string_view short_array = R"([1,"i:u","i",99])";
  // Columns mark where the reader stood when it gave up. For `-1` that is the end of the number,
  // 12 + 2 = 14; for the unknown "trace" it is the end of the key, 14 + 7 = 21, before its value
  // is looked at.
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {R"({"protocol":-1,"requestId":"r","instanceId":"i","expiresAt":1,"operation":{"type":"hello"}})",
       at("invalid value: integer `-1`, expected u32", 14)},
      {R"({"protocol":1,"trace":1,"requestId":"r","instanceId":"i","expiresAt":1,"operation":{"type":"hello"}})",
       at("unknown field `trace`, expected " + keys, 21)},
      {R"({"protocol":1,"requestId":"r","requestId":"s"})", at("duplicate field `requestId`", 41)},
      {R"({"protocol":1,"requestId":"r","instanceId":"i","expiresAt":1.0})", at("invalid type: floating point `1.0`, expected u64", 62)},
      {missing, at("missing field `operation`", missing.size())},
      {short_array, at("invalid length 4, expected struct Request with 5 elements", short_array.size())},
      {R"([1,"i:u","i",99,{"type":"hello"},1])", at("trailing characters", 34)},
      {R"([1,"i:u","i",99,{"type":"hello"}] x)", at("trailing characters", 35)},
      {R"("hello")", at("invalid type: string \"hello\", expected struct Request", 7)},
      {"", at("EOF while parsing a value", 0)},
      // A failure inside the operation is the request's failure.
      {inner, at("missing field `id`", inner.size())},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(request_round(text), error) << text;
}

// The nesting limit counts the whole frame: the request and operation objects included.
TEST(AgentRecordsRequest, NestingLimitCountsTheWholeFrame) {
  // The brackets sit inside two objects, the request and its operation. Depth 125 makes 127 levels
  // and passes; 126 makes 128 and is refused.
  const auto frame = [](int document_depth) {
    return R"({"protocol":1,"requestId":"r","instanceId":"i","expiresAt":1,"operation":{"type":"replace","id":"p","revision":1,"document":)" +
           std::string(static_cast<std::size_t>(document_depth), '[') +
           std::string(static_cast<std::size_t>(document_depth), ']') + "}}";
  };
  EXPECT_TRUE(read_agent_request(frame(125)));
  auto deep = read_agent_request(frame(126));
  ASSERT_FALSE(deep);
  // `rfind` with position 0 is a starts-with test, so the column is left open.
  EXPECT_EQ(deep.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << deep.error();
}

// The body is parsed into a tree first and the outcome is read from that, which is why these
// errors carry no line and column.
std::string outcome_argument(std::string_view command, std::string_view body_text) {
  auto body = json::parse(body_text);
  EXPECT_TRUE(body) << body.error();
  json::Arguments args(command, *body);
  auto outcome = args.get<Outcome>("outcome");
  if (!outcome) return outcome.error();
  std::string out;
  write_outcome_json(out, *outcome);
  return out;
}

TEST(AgentRecordsOutcome, ReadAsCommandArgument) {
  // Names the argument and the command. Even a body without the argument gets this prefix,
  // followed by a message of its own.
  const std::string prefix = "invalid args `outcome` for command `agent_resolve`: ";
  // Unknown members are refused here, whereas the response reader skips them. Arrays of a wrong
  // length have two wordings: two elements are too few for "struct Outcome with 3 elements", while
  // a fourth gives "expected fewer elements in array". Keys inside `data` come out sorted, so b, a
  // becomes a, b.
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {R"({"outcome":{"state":"saved","data":null}})", R"({"state":"saved","data":null,"error":null})"},
      {R"({"outcome":["saved",null,null]})", R"({"state":"saved","data":null,"error":null})"},
      {R"({"outcome":{"state":"s","data":{"b":1,"a":[2]},"error":["busy","m"]}})",
       R"({"state":"s","data":{"a":[2],"b":1},"error":{"category":"busy","message":"m"}})"},
      {R"({"outcome":["saved",null]})", prefix + "invalid length 2, expected struct Outcome with 3 elements"},
      {R"({"outcome":["saved",null,null,1]})", prefix + "invalid length 4, expected fewer elements in array"},
      {R"({"outcome":{"state":"saved"}})", prefix + "missing field `data`"},
      {R"({"outcome":{"data":1}})", prefix + "missing field `state`"},
      {R"({"outcome":{"state":5,"data":1}})", prefix + "invalid type: integer `5`, expected a string"},
      {R"({"outcome":{"state":"s","data":1,"x":1}})",
       prefix + "unknown field `x`, expected one of `state`, `data`, `error`"},
      {R"({"outcome":{"state":"s","data":1,"error":{"category":"busy","message":"m","retry":true}}})",
       prefix + "unknown field `retry`, expected `category` or `message`"},
      {R"({"outcome":{"state":"s","data":1,"error":{"message":"m"}}})", prefix + "missing field `category`"},
      {R"({"outcome":{"state":"s","data":1,"error":5}})", prefix + "invalid type: integer `5`, expected struct Failure"},
      {R"({"outcome":{"state":"s","data":1,"error":["busy"]}})",
       prefix + "invalid length 1, expected struct Failure with 2 elements"},
      {R"({"outcome":"saved"})", prefix + "invalid type: string \"saved\", expected struct Outcome"},
      {R"({"requestId":"r"})", prefix + "command agent_resolve missing required key outcome"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(outcome_argument("agent_resolve", body), expected) << body;
  // The command's name in the message follows the caller, and an empty array is reported as length
  // 0.
  EXPECT_EQ(outcome_argument("agent_progress", R"({"outcome":[]})"),
            "invalid args `outcome` for command `agent_progress`: invalid length 0, expected struct Outcome with 3 "
            "elements");
  // Reads straight from a value, without the argument lookup that adds the prefix.
  EXPECT_EQ(read_outcome(json::Value(json::Array{"read", nullptr, nullptr}))->state, "read");
}

TEST(AgentRecordsOutcome, MakersAndWriter) {
  std::string out;
  write_outcome_json(out, outcome_with_data("saved", json::Object{{"pageId", "p"}, {"revision", 2}}));
  EXPECT_EQ(out, R"({"state":"saved","data":{"pageId":"p","revision":2},"error":null})");
  // The writers append to `out`, so it has to be emptied before the next outcome.
  out.clear();
  write_outcome_json(out, failure_outcome("notApplied", "busy", "Another image import is in progress"));
  EXPECT_EQ(out,
            R"({"state":"notApplied","data":null,"error":{"category":"busy","message":"Another image import is in progress"}})");
}

// The same round trip as for requests, through the client's reader and the host's writer.
std::string response_round(std::string_view text) {
  auto response = read_agent_response(text);
  if (!response) return response.error();
  std::string out;
  write_agent_response(out, *response);
  return out;
}

TEST(AgentRecordsResponse, WritesEnvelopeThenOutcomeFlat) {
  // Braces fill the members in order: protocol, request_id, instance_id, expires_at, outcome. In
  // the output the keys of `data` are sorted, while the envelope keeps its fixed order.
  Response response{1, "i:u", "i", 5, outcome_with_data("read", json::Object{{"b", 1}, {"a", 2}})};
  std::string out;
  write_agent_response(out, response);
  EXPECT_EQ(out, R"({"protocol":1,"requestId":"i:u","instanceId":"i","expiresAt":5,"state":"read","data":{"a":2,"b":1},"error":null})");
  out.clear();
  // Replaces the outcome alone; the envelope values must come out unchanged beside the failure.
  response.outcome = failure_outcome("unknown", "timeout", "m");
  write_agent_response(out, response);
  EXPECT_EQ(out, R"({"protocol":1,"requestId":"i:u","instanceId":"i","expiresAt":5,"state":"unknown","data":null,"error":{"category":"timeout","message":"m"}})");
}

TEST(AgentRecordsResponse, ReadsObjectFormSkippingOtherKeys) {
  // The first row leaves "error" out and still gives this text, with the null filled in.
  const std::string golden =
      R"({"protocol":1,"requestId":"r","instanceId":"i","expiresAt":5,"state":"read","data":null,"error":null})";
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {R"({"protocol":1,"requestId":"r","instanceId":"i","expiresAt":5,"state":"read","data":null})", golden},
      {golden, golden},
      {R"({"error":null,"data":null,"state":"read","expiresAt":5,"instanceId":"i","requestId":"r","protocol":1})", golden},
      {R"({"x":[1,{"y":2}],"protocol":1,"requestId":"r","instanceId":"i","expiresAt":5,"st\u0061te":"read","data":null,"":0})",
       golden},
      {R"({"protocol":2,"requestId":"r","instanceId":"i","expiresAt":18446744073709551615,"state":"s","data":{"b":1,"a":2,"a":3},"error":["c","m"]})",
       R"({"protocol":2,"requestId":"r","instanceId":"i","expiresAt":18446744073709551615,"state":"s","data":{"a":3,"b":1},"error":{"category":"c","message":"m"}})"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(response_round(text), expected) << text;
}

TEST(AgentRecordsResponse, Failures) {
  // A complete response with room for more members before its closing brace. With an empty tail it
  // has 85 characters, so the extra text in the trailing case starts at column 86.
  const auto body = [](std::string_view tail) {
    return R"({"protocol":1,"requestId":"r","instanceId":"i","expiresAt":5,"state":"s","data":null)" +
           std::string(tail) + "}";
  };
  // For faults in the outcome's members. They are judged after the object has closed, so each is
  // reported at the last column, wherever the bad member stands.
  const auto after = [&](std::string_view tail, std::string_view error) {
    const std::string text = body(tail);
    return std::pair<std::string, std::string>{text, at(error, text.size())};
  };
  // These pairs own their text, since `after` and `body` build it on the spot and a view would be
  // left dangling.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([1,"r","i",5,"s",null,null])", at("invalid type: sequence, expected struct Response", 0)},
      {"   ", at("EOF while parsing a value", 3)},
      {body("") + "{}", at("trailing characters", 86)},
      {R"({"protocol":4294967296})", at("invalid value: integer `4294967296`, expected u32", 22)},
      {R"({"protocol":1.0})", at("invalid type: floating point `1.0`, expected u32", 15)},
      {R"({"protocol":1,"expiresAt":-1})", at("invalid value: integer `-1`, expected u64", 28)},
      {R"({"protocol":1,"protocol":1})", at("duplicate field `protocol`", 24)},
      // An unknown member must still be well-formed JSON.
      {R"({"x":[1,}]})", at("expected value", 9)},
      {R"({"requestId":"r","instanceId":"i","expiresAt":5})", at("missing field `protocol`", 48)},
      after(R"(,"error":["c"])", "invalid length 1, expected struct Failure with 2 elements"),
      after(R"(,"error":["c","m","x"])", "invalid length 3, expected 2 elements in sequence"),
      after(R"(,"error":{"category":"c","message":"m","retry":1})",
            "unknown field `retry`, expected `category` or `message`"),
      after(R"(,"error":"x")", "invalid type: string \"x\", expected struct Failure"),
      after(R"(,"error":null,"error":null)", "duplicate field `error`"),
      after(R"(,"state":"t")", "duplicate field `state`"),
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(response_round(text), expected) << text;

  // The envelope is complete here, so the check gets as far as the outcome's own members.
  const std::string no_data = R"({"protocol":1,"requestId":"r","instanceId":"i","expiresAt":5,"state":"s"})";
  EXPECT_EQ(response_round(no_data), at("missing field `data`", no_data.size()));
  const std::string no_state = R"({"protocol":1,"requestId":"r","instanceId":"i","expiresAt":5,"data":1})";
  EXPECT_EQ(response_round(no_state), at("missing field `state`", no_state.size()));
  // The wrong type sits in front of "data", yet the column is again the closing brace, because the
  // value was held back.
  const std::string bad_state = R"({"protocol":1,"requestId":"r","instanceId":"i","expiresAt":5,"state":1,"data":1})";
  EXPECT_EQ(response_round(bad_state), at("invalid type: integer `1`, expected a string", bad_state.size()));
}

// Envelope members are judged while the object is walked, the outcome's only after it closed.
TEST(AgentRecordsResponse, EnvelopeFailuresComeFirst) {
  // The repeated "state" comes first in the text but is only held back, so the bad protocol at 36
  // + 2 = 38 wins.
  EXPECT_EQ(response_round(R"({"state":"a","state":"b","protocol":-1})"),
            at("invalid value: integer `-1`, expected u32", 38));
  // Column 20 is the closing brace. The missing envelope member is reported there before anyone
  // looks at the number in "state".
  EXPECT_EQ(response_round(R"({"state":5,"data":1})"), at("missing field `protocol`", 20));
}

TEST(AgentRecordsResponse, DataNestingLimitCountsTheResponseObject) {
  // Only the response object surrounds the brackets, so one more level fits than in a request: 1 +
  // 126 = 127 passes and 1 + 127 = 128 fails.
  const auto frame = [](int depth) {
    return R"({"protocol":1,"requestId":"r","instanceId":"i","expiresAt":5,"state":"s","data":)" +
           std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') +
           "}";
  };
  EXPECT_TRUE(read_agent_response(frame(126)));
  auto deep = read_agent_response(frame(127));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << deep.error();
}

TEST(AgentRecordsAgentRequest, WritesPayloadInOrder) {
  std::string out;
  // A default value as attachments is written as null; the member is not left out.
  write_agent_request_json(out, AgentRequest{"i:u", 7, op::Open{"p"}, json::Value()});
  EXPECT_EQ(out, R"({"requestId":"i:u","expiresAt":7,"operation":{"type":"open","id":"p"},"attachments":null})");
  out.clear();
  json::Value attachments;
  // "nodes" is set before "files" but comes out after it, and "attrs" before "type": keys of free
  // JSON are sorted. The operation's members keep the order that its writer gives them.
  attachments["nodes"] = json::Array{json::Object{{"type", "image"}, {"attrs", json::Object{{"src", "a"}}}}};
  // An empty array stays [] and does not turn into null.
  attachments["files"] = json::Array{};
  // The largest u64 again, this time from the writer alone: it must be printed in full, not as a
  // negative or rounded number.
  write_agent_request_json(out, AgentRequest{"r", 18446744073709551615u, op::Attach{"p", {"/a.png"}, false}, attachments});
  EXPECT_EQ(out,
            R"({"requestId":"r","expiresAt":18446744073709551615,"operation":{"type":"attach","id":"p","paths":["/a.png"],"referenceOnly":false},)"
            R"("attachments":{"files":[],"nodes":[{"attrs":{"src":"a"},"type":"image"}]}})");
}

}  // namespace
}  // namespace agent
