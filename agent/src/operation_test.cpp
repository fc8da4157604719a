// Reading and writing `Operation`: tag dispatch over the 24 variants, unit variants, the default
// scope of a read, strict struct variants, array forms, integer widths and free members.
#include "agent/records/operation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace agent {
namespace {

// The outcome of reading `text`: its written form, or the error text.
std::string round(std::string_view text) {
  // Errors come back in the same string as successful output, so one table column can hold either
  // the expected JSON or the expected message.
  auto op = read_operation(text);
  if (!op) return op.error();
  std::string out;
  write_operation(out, *op);
  // Reading the output again proves that it is valid input for the same value, which comparing
  // strings alone would not show.
  auto again = read_operation(out);
  // `again` is tested first because dereferencing a failed result is not allowed. This must be an
  // EXPECT: the ASSERT macros return without a value and do not compile in a function that returns
  // a string.
  EXPECT_TRUE(again && *again == *op) << "written form does not read back: " << out;
  return out;
}

// A failure found once the operation value was read whole points past its end.
std::string at_end(std::string_view text, std::string_view error) {
  return std::string(error) + " at line 1 column " + std::to_string(text.size());
}

// One row of a table: the input, and what `round` must return for it.
struct Case {
  std::string_view text;
  // Owns its text, unlike `text`, because some expected messages are joined at run time, for
  // example with the list of tags.
  std::string expected;
};

// Checks the rows independently and prints the input of a failing one, so a single bad row does
// not hide the rest.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(round(c.text), c.expected) << c.text;
}

// Every tag reaches its own variant, in declaration order, and writes back unchanged.
TEST(AgentRecordsOperation, EachTagReadsItsVariant) {
  // The position of a row is its expected variant index, so a new variant needs its row at the
  // same place as in `Operation::variant`. Rows must be spelled exactly as the writer spells them:
  // no spaces, members in declaration order, and sorted keys inside free JSON such as `document`.
  const std::string_view canonical[] = {
      R"({"type":"hello"})",
      R"({"type":"status"})",
      R"({"type":"importIcon","path":"/a.gif","name":"n","poster":2})",
      R"({"type":"result"})",
      R"({"type":"list","scope":"daily","offset":1,"limit":2})",
      R"({"type":"search","query":"q","scope":"all","offset":0,"limit":5})",
      R"({"type":"read","id":"p","scope":"deleted"})",
      R"({"type":"append","id":"p","text":"t"})",
      R"({"type":"attach","id":"p","paths":["/a","/b"],"referenceOnly":true})",
      R"({"type":"attachments","id":"p","scope":"all","offset":3,"limit":4})",
      R"({"type":"image","id":"p","asset":"ab12","scope":"archived"})",
      R"({"type":"create","title":"T","text":"x"})",
      R"({"type":"rename","id":"p","revision":7,"title":"T"})",
      R"({"type":"replace","id":"p","revision":7,"document":{"content":[],"type":"doc"}})",
      R"({"type":"editText","id":"p","revision":7,"block":"b","from":1,"to":2,"text":"x"})",
      R"({"type":"replaceBlock","id":"p","revision":7,"block":"b","node":{"type":"paragraph"}})",
      R"({"type":"task","id":"p","revision":7,"block":"b","checked":false})",
      R"({"type":"reorder","ids":["b","a"]})",
      R"({"type":"archive","id":"p","revision":1})",
      R"({"type":"unarchive","id":"p","revision":2})",
      R"({"type":"restore","id":"p","revision":3})",
      R"({"type":"open","id":"p"})",
      R"({"type":"expand"})",
      R"({"type":"collapse"})",
  };
  // Adding a variant without adding a row stops the build here, so no variant escapes the round
  // trip.
  static_assert(std::size(canonical) == std::variant_size_v<Operation::variant>);
  for (std::size_t i = 0; i < std::size(canonical); ++i) {
    auto op = read_operation(canonical[i]);
    // Has to be an ASSERT, since the next check dereferences `op`.
    ASSERT_TRUE(op) << canonical[i] << ": " << op.error();
    // Catches a tag wired to the wrong type even where two kinds have the same members, as
    // `archive` and `unarchive` do.
    EXPECT_EQ(op->index(), i) << canonical[i];
    EXPECT_EQ(round(canonical[i]), canonical[i]);
  }
}

