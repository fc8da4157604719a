/*
 * Checks the JSON forms of the organization records by passing literal texts through the readers
 * and comparing complete strings. Changes are read from a command's arguments and written back, so
 * one comparison covers both directions, and refused input is compared by its exact error text.
 * Organizer outcomes are read both as bare values and as arguments. The outcome and request
 * records sent to others are only written here, with their key order and their nulls fixed by the
 * expected text.
 */
#include "records/organization.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet {
namespace {

// Starts from an empty string because the writer appends.
std::string change_text(const Change& c) {
  std::string out;
  write_change(out, c);
  return out;
}

// The written change, or the call's error text.
std::string apply_change(std::string_view change_json) {
  // The change is pasted in as raw JSON, so a row can hold any value, even `5` or `null`. The
  // extra `silent` argument shows that reading one key is not disturbed by others beside it.
  auto body = json::parse(R"({"change":)" + std::string(change_json) + R"(,"silent":false})");
  if (!body) return "parse: " + body.error();
  json::Arguments args("organization_apply", *body);
  auto c = read_change_argument(args);
  return c ? change_text(*c) : c.error();
}

TEST(ChangeRecord, ObjectAndArrayFormsReadAlike) {
  // The expected form for three spellings of one move: object, object with its keys in another
  // order, and array. Output follows the declared order, not the input's.
  const std::string move = R"({"kind":"move","id":"a","revision":3,"from":"daily","to":"archived","blank":"b"})";
  struct Case {
    std::string_view change;
    std::string written;
  };
  // Reading judges types, not meaning: an empty id, an empty list of ids and a `from` of "x" all
  // pass. The largest 64-bit revision must come back digit for digit.
  const std::vector<Case> cases = {
      {R"({"kind":"move","id":"a","revision":3,"from":"daily","to":"archived","blank":"b"})", move},
      {R"({"blank":"b","from":"daily","id":"a","revision":3,"to":"archived","kind":"move"})", move},
      {R"(["move","a",3,"daily","archived","b"])", move},
      {R"({"kind":"move","id":"","revision":18446744073709551615,"from":"x","to":"restore","blank":""})",
       R"({"kind":"move","id":"","revision":18446744073709551615,"from":"x","to":"restore","blank":""})"},
      {R"({"kind":"reorder","ids":["a","b"]})", R"({"kind":"reorder","ids":["a","b"]})"},
      {R"(["reorder",[]])", R"({"kind":"reorder","ids":[]})"},
      {R"(["undo","t"])", R"({"kind":"undo","token":"t"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_change(c.change), c.written) << c.change;

  auto body = json::parse(R"({"change":["move","a",3,"daily","archived","b"]})");
  ASSERT_TRUE(body);
  // The same reader under another command name, this time checking the variant and its fields
  // directly, so that a mistake made alike in reading and writing cannot hide.
  auto read = read_change_argument(json::Arguments("organization_request", *body));
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(std::holds_alternative<change::Move>(*read));
  EXPECT_EQ(std::get<change::Move>(*read), (change::Move{"a", 3, "daily", "archived", "b"}));
}

// Changes are strict: an undeclared key is refused, and every field of the chosen kind is
// required.
TEST(ChangeRecord, ArgumentFailures) {
  const std::string prefix = "invalid args `change` for command `organization_apply`: ";
  const std::string move_fields = "one of `id`, `revision`, `from`, `to`, `blank`";
  struct Case {
    std::string_view change;
    std::string inner;
  };
  // The order of the checks shows in the texts. An unknown `aaa` is reported even while other
  // fields of the move are missing. Array lengths leave out the tag, so `["move","a",3]` has
  // length 2 against 5 fields. An empty array has no tag at all and therefore fails as a missing
  // `kind`, exactly like an object without one.
  const std::vector<Case> cases = {
      {R"({"kind":"undo","token":"x","note":1})", "unknown field `note`, expected `token`"},
      {R"({"kind":"move","aaa":1,"id":"a"})", "unknown field `aaa`, expected " + move_fields},
      {R"({"token":"x"})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"Undo","token":"x"})", "unknown variant `Undo`, expected one of `move`, `reorder`, `undo`"},
      // The tag is judged while the members are collected, before `aaa` is looked at.
      {R"({"aaa":1,"kind":"zzz"})", "unknown variant `zzz`, expected one of `move`, `reorder`, `undo`"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"([null,"t"])", "invalid type: null, expected variant identifier"},
      {R"({"kind":"move","id":"a","revision":3,"from":"daily","to":"archived"})", "missing field `blank`"},
      {R"({"kind":"move","id":"a","revision":-1,"from":"daily","to":"archived","blank":"b"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"move","id":"a","revision":1.5,"from":"daily","to":"archived","blank":"b"})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"kind":"move","id":5,"revision":1,"from":"daily","to":"archived","blank":"b"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"kind":"undo","token":null})", "invalid type: null, expected a string"},
      {R"({"kind":"reorder","ids":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"kind":"reorder","ids":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"(["move","a",3])", "invalid length 2, expected struct variant Change::Move with 5 elements"},
      {R"(["undo"])", "invalid length 0, expected struct variant Change::Undo with 1 element"},
      {R"(["reorder"])", "invalid length 0, expected struct variant Change::Reorder with 1 element"},
      {R"(["reorder",["a"],"x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["move","a",3,"daily","archived","b","c"])", "invalid length 6, expected 5 elements in sequence"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Change"},
      {R"(null)", "invalid type: null, expected internally tagged enum Change"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_change(c.change), prefix + c.inner) << c.change;

  // An object with no members reaches the lookup failure, and the command in the text is the one
  // given to `Arguments`.
  json::Value empty = json::Object{};
  EXPECT_EQ(read_change_argument(json::Arguments("organization_request", empty)).error(),
            "invalid args `change` for command `organization_request`: command organization_request missing "
            "required key change");
}

// The object form may leave out either member and may carry unknown keys, while the array form
// must have exactly two elements, with null for none.
TEST(OrganizerOutcomeRecord, LenientObjectAndExactArray) {
  struct Case {
    std::string_view text;
    std::string expected;  // the written outcome, or the error text
  };
  // There is no tag in these arrays, so each element counts: `[null]` has length 1. Too many
  // elements give a different wording from too few. Leniency covers unknown keys only; a known
  // member of the wrong type, such as `"error":5`, is still refused.
  const std::vector<Case> cases = {
      {R"({"undo":null,"error":null,"extra":true})", R"({"undo":null,"error":null})"},
      {R"({})", R"({"undo":null,"error":null})"},
      {R"({"error":"页面已改变","zzz":{"a":[1,{"b":null}]},"undo":"t1"})", R"({"undo":"t1","error":"页面已改变"})"},
      {R"(["t",null])", R"({"undo":"t","error":null})"},
      {R"({"error":5})", "invalid type: integer `5`, expected a string"},
      {R"({"undo":false})", "invalid type: boolean `false`, expected a string"},
      {R"([null])", "invalid length 1, expected struct Outcome with 2 elements"},
      {R"([])", "invalid length 0, expected struct Outcome with 2 elements"},
      {R"([null,null,null])", "invalid length 3, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Outcome"},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto o = read_organizer_outcome_value(*v);
    // Either branch yields a string, so accepted and refused rows share one table.
    EXPECT_EQ(o ? write_organizer_outcome(*o) : o.error(), c.expected) << c.text;
  }

  // Read as an argument, the short array gives the same inner message behind the usual prefix; the
  // neighbouring `id` plays no part.
  auto body = json::parse(R"({"id":4,"outcome":[null]})");
  ASSERT_TRUE(body);
  EXPECT_EQ(read_organizer_outcome_argument(json::Arguments("organization_resolve", *body)).error(),
            "invalid args `outcome` for command `organization_resolve`: invalid length 1, expected struct Outcome "
            "with 2 elements");
}

// Covers both ends: an outcome with nothing but its index, then one with every optional member
// filled.
TEST(OrganizationOutcomeRecord, WritesEveryKeyWithNullsForNone) {
  OrganizationOutcome outcome;
  outcome.index.pages = {{"p1", "标题", "summary"}};
  outcome.index.settings = default_settings();
  // The settings part is produced by its own writer, so this test holds whatever the default
  // settings are and checks only how they are embedded.
  std::string settings;
  write_settings(settings, outcome.index.settings);
  const std::string index =
      R"({"pages":[{"pageId":"p1","title":"标题","summary":"summary"}],"settings":)" + settings + R"(,"warning":null})";

  // Absent optionals are null and an empty list is `[]`; no key is dropped.
  EXPECT_EQ(write_organization_outcome(outcome),
            R"({"index":)" + index + R"(,"undo":null,"changedIds":[],"open":null,"page":null})");

  outcome.undo = "u1";
  outcome.changed_ids = {"p1", "p2"};
  outcome.open = "p2";
  outcome.page = PageState{"p1", 4, "archived", "T"};
  std::string out;
  // Uses the appending overload where the first half used the returning one, so both are
  // exercised.
  write_organization_outcome(out, outcome);
  EXPECT_EQ(out, R"({"index":)" + index +
                     R"(,"undo":"u1","changedIds":["p1","p2"],"open":"p2",)"
                     R"("page":{"pageId":"p1","revision":4,"state":"archived","title":"T"}})");

  // Needed because the writer would otherwise append after the outcome text already in the string.
  out.clear();
  // A `MovedPage` is accepted by the page state writer and gets the same four keys. An empty title
  // stays an empty string and does not become null.
  write_page_state(out, MovedPage{"p9", 18446744073709551615u, "daily", ""});
  EXPECT_EQ(out, R"({"pageId":"p9","revision":18446744073709551615,"state":"daily","title":""})");
}

// The id is written first and the change is nested as an object with its own `kind`, not merged
// into the request.
TEST(OrganizationRequestRecord, IdThenChange) {
  EXPECT_EQ(write_organization_request({7, change::Undo{"t"}}), R"({"id":7,"change":{"kind":"undo","token":"t"}})");
  std::string out;
  // The largest id and a revision of 0 are both written as plain integers, without rounding or
  // omission.
  write_organization_request(out, {18446744073709551615u, change::Move{"a", 0, "archived", "restore", "b"}});
  EXPECT_EQ(out, R"({"id":18446744073709551615,"change":{"kind":"move","id":"a","revision":0,"from":"archived",)"
                 R"("to":"restore","blank":"b"}})");
}

}  // namespace
}  // namespace quillet
