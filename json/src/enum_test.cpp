// Enumerations: without data (the shared Edge, Theme, MaterialKind), internally tagged and
// adjacently tagged, through the text reader, the value reader and inside a tagged variant.
#include <gtest/gtest.h>

#include "json/shared_enums.hpp"
#include "test_records.hpp"

namespace {

using jt::Case;
using jt::text_cases;
using jt::value_cases;

// Each pair holds a document and its expected result: "ok " with the value as written back, or the
// full error text. A name may stand as a string or as the only key of an object whose value is
// null; both are written back as the string.
TEST(UnitEnum, Text) {
  // The columns show how far the reader got. In {"dark":1} the integer is read first and the error
  // names its column, 9. In {"dark":{}} the inner object starts at column 9 but is not entered, so
  // the error names the colon, 8. After {"dark":null the only byte allowed is the closing brace,
  // so a comma gives "expected value" at column 12, the last byte taken. An unknown name is
  // reported at its closing quote.
  text_cases<json::Theme>({
      {R"("dark")", R"(ok "dark")"},
      {R"({"dark":null})", R"(ok "dark")"},
      {R"( { "dark" : null } )", R"(ok "dark")"},
      {R"({"dark":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({"dark":{}})", "invalid type: map, expected unit at line 1 column 8"},
      {R"({"dark":null,"light":null})", "expected value at line 1 column 12"},
      {R"({"dark":null)", "EOF while parsing an object at line 1 column 12"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({5:null})", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"("Dark")", "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 6"},
      {R"({"bright":null})", "unknown variant `bright`, expected one of `system`, `light`, `dark` at line 1 column 9"},
      {"5", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"[\"dark\"]", "expected value at line 1 column 1"},
  });
  // Names are matched with their case: "Top" is as unknown as "bottom".
  text_cases<json::Edge>({
      {R"("bottom")", "unknown variant `bottom`, expected one of `top`, `left`, `right` at line 1 column 8"},
      {R"("Top")", "unknown variant `Top`, expected one of `top`, `left`, `right` at line 1 column 5"},
      // A text reader requires null under the key.
      {R"({"right":{}})", "invalid type: map, expected unit at line 1 column 9"},
  });
  text_cases<json::MaterialKind>({
      {R"("liquid")", R"(ok "liquid")"},
      {R"("metal")", "unknown variant `metal`, expected one of `black`, `glass`, `liquid` at line 1 column 7"},
  });
}

// The value reader works on a parsed tree, so its errors carry no position. It counts an object's
// members before it looks at names or contents: {} and a two-member object get the same message,
// even though both names in the latter are known. A wrong type is described as "expected string or
// map", where the text reader says "expected value".
TEST(UnitEnum, Value) {
  value_cases<json::Edge>({
      {R"("left")", R"(ok "left")"},
      {R"({"left":null})", R"(ok "left")"},
      {"0", "invalid type: integer `0`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"left":null,"right":null})", "invalid value: map, expected map with a single key"},
      {R"({"left":1})", "invalid type: integer `1`, expected unit"},
      {R"({"right":{}})", "invalid type: map, expected unit"},
      {R"({"down":null})", "unknown variant `down`, expected one of `top`, `left`, `right`"},
  });
}

// Members of a tagged variant follow looser rules than a value on its own: an empty object under
// the name counts as null, so {"right":{}} is accepted here but refused by both readers in the
// tests above.
TEST(UnitEnum, InsideATaggedVariant) {
  // Both readers must give the same text for these documents, so one loop over function pointers
  // serves both.
  for (auto reader : {&jt::text<jt::Operation>, &jt::value<jt::Operation>}) {
    EXPECT_EQ(reader(R"({"type":"dock","edge":{"right":{}},"snap":null})"),
              R"(ok {"type":"dock","edge":"right","snap":null})");
    // The optional member takes the object form of a name as well as null.
    EXPECT_EQ(reader(R"({"type":"dock","edge":"left","snap":{"top":null}})"),
              R"(ok {"type":"dock","edge":"left","snap":"top"})");
  }
  // The failing 5 stands at column 23, but the error names column 36, the object's closing brace:
  // members are judged once the whole object has been read. The wording "string or map" is also
  // that of the value reader, not of the text reader.
  EXPECT_EQ(jt::text<jt::Operation>(R"({"type":"dock","edge":5,"snap":null})"),
            "invalid type: integer `5`, expected string or map at line 1 column 36");
  // Only an empty object passes for null; one with a member is an error.
  EXPECT_EQ(jt::value<jt::Operation>(R"({"type":"dock","edge":{"right":{"x":1}},"snap":null})"),
            "invalid type: map, expected unit");
}

TEST(UnitEnum, WholeValueAndNames) {
  EXPECT_EQ(json::to_json(json::Theme::dark), R"("dark")");
  // An empty optional is written as null, which the optional members above also read as empty.
  EXPECT_EQ(json::to_json(std::optional<json::Edge>()), "null");
  EXPECT_EQ(json::enum_name(json::MaterialKind::glass), "glass");
  // A number outside the enumerators gives an empty name, so a caller can tell that there is none.
  EXPECT_EQ(json::enum_name(static_cast<json::Edge>(9)), "");
}

// The tag may stand anywhere in an object, and in an array it comes first, with the fields
// following in the order they are written back. Lengths in the messages leave the tag out:
// ["open","a","b"] is "length 2, expected 1". A variant without fields ignores other members,
// while `read`, for one, refuses unknown ones.
TEST(InternallyTagged, Text) {
  // `scope` of `read` becomes "all" when it is absent, in both forms, but an explicit null is
  // refused as a wrong type. A repeated tag fails at the second key, column 22, whereas a missing,
  // unknown or badly typed field is reported at the closing brace: in {"type":"open","id":5} the 5
  // is at column 21 and the error at 22. The offset 4294967296 is 2^32, one more than a u32 holds.
  text_cases<jt::Operation>({
      {R"({"type":"hello"})", R"(ok {"type":"hello"})"},
      {R"({"x":[1,{"y":2}],"type":"hello","z":null})", R"(ok {"type":"hello"})"},
      {R"({"id":"p1","type":"open"})", R"(ok {"type":"open","id":"p1"})"},
      {R"({"type":"open","id":"p1"})", R"(ok {"type":"open","id":"p1"})"},
      {R"(["open","p1"])", R"(ok {"type":"open","id":"p1"})"},
      {R"({"type":"read","id":"p"})", R"(ok {"type":"read","id":"p","scope":"all"})"},
      {R"(["read","p"])", R"(ok {"type":"read","id":"p","scope":"all"})"},
      {R"(["list","all",1,2])", R"(ok {"type":"list","scope":"all","offset":1,"limit":2})"},
      {R"(["hello",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 11"},
      {R"(["open","a","b"])", "invalid length 2, expected 1 element in sequence at line 1 column 16"},
      {R"(["list","all",1,2,3])", "invalid length 4, expected 3 elements in sequence at line 1 column 20"},
      {R"(["list","all",1])", "invalid length 2, expected struct variant Operation::List with 3 elements at line 1 column 16"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":"List"})",
       "unknown variant `List`, expected one of `hello`, `list`, `read`, `open`, `dock` at line 1 column 14"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"({})", "missing field `type` at line 1 column 2"},
      {R"({"id":"x"})", "missing field `type` at line 1 column 10"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"({"type":"hello","type":"hello"})", "duplicate field `type` at line 1 column 22"},
      {R"("hello")", "invalid type: string \"hello\", expected internally tagged enum Operation at line 1 column 7"},
      {"null", "invalid type: null, expected internally tagged enum Operation at line 1 column 4"},
      {"7", "invalid type: integer `7`, expected internally tagged enum Operation at line 1 column 1"},
      {R"({"type":"read","id":"p","scope":null})", "invalid type: null, expected a string at line 1 column 37"},
      {R"({"type":"list","scope":"all","offset":1})", "missing field `limit` at line 1 column 40"},
      {R"({"type":"list","scope":"all","Offset":1,"offset":1,"limit":2})",
       "unknown field `Offset`, expected one of `scope`, `offset`, `limit` at line 1 column 61"},
      {R"({"type":"read","id":"p","zz":1})", "unknown field `zz`, expected `id` or `scope` at line 1 column 31"},
      {R"({"type":"open","id":"a","id":"b"})", "duplicate field `id` at line 1 column 33"},
      {R"({"type":"list","scope":"all","offset":4294967296,"limit":1})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 59"},
      // Syntax failures and the tag come before any member failure.
      {R"({"id":5,"type":"open",)", "EOF while parsing a value at line 1 column 22"},
      {R"({"id":5,"type":"nope"})", "unknown variant `nope`, expected one of `hello`, `list`, `read`, `open`, `dock` at line 1 column 21"},
      {R"({"type":"open","id":5}x)", "invalid type: integer `5`, expected a string at line 1 column 22"},
  });
  // Nested: a variant member failure is positioned where the enclosing record closes.
  text_cases<jt::Request>({
      {R"([1,{"type":"hello"}])", R"(ok {"protocol":1,"operation":{"type":"hello"},"icon":null})"},
      {R"({"protocol":1,"operation":{"type":"open","id":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 49"},
      {R"({"protocol":1,"operation":{"type":"open","id":5},"icon":null})",
       "invalid type: integer `5`, expected a string at line 1 column 48"},
      {R"({"protocol":-1,"operation":{"type":"hello"}})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"protocol":1,"trace":1})",
       "unknown field `trace`, expected one of `protocol`, `operation`, `icon` at line 1 column 21"},
  });
}

// The same rules without positions. Parsed objects are sorted by key, so "aaa" comes before "type"
// and the tag has to be searched for rather than taken from the front. The list of expected names
// changes with its length: `id` alone here, "`id` or `scope`" for two, and "one of" from three on.
TEST(InternallyTagged, Value) {
  value_cases<jt::Operation>({
      {R"({"type":"open","id":"p1"})", R"(ok {"type":"open","id":"p1"})"},
      {R"({"aaa":1,"type":"hello"})", R"(ok {"type":"hello"})"},
      {R"(["read","p"])", R"(ok {"type":"read","id":"p","scope":"all"})"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"type":"Open"})", "unknown variant `Open`, expected one of `hello`, `list`, `read`, `open`, `dock`"},
      {R"({"id":"x"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"(["hello",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["open","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["list","all"])", "invalid length 1, expected struct variant Operation::List with 3 elements"},
      {R"({"type":"open","id":"a","x":1})", "unknown field `x`, expected `id`"},
      {R"({"type":"open"})", "missing field `id`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Operation"},
      {R"("open")", "invalid type: string \"open\", expected internally tagged enum Operation"},
  });
}

// This enumeration uses `kind` as its tag and ignores unknown members even in a variant that has
// fields, so "extra" is dropped. For `undo` the `ids` member is not read at all, which is why its
// wrong type does no harm.
TEST(InternallyTagged, LenientAndKindTag) {
  for (auto reader : {&jt::text<jt::Change>, &jt::value<jt::Change>}) {
    EXPECT_EQ(reader(R"({"kind":"reorder","ids":["a","b"],"extra":{"x":1}})"), R"(ok {"kind":"reorder","ids":["a","b"]})");
    EXPECT_EQ(reader(R"({"kind":"undo","ids":1})"), R"(ok {"kind":"undo"})");
    EXPECT_EQ(reader(R"(["reorder",["c"]])"), R"(ok {"kind":"reorder","ids":["c"]})");
  }
  // `type` is just another unknown member here, so the error is the missing `kind`, reported at
  // the closing brace.
  EXPECT_EQ(jt::text<jt::Change>(R"({"type":"undo"})"), "missing field `kind` at line 1 column 15");
  EXPECT_EQ(jt::value<jt::Change>(R"({"kind":"reorder","ids":"a"})"), "invalid type: string \"a\", expected a sequence");
}

// The tag is written first, then the fields in a fixed order. Nothing is left out: a scope equal
// to the default "all", an offset of 0 and an empty id all appear in the text.
TEST(InternallyTagged, Writing) {
  EXPECT_EQ(json::to_json(jt::Operation(jt::op::Hello{})), R"({"type":"hello"})");
  EXPECT_EQ(json::to_json(jt::Operation(jt::op::List{"daily", 0, 20})),
            R"({"type":"list","scope":"daily","offset":0,"limit":20})");
  EXPECT_EQ(json::to_json(jt::Operation(jt::op::Read{"p", "all"})), R"({"type":"read","id":"p","scope":"all"})");
  EXPECT_EQ(json::to_json(jt::Operation(jt::op::Open{""})), R"({"type":"open","id":""})");
  EXPECT_EQ(json::to_json(jt::Change(jt::change::Undo{})), R"({"kind":"undo"})");
}

// Tag and content are two separate members, `kind` and `value`, in either order, or an array of
// exactly two elements. Unlike the variants without fields above, any third member is refused,
// even when it is the only one.
TEST(AdjacentlyTagged, Text) {
  const std::string note = R"(ok {"kind":"builtin","value":"note"})";
  // When `value` comes first its type cannot be judged until `kind` is known, so it has to be held
  // back. The columns show it: {"kind":"asset","value":5} fails at the 5, column 25, but
  // {"value":5,"kind":"asset"} fails at the closing brace, column 26. The object form of a kind is
  // accepted under the `kind` key but not as the first element of an array, where a plain string
  // is required.
  text_cases<jt::Icon>({
      {R"({"kind":"builtin","value":"note"})", note},
      {R"({"value":"note","kind":"builtin"})", note},
      {R"(["builtin","note"])", note},
      {R"({"kind":{"emoji":null},"value":"x"})", R"(ok {"kind":"emoji","value":"x"})"},
      {R"({"kind":{"emoji":1},"value":"x"})", "invalid type: integer `1`, expected unit at line 1 column 18"},
      {R"({"kind":"Emoji","value":"x"})",
       "unknown variant `Emoji`, expected one of `builtin`, `animated`, `emoji`, `asset`, `library` at line 1 column 15"},
      {R"({"kind":"builtin"})", "missing field `value` at line 1 column 18"},
      {R"({"value":"x"})", "missing field `kind` at line 1 column 13"},
      {R"({})", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"asset","value":"a","extra":1})",
       "invalid value: string \"extra\", expected \"kind\" or \"value\" at line 1 column 35"},
      {R"({"extra":1})", "invalid value: string \"extra\", expected \"kind\" or \"value\" at line 1 column 8"},
      {R"({"kind":"asset","kind":"asset"})", "duplicate field `kind` at line 1 column 22"},
      {R"({"value":"a","value":"b"})", "duplicate field `value` at line 1 column 20"},
      {R"({"kind":"asset","value":"a","kind":"b"})", "duplicate field `kind` at line 1 column 34"},
      {R"({"value":"a","kind":"asset","value":"b"})", "duplicate field `value` at line 1 column 35"},
      {R"({"kind":"asset","value":5})", "invalid type: integer `5`, expected a string at line 1 column 25"},
      {R"({"value":5,"kind":"asset"})", "invalid type: integer `5`, expected a string at line 1 column 26"},
      {R"(["asset"])", "invalid length 1, expected adjacently tagged enum Icon at line 1 column 9"},
      {R"([])", "invalid length 0, expected adjacently tagged enum Icon at line 1 column 2"},
      {R"([{"asset":null},"x"])", "invalid type: map, expected variant identifier at line 1 column 1"},
      {R"(["asset","a","b"])", "trailing characters at line 1 column 14"},
      {"5", "invalid type: integer `5`, expected adjacently tagged enum Icon at line 1 column 1"},
  });
}

// Key order matters for which error appears: "aaa" sorts before `kind` and is refused first. A bad
// kind is worded by its place, "string or map" in an object and "variant identifier" in an array.
// The surplus third element is counted here as length 3, while the text reader stops at it with
// "trailing characters".
TEST(AdjacentlyTagged, Value) {
  value_cases<jt::Icon>({
      {R"({"kind":"builtin","value":"note"})", R"(ok {"kind":"builtin","value":"note"})"},
      {R"({"kind":{"asset":null},"value":"a"})", R"(ok {"kind":"asset","value":"a"})"},
      {R"({"kind":"builtin"})", "missing field `value`"},
      {R"({"value":"x"})", "missing field `kind`"},
      {R"({"aaa":1,"kind":"asset","value":"a"})", "invalid value: string \"aaa\", expected \"kind\" or \"value\""},
      {R"({"kind":5,"value":"x"})", "invalid type: integer `5`, expected string or map"},
      {R"(["asset","a","b"])", "invalid length 3, expected fewer elements in array"},
      {R"(["asset"])", "invalid length 1, expected adjacently tagged enum Icon"},
      {R"([7,"a"])", "invalid type: integer `7`, expected variant identifier"},
      {"null", "invalid type: null, expected adjacently tagged enum Icon"},
  });
  // Writing puts `kind` before `value`, whatever order was read.
  EXPECT_EQ(json::to_json(jt::Icon{jt::IconKind::library, "id"}), R"({"kind":"library","value":"id"})");
}

}  // namespace