TEST(AgentRecordsOperation, Dispatch) {
  // The list that ends each unknown-tag message, in the order of the form table. Adding, renaming
  // or moving a tag changes this text.
  const std::string tags =
      "one of `hello`, `status`, `importIcon`, `result`, `list`, `search`, `read`, `append`, `attach`, "
      "`attachments`, `image`, `create`, `rename`, `replace`, `editText`, `replaceBlock`, `task`, `reorder`, "
      "`archive`, `unarchive`, `restore`, `open`, `expand`, `collapse`";
  // Unlike errors in members, tag errors carry the position where they were met. In
  // `{"type":"List"` the closing quote of the tag is character 14, hence column 14. That is also
  // why the broken literal `tru` in the `nope` row is never reported. A repeated `type` is
  // reported at the end of the second key, column 22.
  run({
      // The tag may stand anywhere; it is judged when met, before any member.
      {R"({"id":"p","type":"open"})", R"({"type":"open","id":"p"})"},
      {R"({"type":"List","scope":"all","offset":0,"limit":1})",
       "unknown variant `List`, expected " + tags + " at line 1 column 14"},
      {R"({"type":"nope","x":tru})", "unknown variant `nope`, expected " + tags + " at line 1 column 14"},
      {R"(["Hello"])", "unknown variant `Hello`, expected " + tags + " at line 1 column 8"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":"hello","type":"status"})", "duplicate field `type` at line 1 column 22"},
      {"{}", "missing field `type` at line 1 column 2"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"("hello")", "invalid type: string \"hello\", expected internally tagged enum Operation at line 1 column 7"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Operation at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Operation at line 1 column 4"},
      {"null", "invalid type: null, expected internally tagged enum Operation at line 1 column 4"},
      // Members are only held while the object is read: its syntax fails before a member's type.
      {R"({"type":"list","scope":5 "offset":1})", "expected `,` or `}` at line 1 column 26"},
  });
}

TEST(AgentRecordsOperation, UnitVariantsIgnoreMembersButNotArrayValues) {
  // Named because the same text is both the input and the source of the expected column.
  const std::string_view surplus = R"(["hello",1])";
  // In an object, surplus members of a unit variant are skipped whatever they hold, nested values
  // included. In an array the elements after the tag are counted, and a unit variant allows none:
  // `["status",null,null]` has length 2, even though both values are null.
  run({
      {R"({"x":[1,{"y":null}],"type":"hello","z":"w","type2":false})", R"({"type":"hello"})"},
      {R"({"type":"collapse","id":5})", R"({"type":"collapse"})"},
      {R"(["expand"])", R"({"type":"expand"})"},
      {surplus, at_end(surplus, "invalid length 1, expected 0 elements in sequence")},
      {R"(["status",null,null])", at_end(R"(["status",null,null])", "invalid length 2, expected 0 elements in sequence")},
  });
}

TEST(AgentRecordsOperation, ReadScopeDefaultsToAll) {
  EXPECT_EQ(default_scope(), "all");
  // The default stands in for an absent scope only. A scope that is present but null is a type
  // error.
  const std::string_view null_scope = R"({"type":"read","id":"p","scope":null})";
  const std::string_view extra = R"({"type":"read","id":"p","x":1})";
  // Lengths leave out the tag, so this array has length 3: the id, the scope and one element too
  // many.
  const std::string_view longer = R"(["read","p","daily","x"])";
  // The id has no default, so the tag alone is not enough, while `["read","p"]` is.
  const std::string_view bare = R"(["read"])";
  run({
      {R"({"id":"p","type":"read"})", R"({"type":"read","id":"p","scope":"all"})"},
      {R"(["read","p"])", R"({"type":"read","id":"p","scope":"all"})"},
      {R"(["read","p","daily"])", R"({"type":"read","id":"p","scope":"daily"})"},
      {null_scope, at_end(null_scope, "invalid type: null, expected a string")},
      {extra, at_end(extra, "unknown field `x`, expected `id` or `scope`")},
      {longer, at_end(longer, "invalid length 3, expected 2 elements in sequence")},
      {bare, at_end(bare, "invalid length 0, expected struct variant Operation::Read with 2 elements")},
  });
}

TEST(AgentRecordsOperation, StructVariantsAreStrict) {
  // Messages stand here without a position, which the loop below adds. The list of expected names
  // changes its wording with its size: one name stands alone, two are joined with "or", and three
  // or more follow "one of".
  const std::vector<std::pair<std::string_view, std::string_view>> failures = {
      {R"({"type":"list","scope":"all","offset":0})", "missing field `limit`"},
      {R"({"type":"list","scope":"all","Offset":0,"limit":1})",
       "unknown field `Offset`, expected one of `scope`, `offset`, `limit`"},
      {R"({"type":"open","id":"p","x":null})", "unknown field `x`, expected `id`"},
      {R"({"type":"append","id":"p","txt":"t"})", "unknown field `txt`, expected `id` or `text`"},
      {R"({"type":"reorder","ids":[],"id":"p"})", "unknown field `id`, expected `ids`"},
      {R"({"type":"task","id":"p","revision":1,"block":"b","checked":true,"extra":1})",
       "unknown field `extra`, expected one of `id`, `revision`, `block`, `checked`"},
      // A repeated member fails whatever its second value.
      {R"({"type":"rename","id":"p","id":5,"revision":1,"title":"t"})", "duplicate field `id`"},
      // No member has a default but the read scope: referenceOnly must be given.
      {R"({"type":"attach","id":"p","paths":[]})", "missing field `referenceOnly`"},
      // The first absent member in declaration order is named.
      {R"({"type":"editText","id":"p","revision":1,"from":0,"to":1})", "missing field `block`"},
      {R"({"type":"importIcon","name":"n"})", "missing field `path`"},
      // Null is a wrong type, never an absent member.
      {R"({"type":"rename","id":"p","revision":1,"title":null})", "invalid type: null, expected a string"},
      {R"({"type":"task","id":"p","revision":1,"block":"b","checked":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"attach","id":"p","paths":[1],"referenceOnly":true})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"search","query":"q","scope":"all","offset":0,"limit":null})", "invalid type: null, expected u32"},
  };
  // Members are held until the object is complete and only then converted, so each of these
  // failures points at the end of the text and not at the offending member.
  for (const auto& [text, error] : failures) EXPECT_EQ(round(text), at_end(text, error)) << text;
}

TEST(AgentRecordsOperation, ArrayForms) {
  // Too few and too many elements are worded differently. A short array names the variant and its
  // size, as in "expected struct variant Operation::List with 3 elements"; a long one says only
  // "expected 2 elements in sequence". `["restore",1]` is both too short and wrongly typed, and
  // the type error wins because elements are converted in order.
  const std::vector<std::pair<std::string_view, std::string_view>> failures = {
      {R"(["list","all",0])", "invalid length 2, expected struct variant Operation::List with 3 elements"},
      {R"(["archive","p"])", "invalid length 1, expected struct variant Operation::Archive with 2 elements"},
      {R"(["reorder"])", "invalid length 0, expected struct variant Operation::Reorder with 1 element"},
      {R"(["open"])", "invalid length 0, expected struct variant Operation::Open with 1 element"},
      {R"(["editText","p",1,"b",0,1])", "invalid length 5, expected struct variant Operation::EditText with 6 elements"},
      {R"(["open","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["restore","p",1,2])", "invalid length 3, expected 2 elements in sequence"},
      // A wrong value fails before the length is judged.
      {R"(["restore",1])", "invalid type: integer `1`, expected a string"},
      {R"(["reorder","a"])", "invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& [text, error] : failures) EXPECT_EQ(round(text), at_end(text, error)) << text;
  // Accepted arrays are written back as objects; the writer does not keep the array form.
  run({
      {R"(["list","all",0,10])", R"({"type":"list","scope":"all","offset":0,"limit":10})"},
      {R"(["reorder",["b","a"]])", R"({"type":"reorder","ids":["b","a"]})"},
      {R"(["attach","p",[],false])", R"({"type":"attach","id":"p","paths":[],"referenceOnly":false})"},
      {R"(["task","p",1,"b",true])", R"({"type":"task","id":"p","revision":1,"block":"b","checked":true})"},
  });
}

// Offsets, limits and text positions are 32 bits wide, while `poster` and `revision` are 64 bits
// wide. Each helper places a number's text unchanged into an otherwise valid operation, so
// spellings such as `-0` or `1e3` reach the reader as they stand.
TEST(AgentRecordsOperation, IntegerWidths) {
  const auto list = [](std::string_view offset) {
    return R"({"type":"list","scope":"all","offset":)" + std::string(offset) + R"(,"limit":1})";
  };
  const auto icon = [](std::string_view poster) {
    return R"({"type":"importIcon","path":"p","name":"n","poster":)" + std::string(poster) + "}";
  };
  const auto archive = [](std::string_view revision) {
    return R"({"type":"archive","id":"p","revision":)" + std::string(revision) + "}";
  };
  // `to` stays 0, so each positive `from` also makes a reversed range.
  const auto edit = [](std::string_view from) {
    return R"({"type":"editText","id":"p","revision":0,"block":"b","from":)" + std::string(from) +
           R"(,"to":0,"text":""})";
  };
  // Two kinds of refusal are told apart. A whole number out of range is an "invalid value", as
  // 4294967296 is for u32, being one above the maximum. A number held as floating point is an
  // "invalid type" even if it is whole: `1e3` becomes 1000.0 and `-0` becomes -0.0.
  // 18446744073709551616 no longer fits 64 bits, so it turns into floating point and fails by type
  // as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {list("4294967295"), R"({"type":"list","scope":"all","offset":4294967295,"limit":1})"},
      {list("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {list("-1"), "invalid value: integer `-1`, expected u32"},
      {list("1.5"), "invalid type: floating point `1.5`, expected u32"},
      {list("1e3"), "invalid type: floating point `1000.0`, expected u32"},
      {list("-0"), "invalid type: floating point `-0.0`, expected u32"},
      {icon("18446744073709551615"),
       R"({"type":"importIcon","path":"p","name":"n","poster":18446744073709551615})"},
      {icon("-1"), "invalid value: integer `-1`, expected u64"},
      {icon("18446744073709551616"), "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {archive("-1"), "invalid value: integer `-1`, expected u64"},
      {archive("0.0"), "invalid type: floating point `0.0`, expected u64"},
      {archive("0"), R"({"type":"archive","id":"p","revision":0})"},
      // The readers judge types only: a range with from above to is read.
      {edit("4294967295"),
       R"({"type":"editText","id":"p","revision":0,"block":"b","from":4294967295,"to":0,"text":""})"},
      {edit("4294967296"), "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& [text, expected] : cases) {
    // A leading brace marks expected output, and anything else is an error that still needs its
    // position. `expected` must not be empty, because `front()` is undefined on an empty string.
    const std::string want = expected.front() == '{' ? expected : at_end(text, expected);
    EXPECT_EQ(round(text), want) << text;
  }
}

TEST(AgentRecordsOperation, FreeMembersAreHeldSorted) {
  // `document` and `node` take any JSON, null included. Their keys come out sorted, and the last
  // of two equal keys wins, so `"a":1,"a":2` gives 2, whereas a repeated member of the operation
  // itself is an error. Numbers keep their kind but not their spelling: `1e2` is written as 100.0.
  // The last row covers string escapes: the control character and the quote stay escaped, while
  // `é` and the slash are written plainly.
  run({
      {R"({"type":"replace","id":"p","revision":3,"document":null})",
       R"({"type":"replace","id":"p","revision":3,"document":null})"},
      {R"({"type":"replace","id":"p","revision":3,"document":{"type":"doc","content":[{"z":1,"a":[1e2,-0]}],"a":1,"a":2}})",
       R"({"type":"replace","id":"p","revision":3,"document":{"a":2,"content":[{"a":[100.0,-0.0],"z":1}],"type":"doc"}})"},
      {R"(["replaceBlock","p",2,"b",{"type":"paragraph","attrs":{"blockId":"b"}}])",
       R"({"type":"replaceBlock","id":"p","revision":2,"block":"b","node":{"attrs":{"blockId":"b"},"type":"paragraph"}})"},
      {R"({"type":"create","title":"","text":"é\u0001\"/"})", R"({"type":"create","title":"","text":"é\u0001\"/"})"},
  });
}

TEST(AgentRecordsOperation, WritesEveryMemberInDeclarationOrder) {
  // One buffer takes all the writes and is compared once at the end, which also shows that
  // `write_operation` appends and adds no separator.
  std::string out;
  write_operation(out, op::Hello{});
  // The default scope is written out like any other value, not left out.
  write_operation(out, op::Read{"p", "all"});
  write_operation(out, op::List{"archived", 4, 9});
  write_operation(out, op::Open{""});
  // The C++ literal holds one backslash, which JSON doubles again; the slashes in the first path
  // are not escaped.
  write_operation(out, op::Attach{"p", {"/x y", "C:\\f"}, false});
  // The largest 64-bit and 32-bit values must come out digit for digit, which a detour through
  // floating point would break.
  write_operation(out, op::EditText{"p", 18446744073709551615u, "b", 0, 4294967295u, "t"});
  EXPECT_EQ(out,
            R"({"type":"hello"})"
            R"({"type":"read","id":"p","scope":"all"})"
            R"({"type":"list","scope":"archived","offset":4,"limit":9})"
            R"({"type":"open","id":""})"
            R"({"type":"attach","id":"p","paths":["/x y","C:\\f"],"referenceOnly":false})"
            R"({"type":"editText","id":"p","revision":18446744073709551615,"block":"b","from":0,"to":4294967295,"text":"t"})");
}

TEST(AgentRecordsOperation, EqualityComparesKindsAndValues) {
  EXPECT_EQ(Operation(op::Hello{}), Operation(op::Hello{}));
  // Neither kind has members, so only the variant index tells them apart.
  EXPECT_NE(Operation(op::Expand{}), Operation(op::Collapse{}));
  // The members are equal here; the kind alone must make the difference.
  EXPECT_NE(Operation(op::Archive{"p", 1}), Operation(op::Unarchive{"p", 1}));
  // A JSON member compares by number kind as well as value.
  EXPECT_NE(Operation(op::Replace{"p", 1, json::Value(1)}), Operation(op::Replace{"p", 1, json::Value(1.0)}));
  // Key order does not count: both objects hold the same pairs, inserted in a different order.
  EXPECT_EQ(Operation(op::Replace{"p", 1, json::Object{{"b", 1}, {"a", 2}}}),
            Operation(op::Replace{"p", 1, json::Object{{"a", 2}, {"b", 1}}}));
}

}  // namespace
}  // namespace agent
