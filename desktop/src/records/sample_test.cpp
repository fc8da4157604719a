// The sample page's `dispatch` argument (with its snapshot) and its two result writers.
#include "records/sample.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

// Checks the action argument of `dispatch` and the two results written for it, by exact text.
// Table rows go through one helper that parses, reads and writes back, so a row passes only if the
// whole round trip gives the expected string. Refusal rows hold just the inner error, and the
// shared prefix is added when comparing. The result tests build records directly and need no
// parsing.
struct SampleArgCase {
  const char* body;
  const char* expected;  // the action as written back, or the inner error text
};

// Reduces each outcome to a string: the action written back, the reader's error, or a marked text
// when the body itself isn't JSON. That last text matches no expected value, so a typo in a row
// shows up as a failed comparison instead of a dereference of an empty result.
std::string dispatch(const char* body) {
  auto value = json::parse(body);
  if (!value) return "unparsable body: " + value.error();
  auto read = read_main_action_argument(json::Arguments("dispatch", *value));
  return read ? json::to_json(*read) : read.error();
}

// The one expected text for three collapse inputs, which proves that the input form leaves no
// trace in the action.
constexpr const char* collapse =
    R"({"type":"collapse","intent":2,"requestId":"r","snapshot":{"schemaVersion":1,"pageId":"p1","revision":3,"title":"t","text":"x"}})";

// In array form the tag comes first and the fields follow in declared order. The snapshot chooses
// its form independently of the action around it, so an object action may hold an array snapshot,
// as the fourth row does.
TEST(MainActionArgument, ReadsBothVariantsInBothForms) {
  const SampleArgCase cases[] = {
      {R"({"action":{"type":"expand","intent":1}})", R"({"type":"expand","intent":1})"},
      {R"({"action":["expand",1]})", R"({"type":"expand","intent":1})"},
      {R"({"action":{"type":"collapse","intent":2,"requestId":"r","snapshot":)"
       R"({"schemaVersion":1,"pageId":"p1","revision":3,"title":"t","text":"x"}}})",
       collapse},
      {R"({"action":{"type":"collapse","intent":2,"requestId":"r","snapshot":[1,"p1",3,"t","x"]}})", collapse},
      {R"({"action":["collapse",2,"r",[1,"p1",3,"t","x"]]})", collapse},
  };
  for (const auto& c : cases) EXPECT_EQ(dispatch(c.body), c.expected) << c.body;
}

