// The search window's arguments (anchor, action, outcome) and its request payload.
#include "records/search_window.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

// Covers what the search window accepts, refuses and sends, by exact text. One template runs any
// argument reader on a body and flattens the result to a string, and three thin wrappers fix the
// command and reader for each argument. The tables then hold only bodies and expected strings,
// with the error prefix added at comparison. Strictness differs by type here: anchors, outcomes
// and `prepare` ignore unknown keys, while `navigate` and `restore` refuse them.
struct SearchWindowArgCase {
  const char* body;
  const char* expected;  // written form ("none" for no anchor), or the inner error text
};

// Handles readers that return a plain record and those that return an optional one. The outer
// expected is checked first, so a refusal never gets mixed up with an absent value.
template <class Read>
std::string run(const char* command, const char* body, Read read) {
  auto value = json::parse(body);
  if (!value) return "unparsable body: " + value.error();
  auto got = read(json::Arguments(command, *value));
  if (!got) return got.error();
  // True only when the value read is itself an optional, as for the anchor. It has to be `if
  // constexpr`: the double dereference doesn't compile for an action or outcome, and the branch
  // not chosen is never instantiated.
  if constexpr (requires { got->has_value(); }) {
    return *got ? json::to_json(**got) : "none";
  } else {
    return json::to_json(*got);
  }
}

std::string anchor(const char* body) { return run("search_open", body, read_anchor_argument); }
std::string action(const char* body) { return run("search_request", body, read_search_action_argument); }
std::string outcome(const char* body) { return run("search_resolve", body, read_search_outcome_argument); }