// Lengths in variant errors leave out the tag: ["expand"] counts as 0 and ["collapse",1,"r"] as 2.
// A snapshot array has no tag, so all its elements count, and [1,"p",3,"t"] is length 4. Too few
// and too many elements have different texts. Tags are case-sensitive, so `Expand` is unknown. An
// empty array has no tag at all and is reported as a missing `type`, not as a length error.
TEST(MainActionArgument, IsStrictAndRefusesWithExactTexts) {
  const std::string e = "invalid args `action` for command `dispatch`: ";
  const SampleArgCase refused[] = {
      {R"({"action":["expand"]})", "invalid length 0, expected struct variant Action::Expand with 1 element"},
      {R"({"action":["expand",1,2]})", "invalid length 2, expected 1 element in sequence"},
      {R"({"action":["collapse",1,"r"]})", "invalid length 2, expected struct variant Action::Collapse with 3 elements"},
      {R"({"action":{"type":"collapse","intent":1,"requestId":"r"}})", "missing field `snapshot`"},
      {R"({"action":{"type":"collapse","intent":1,"snapshot":[1,"p",1,"t","x"]}})", "missing field `requestId`"},
      {R"({"action":{"type":"collapse","intent":1,"requestId":"r","snapshot":"s"}})",
       "invalid type: string \"s\", expected struct Snapshot"},
      {R"({"action":{"type":"collapse","intent":1,"requestId":"r","snapshot":)"
       R"({"schemaVersion":4294967296,"pageId":"p","revision":1,"title":"t","text":"x"}}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"action":{"type":"collapse","intent":1,"requestId":"r","snapshot":)"
       R"({"schemaVersion":1,"pageId":"p","revision":1,"title":"t","text":"x","extra":0}}})",
       "unknown field `extra`, expected one of `schemaVersion`, `pageId`, `revision`, `title`, `text`"},
      {R"({"action":{"type":"collapse","intent":1,"requestId":"r","snapshot":{}}})", "missing field `schemaVersion`"},
      {R"({"action":["collapse",1,"r",[1,"p",3,"t"]]})", "invalid length 4, expected struct Snapshot with 5 elements"},
      {R"({"action":["collapse",1,"r",[1,"p",3,"t","x",6]]})", "invalid length 6, expected 5 elements in sequence"},
      {R"({"action":["collapse",1,"r",[-1,"p",3,"t","x"]]})", "invalid value: integer `-1`, expected u32"},
      {R"({"action":{"type":"Expand","intent":1}})", "unknown variant `Expand`, expected `collapse` or `expand`"},
      {R"({"action":{"type":"expand","intent":1,"x":1}})", "unknown field `x`, expected `intent`"},
      {R"({"action":{"type":"expand"}})", "missing field `intent`"},
      {R"({"action":{"type":"expand","intent":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"action":{"type":"expand","intent":1.5}})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"action":{"type":5}})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"action":[]})", "missing field `type`"},
      {R"({"action":7})", "invalid type: integer `7`, expected internally tagged enum Action"},
      {R"({"intent":1})", "command dispatch missing required key action"},
  };
  for (const auto& c : refused) EXPECT_EQ(dispatch(c.body), e + c.expected) << c.body;
  // The value reader has no key or command to name, so its text comes without the prefix. A bare
  // string is refused even though it spells a valid tag.
  EXPECT_EQ(read_main_action_value(json::Value("expand")).error(),
            "invalid type: string \"expand\", expected internally tagged enum Action");
}

// Both results keep a fixed set of keys, with null for whatever is unset.
TEST(SampleResults, WriteEveryKeyWithNulls) {
  // An empty initializer also pins the defaults: no snapshot, mode expanded, intent 0 and nothing
  // saved.
  EXPECT_EQ(write_sample_resume({}), R"({"snapshot":null,"state":{"mode":"expanded","intent":0,"savedRevision":null}})");
  EXPECT_EQ(write_sample_resume({Snapshot{1, "p1", 3, "t", "x"}, {SampleMode::collapsed, 2, std::nullopt}}),
            R"({"snapshot":{"schemaVersion":1,"pageId":"p1","revision":3,"title":"t","text":"x"},)"
            R"("state":{"mode":"collapsed","intent":2,"savedRevision":null}})");
  // Only the outcome and state are assigned; the three fields left alone must still appear, as
  // null.
  DispatchResult expanded;
  expanded.outcome = DispatchOutcome::expanded;
  expanded.state = {SampleMode::expanded, 4, 3};
  EXPECT_EQ(write_dispatch_result(expanded),
            R"({"outcome":"expanded","state":{"mode":"expanded","intent":4,"savedRevision":3},)"
            R"("requestId":null,"pageId":null,"revision":null})");
  // Positional initialization follows the declaration order: outcome, state, request id, page id,
  // revision. The 9 inside the state is savedRevision and the last 9 is the revision, two separate
  // fields.
  const DispatchResult saved{DispatchOutcome::saved, {SampleMode::collapsed, 5, 9}, "r", "p1", 9};
  EXPECT_EQ(write_dispatch_result(saved),
            R"({"outcome":"saved","state":{"mode":"collapsed","intent":5,"savedRevision":9},)"
            R"("requestId":"r","pageId":"p1","revision":9})");
  // An outcome on its own is a bare JSON string, with no object around it.
  EXPECT_EQ(json::to_json(DispatchOutcome::stale), R"("stale")");
}

}  // namespace
}  // namespace quillet