// Integers are accepted for the f64 fields and come back as floats, so 10 is written 10.0, and the
// unknown `dpi` is dropped. Leniency ends there: strings and nulls aren't converted, all four
// members are required, and an array must have exactly four elements.
TEST(AnchorArgument, ReadsFloatsLenientlyAndIsOptional) {
  const SearchWindowArgCase cases[] = {
      {R"({"anchor":{"x":10,"y":-4,"width":200.5,"height":32,"dpi":"x"}})",
       R"({"x":10.0,"y":-4.0,"width":200.5,"height":32.0})"},
      {R"({"anchor":[1,2,3,4]})", R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0})"},
      {R"({"archive":true})", "none"},
      {R"({"anchor":null})", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(anchor(c.body), c.expected) << c.body;
  const std::string e = "invalid args `anchor` for command `search_open`: ";
  const SearchWindowArgCase refused[] = {
      {R"({"anchor":5})", "invalid type: integer `5`, expected struct Anchor"},
      {R"({"anchor":{"x":1,"y":2,"width":3}})", "missing field `height`"},
      {R"({"anchor":{"x":"1","y":2,"width":3,"height":4}})", "invalid type: string \"1\", expected f64"},
      {R"({"anchor":{"x":null,"y":2,"width":3,"height":4}})", "invalid type: null, expected f64"},
      {R"({"anchor":[1,2,3]})", "invalid length 3, expected struct Anchor with 4 elements"},
      {R"({"anchor":[1,2,3,4,5]})", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : refused) EXPECT_EQ(anchor(c.body), e + c.expected) << c.body;
  const auto object = json::parse(R"({"height":1,"width":2,"x":3})");
  const auto array = json::parse("[0.5,-1,2,3]");
  // Both parses must hold before the lines below dereference them.
  ASSERT_TRUE(object && array);
  // The object lacks only `y`, so the error names it; key order in the input doesn't matter.
  EXPECT_EQ(read_anchor_map(object->as_object()).error(), "missing field `y`");
  EXPECT_EQ(read_anchor_seq(array->as_array())->y, -1.0);
}

// The array form is the tag and then the fields in declared order, so 7 in the third row lands in
// revision. The object form may list `type` anywhere, as the fourth row does, and is still written
// with it first. `prepare` has no fields, and its extra member is ignored.
TEST(SearchActionArgument, ReadsVariantsInBothForms) {
  const SearchWindowArgCase cases[] = {
      {R"({"action":{"type":"prepare","extra":[1,2]}})", R"({"type":"prepare"})"},
      {R"({"action":["prepare"]})", R"({"type":"prepare"})"},
      {R"({"action":["navigate","a","daily",7,"text"]})",
       R"({"type":"navigate","id":"a","state":"daily","revision":7,"query":"text"})"},
      {R"({"action":{"query":"q","type":"navigate","state":"archived","revision":0,"id":"b"}})",
       R"({"type":"navigate","id":"b","state":"archived","revision":0,"query":"q"})"},
      {R"({"action":{"type":"restore","id":"a","revision":2}})", R"({"type":"restore","id":"a","revision":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(action(c.body), c.expected) << c.body;
}

// The tag isn't counted in lengths, so ["prepare",1] has length 1 where 0 is expected: the
// tolerance for extra keys doesn't reach the array form. The list of allowed names also changes
// shape with its size: two are joined by `or`, while three or more follow `one of`.
TEST(SearchActionArgument, RefusesWithExactTexts) {
  const std::string e = "invalid args `action` for command `search_request`: ";
  const SearchWindowArgCase refused[] = {
      {R"({"action":["prepare",1]})", "invalid length 1, expected 0 elements in sequence"},
      {R"({"action":{"type":"restore","id":"a","revision":2,"extra":1}})",
       "unknown field `extra`, expected `id` or `revision`"},
      {R"({"action":{"type":"navigate","id":"a","state":"daily","revision":1,"query":"q","extra":1}})",
       "unknown field `extra`, expected one of `id`, `state`, `revision`, `query`"},
      {R"({"action":["restore","a"]})", "invalid length 1, expected struct variant Action::Restore with 2 elements"},
      {R"({"action":["navigate","a","daily",7,"q",1]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"action":{"type":"navigate","id":"a","state":"daily","query":"q"}})", "missing field `revision`"},
      {R"({"action":{"type":"restore","id":"a","revision":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"action":{"type":"restore","id":"a","revision":1.5}})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"action":{"type":"restore","id":null,"revision":1}})", "invalid type: null, expected a string"},
      {R"({"action":{"type":"Prepare"}})", "unknown variant `Prepare`, expected one of `prepare`, `navigate`, `restore`"},
      {R"({"action":{"id":"a"}})", "missing field `type`"},
      {R"({"action":[]})", "missing field `type`"},
      {R"({"action":[1]})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"action":5})", "invalid type: integer `5`, expected internally tagged enum Action"},
      {R"({})", "command search_request missing required key action"},
  };
  for (const auto& c : refused) EXPECT_EQ(action(c.body), e + c.expected) << c.body;
}

// For the outcome, a missing `error` and a null one mean the same and are both written as null.
// The array form can't leave it out, though: [] is refused for length 0, while [null] is accepted.
TEST(SearchOutcomeArgument, LenientSingleMember) {
  const SearchWindowArgCase cases[] = {
      {R"({"id":1,"outcome":{"error":null,"other":1}})", R"({"error":null})"},
      {R"({"outcome":{}})", R"({"error":null})"},
      {R"({"outcome":{"error":"页面已改变"}})", R"({"error":"页面已改变"})"},
      {R"({"outcome":[null]})", R"({"error":null})"},
      {R"({"outcome":["x"]})", R"({"error":"x"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.body), c.expected) << c.body;
  const std::string e = "invalid args `outcome` for command `search_resolve`: ";
  const SearchWindowArgCase refused[] = {
      {R"({"outcome":[]})", "invalid length 0, expected struct Outcome with 1 element"},
      {R"({"outcome":[null,null]})", "invalid length 2, expected fewer elements in array"},
      {R"({"outcome":{"error":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"outcome":"x"})", "invalid type: string \"x\", expected struct Outcome"},
  };
  for (const auto& c : refused) EXPECT_EQ(outcome(c.body), e + c.expected) << c.body;
  // Null is fine for the member but not for the outcome itself.
  EXPECT_EQ(read_search_outcome_value(json::Value(nullptr)).error(), "invalid type: null, expected struct Outcome");
}

// The tag is written ahead of the fields even when the action is nested in a request.
TEST(SearchRequestPayload, WritesTypeFirstThenEveryField) {
  std::string out;
  write_search_action(out, search_window::action::Prepare{});
  EXPECT_EQ(out, R"({"type":"prepare"})");
  std::string payload;
  write_search_request(payload, {3, 2, search_window::action::Restore{"a", 2}});
  EXPECT_EQ(payload, R"({"id":3,"session":2,"action":{"type":"restore","id":"a","revision":2}})");
  // The string is reused, so it is emptied first to keep the earlier payload out of the
  // comparison.
  payload.clear();
  // The id is the largest u64, which no signed type can hold, hence the u suffix. The query checks
  // that quotes are escaped while non-ASCII text is kept as it is.
  write_search_request(payload, {18446744073709551615u, 0, search_window::action::Navigate{"p", "daily", 5, "猫 \"x\""}});
  EXPECT_EQ(payload, R"({"id":18446744073709551615,"session":0,"action":{"type":"navigate","id":"p","state":"daily",)"
                     R"("revision":5,"query":"猫 \"x\""}})");
}

}  // namespace
}  // namespace quillet
