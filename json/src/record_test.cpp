// Records through both readers: forms, presence, strictness, numbers and their failure texts.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "test_records.hpp"

namespace {

using jt::Case;
using jt::text_cases;
using jt::value_cases;

// Runs JSON through the text reader and through the reader of already parsed values, and checks
// what comes back as a single string: `ok ` followed by the result written as JSON again, or the
// failure text. Text failures end in a line and column and value failures do not, so the two
// readers mostly have separate tables, and loops over both hold successes only. The text reader
// meets keys in input order and the value reader in sorted order, so one input can fail
// differently in each. Later tests cover writing, containers and number ranges; no test depends on
// another having run.
constexpr const char* kOutcomeOk = R"(ok {"state":"saved","data":null,"error":null})";

// The column counts bytes consumed when the failure is raised. A wrong scalar is reported at its
// last byte, and an unknown or duplicate key right after its closing quote, before its value is
// read: in the duplicate `state` case 13 bytes precede the second key, whose 7 bytes make column
// 20. A missing field is known only at the closing brace, hence column 13 for `{"state":"s"}`.
// `data` must be present but may be null, while `error` may be absent and is then written as null.
TEST(RecordObjectForm, Text) {
  text_cases<jt::Outcome>({
      {R"({"state":"saved","data":null})", kOutcomeOk},
      {R"({"data":null,"state":"saved","error":null})", kOutcomeOk},
      {R"( { "state" : "saved" , "data" : null } )", kOutcomeOk},
      {R"({"state":"s","data":{"b":1,"a":2,"b":3},"error":{"category":"busy","message":"m"}})",
       R"(ok {"state":"s","data":{"a":2,"b":3},"error":{"category":"busy","message":"m"}})"},
      {R"({"state":"s"})", "missing field `data` at line 1 column 13"},
      {R"({"data":1})", "missing field `state` at line 1 column 10"},
      {R"({"state":"a","state":"b","data":1})", "duplicate field `state` at line 1 column 20"},
      {R"({"state":1,"data":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"aaa":1,"state":"s","data":1})",
       "unknown field `aaa`, expected one of `state`, `data`, `error` at line 1 column 6"},
      // A member's type failure stops the read before a later syntax failure.
      {R"({"state":null,"data":)", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"state":"s","data":1,"error":{"category":"busy","message":"m","retry":true}})",
       "unknown field `retry`, expected `category` or `message` at line 1 column 70"},
      {R"({"state":"s","data":1,"error":5})", "invalid type: integer `5`, expected struct Failure at line 1 column 31"},
      {R"({"state":"s","data":1,"error":"x"})",
       "invalid type: string \"x\", expected struct Failure at line 1 column 33"},
      {"5", "invalid type: integer `5`, expected struct Outcome at line 1 column 1"},
      {"null", "invalid type: null, expected struct Outcome at line 1 column 4"},
      {"\"a\\\"\\n\\t\"", "invalid type: string \"a\\\"\\n\\t\", expected struct Outcome at line 1 column 9"},
      {"true", "invalid type: boolean `true`, expected struct Outcome at line 1 column 4"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Outcome at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"state":"s","data":1} x)", "trailing characters at line 1 column 24"},
      {R"({"state":"s","data":1,})", "trailing comma at line 1 column 23"},
      {"{\n  \"state\": \"s\",\n  \"bad\": 1\n}", "unknown field `bad`, expected one of `state`, `data`, `error` at line 3 column 7"},
  });
  // A record without members has no names to list, so the text ends with "there are no fields"
  // instead of an expected list.
  text_cases<jt::Empty>({
      {R"({})", "ok {}"},
      {R"({"a":1})", "unknown field `a`, there are no fields at line 1 column 4"},
  });
}

// The failure texts match those of the text reader, minus the position.
TEST(RecordObjectForm, Value) {
  value_cases<jt::Outcome>({
      {R"({"state":"saved","data":null})", kOutcomeOk},
      {R"({"state":"s"})", "missing field `data`"},
      // A parsed object holds a key once: the later value is read.
      {R"({"state":1,"state":"b","data":1})", R"(ok {"state":"b","data":1,"error":null})"},
      // Keys are met in sorted order: the undeclared `aaa` comes before the wrongly typed `state`.
      {R"({"state":1,"aaa":1,"data":1})", "unknown field `aaa`, expected one of `state`, `data`, `error`"},
      {R"({"zeta":1,"data":"x"})", "unknown field `zeta`, expected one of `state`, `data`, `error`"},
      {R"({"state":"s","data":1,"error":{"category":"busy","message":"m","retry":true}})",
       "unknown field `retry`, expected `category` or `message`"},
      {R"({"state":"s","data":1,"error":5})", "invalid type: integer `5`, expected struct Failure"},
      {"5", "invalid type: integer `5`, expected struct Outcome"},
      {"\"x\"", "invalid type: string \"x\", expected struct Outcome"},
  });
  // The same undeclared key through the text reader reports the type failure met first.
  EXPECT_EQ(jt::text<jt::Outcome>(R"({"state":1,"aaa":1,"data":1})"),
            "invalid type: integer `1`, expected a string at line 1 column 10");
}

// Elements fill members in declaration order. An array that ends early fails at its closing
// bracket with the count read, so `["saved",null]` gives length 2 at column 14. Here all three
// members must be present, even `error`, which the object form lets out. A surplus element is not
// counted: the reader expects the closing bracket and stops at the element's first byte, column 20
// for the extra `1`.
TEST(RecordArrayForm, Text) {
  text_cases<jt::Outcome>({
      {R"(["saved",null,null])", kOutcomeOk},
      {R"([ "saved" , null , null ])", kOutcomeOk},
      {R"(["saved",null])", "invalid length 2, expected struct Outcome with 3 elements at line 1 column 14"},
      {R"([])", "invalid length 0, expected struct Outcome with 3 elements at line 1 column 2"},
      {R"(["saved",null,null,1])", "trailing characters at line 1 column 20"},
      {R"(["saved",null,null,])", "trailing comma at line 1 column 20"},
      {R"(["saved",null,null)", "EOF while parsing a list at line 1 column 18"},
      {R"([1,null,null])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"(["s",null,["busy"]])", "invalid length 1, expected struct Failure with 2 elements at line 1 column 18"},
  });
  text_cases<jt::Single>({
      {R"([])", "invalid length 0, expected struct Single with 1 element at line 1 column 2"},
      {R"(["a"])", R"(ok {"id":"a"})"},
  });
  text_cases<jt::Empty>({{"[]", "ok {}"}, {"[1]", "trailing characters at line 1 column 2"}});
}

// Unlike the text reader, this one knows the full element count, so a surplus is reported as a
// length (4 for a record of 3) instead of as trailing characters.
TEST(RecordArrayForm, Value) {
  value_cases<jt::Outcome>({
      {R"(["saved",null,null])", kOutcomeOk},
      {R"(["saved",null])", "invalid length 2, expected struct Outcome with 3 elements"},
      {R"(["saved",null,null,1])", "invalid length 4, expected fewer elements in array"},
      // Members are read before the length is judged.
      {R"(["saved",null,5,1])", "invalid type: integer `5`, expected struct Failure"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
  });
  value_cases<jt::Single>({{R"([])", "invalid length 0, expected struct Single with 1 element"}});
}

// `version` and `theme` are required, `size` and `fonts` fall back to a default, and `color` and
// `warning` may be null or absent. The two nullable ones differ on writing: an empty `color` is
// written as null, an empty `warning` is left out. Input keys may come in any order, but output
// follows declaration order.
TEST(RecordPresence, RequiredOptionalDefaulted) {
  const std::string defaults = R"({"version":1,"theme":"dark","size":24,"color":null,"fonts":["a","b"]})";
  // Both instantiations share one signature, so the braced list can hold them as plain function
  // pointers.
  for (auto reader : {&jt::text<jt::Look>, &jt::value<jt::Look>}) {
    EXPECT_EQ(reader(R"({"version":1,"theme":"dark"})"), "ok " + defaults);
    // In array form the trailing members may be left off when none of them is required, so two
    // elements are enough for this record of six.
    EXPECT_EQ(reader(R"([1,"dark"])"), "ok " + defaults);
    EXPECT_EQ(reader(R"({"version":1,"theme":"dark","color":null,"warning":null})"), "ok " + defaults);
    // A present empty list replaces the default list; it is not taken as absent.
    EXPECT_EQ(reader(R"([1,"dark",5,"#fff",[],"w"])"),
              R"(ok {"version":1,"theme":"dark","size":5,"color":"#fff","fonts":[],"warning":"w"})");
    EXPECT_EQ(reader(R"({"theme":"light","version":2,"warning":"w"})"),
              R"(ok {"version":2,"theme":"light","size":24,"color":null,"fonts":["a","b"],"warning":"w"})");
  }
  // The length text names all 6 members although 2 elements would do. When several required keys
  // are absent, the first in declaration order is named: `{"size":1}` lacks both `version` and
  // `theme` and reports `version`.
  text_cases<jt::Look>({
      {R"([1])", "invalid length 1, expected struct Look with 6 elements at line 1 column 3"},
      // Type failures of present keys win over absent required ones.
      {R"({"size":"x"})", "invalid type: string \"x\", expected u32 at line 1 column 11"},
      {R"({"size":1})", "missing field `version` at line 1 column 10"},
      {R"({"theme":"dark"})", "missing field `version` at line 1 column 16"},
      // A defaulted member that is present refuses null.
      {R"({"version":1,"theme":"dark","size":null})", "invalid type: null, expected u32 at line 1 column 39"},
      {R"({"version":1,"theme":"dark","fonts":null})", "invalid type: null, expected a sequence at line 1 column 40"},
      {R"({"version":1,"theme":"dark","fonts":[1]})", "invalid type: integer `1`, expected a string at line 1 column 38"},
  });
  value_cases<jt::Look>({
      {R"({"size":"x"})", "invalid type: string \"x\", expected u32"},
      {R"({"version":1,"theme":"dark","fonts":"a"})", "invalid type: string \"a\", expected a sequence"},
  });
}

// Every member has a default, so the empty object and the empty array both read. Undeclared keys
// are skipped whatever their value holds, but leniency goes no further: declared members keep
// their type and range checks.
TEST(RecordPresence, RecordDefaultsAndLeniency) {
  const std::string all = R"(ok {"automatic":true,"lastCheck":7,"edge":"right"})";
  for (auto reader : {&jt::text<jt::Prefs>, &jt::value<jt::Prefs>}) {
    EXPECT_EQ(reader("{}"), all);
    EXPECT_EQ(reader("[]"), all);
    EXPECT_EQ(reader(R"([false])"), R"(ok {"automatic":false,"lastCheck":7,"edge":"right"})");
    EXPECT_EQ(reader(R"({"x":[1,{"y":[2,{}]}],"lastCheck":9,"z":null})"),
              R"(ok {"automatic":true,"lastCheck":9,"edge":"right"})");
  }
  text_cases<jt::Prefs>({
      {R"({"automatic":null})", "invalid type: null, expected a boolean at line 1 column 17"},
      {R"({"lastCheck":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 15"},
      // A skipped value must still be well-formed.
      {R"({"x":[1,}],"lastCheck":1})", "expected value at line 1 column 9"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
  });
  // Object form only, lenient.
  for (auto reader : {&jt::text<jt::Envelope>, &jt::value<jt::Envelope>}) {
    EXPECT_EQ(reader(R"({"protocol":1,"trace":{"a":[1,2]},"state":"s","error":null})"),
              R"(ok {"protocol":1,"state":"s","error":null})");
  }
  // Column 0 shows that the array is refused before its bracket is consumed.
  EXPECT_EQ(jt::text<jt::Envelope>(R"([1,"s",null])"),
            "invalid type: sequence, expected struct Envelope at line 1 column 0");
  EXPECT_EQ(jt::value<jt::Envelope>(R"([1,"s",null])"), "invalid type: sequence, expected struct Envelope");
  // Leniency belongs to the record that declares it: the outer one skips `trace` above, yet the
  // nested failure record still refuses `x`.
  EXPECT_EQ(jt::text<jt::Envelope>(R"({"protocol":1,"state":"s","error":{"category":"c","message":"m","x":1}})"),
            "unknown field `x`, expected `category` or `message` at line 1 column 67");
}

TEST(RecordWriting, EveryKeyInDeclarationOrder) {
  jt::Look look;
  look.version = 3;
  look.theme = json::Theme::light;
  look.size = 16;
  look.fonts = {"x"};
  EXPECT_EQ(json::to_json(look), R"({"version":3,"theme":"light","size":16,"color":null,"fonts":["x"]})");
  look.warning = "notice";
  look.color = "#000000";
  EXPECT_EQ(json::to_json(look),
            R"({"version":3,"theme":"light","size":16,"color":"#000000","fonts":["x"],"warning":"notice"})");
  // Record members keep declaration order, but the keys of a free object come out sorted, so `a`
  // precedes `z`. The quote and the newline must come out escaped.
  jt::Outcome outcome{"read", json::Value(json::Object{{"z", 1}, {"a", json::Value()}}), jt::Failure{"c\"", "m\n"}};
  EXPECT_EQ(json::to_json(outcome),
            R"({"state":"read","data":{"a":null,"z":1},"error":{"category":"c\"","message":"m\n"}})");
  // write appends to the buffer, so the bracket already there has to survive.
  std::string buffer = "[";
  json::write(buffer, jt::Single{"a"});
  EXPECT_EQ(buffer, R"([{"id":"a"})");
}

TEST(Containers, ListsMapsAndNesting) {
  using Files = std::vector<std::string>;
  EXPECT_EQ(jt::text<Files>(R"(["a","b"])"), R"(ok ["a","b"])");
  EXPECT_EQ(jt::text<Files>(R"("a")"), "invalid type: string \"a\", expected a sequence at line 1 column 3");
  EXPECT_EQ(jt::text<Files>(R"(["a",1])"), "invalid type: integer `1`, expected a string at line 1 column 6");
  EXPECT_EQ(jt::value<Files>(R"({"a":1})"), "invalid type: map, expected a sequence");
  using Map = std::map<std::string, std::uint32_t>;
  // A map takes the later of two equal keys, where a record would report a duplicate field.
  EXPECT_EQ(jt::text<Map>(R"({"b":1,"a":2,"b":3})"), R"(ok {"a":2,"b":3})");
  EXPECT_EQ(jt::text<Map>(R"([1])"), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(jt::value<Map>(R"({"a":-1})"), "invalid value: integer `-1`, expected u32");
  // The nesting limit holds through records, lists and skipped values alike.
  std::string deep = R"({"x":)" + std::string(200, '[');
  EXPECT_EQ(jt::text<jt::Prefs>(deep), "recursion limit exceeded at line 1 column 132");
  using Nested = std::vector<std::vector<std::vector<std::string>>>;
  EXPECT_EQ(jt::text<Nested>(R"([[["a"]],[]])"), R"(ok [[["a"]],[]])");
}

TEST(Numbers, Widths) {
  // Expected texts carry no position, so one table serves both readers. A number of the right kind
  // but out of range is an invalid value; a fraction, an exponent or `-0` makes it floating, which
  // integer members refuse as an invalid type even when it is whole, like `1e3`. Integers beyond
  // 64 bits also arrive as floating. The `f64` member accepts integers.
  const std::vector<Case> cases = {
      {R"({"u32":4294967295})", "ok 4294967295"},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"u32":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"u32":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"u32":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"u32":-0})", "invalid type: floating point `-0.0`, expected u32"},
      {R"({"u32":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"u32":null})", "invalid type: null, expected u32"},
      {R"({"u32":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"u32":[1]})", "invalid type: sequence, expected u32"},
      {R"({"u32":{}})", "invalid type: map, expected u32"},
      {R"({"u64":18446744073709551615})", "ok 18446744073709551615"},
      {R"({"u64":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"u64":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"usize":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"usize":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"i32":-2147483648})", "ok -2147483648"},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"i64":-9223372036854775808})", "ok -9223372036854775808"},
      {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"i64":-9223372036854775809})", "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {R"({"u8":255})", "ok 255"},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
      {R"({"u16":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"f64":1})", "ok 1.0"},
      {R"({"f64":-5})", "ok -5.0"},
      {R"({"f64":1e308})", "ok 1e308"},
      {R"({"f64":null})", "invalid type: null, expected f64"},
      {R"({"f64":"1"})", "invalid type: string \"1\", expected f64"},
  };
  // The one member that was set, written back alone.
  auto member_of = [](const std::string& written, const std::string& input) {
    const std::string key = input.substr(2, input.find('"', 2) - 2);
    const auto at = written.find("\"" + key + "\":");
    const auto start = at + key.size() + 3;
    return "ok " + written.substr(start, written.find_first_of(",}", start) - start);
  };
  for (const auto& c : cases) {
    for (bool text : {true, false}) {
      std::string got = text ? jt::text<jt::Numbers>(c.input) : jt::value<jt::Numbers>(c.input);
      // With a start position of 0, rfind looks at the beginning only, so this is a prefix test.
      if (got.rfind("ok ", 0) == 0) {
        got = member_of(got.substr(3), c.input);
      } else if (text) {
        const auto at = got.rfind(" at line 1 column ");
        // Must stop the test here, since substr with npos would throw below.
        ASSERT_NE(at, std::string::npos) << got;
        // After the offending value; an array or object is not entered, so before its bracket.
        const auto colon = c.input.find(':');
        const bool bracket = c.input[colon + 1] == '[' || c.input[colon + 1] == '{';
        // For `{"u32":-1}`, 10 bytes long, the value ends at column 9. For `{"u32":[1]}` the colon
        // is at index 6, so 7 bytes precede the bracket. This relies on single-line inputs with
        // one member and no spaces.
        const auto column = bracket ? colon + 1 : c.input.size() - 1;
        EXPECT_EQ(got.substr(at), " at line 1 column " + std::to_string(column)) << c.input;
        // With the position checked and cut off, the text failure compares with the same string as
        // the value failure.
        got.resize(at);
      }
      EXPECT_EQ(got, c.expected) << (text ? "text: " : "value: ") << c.input;
    }
  }
}

// JSON has no form for NaN, so it is written as null, and null is not accepted for a double. Such
// a record therefore does not survive a round trip through either reader.
TEST(Numbers, NonFiniteDoubleWritesNullAndDoesNotReadBack) {
  jt::Numbers n;
  n.f64 = std::numeric_limits<double>::quiet_NaN();
  const std::string written = json::to_json(n);
  EXPECT_EQ(written, R"({"u32":0,"u64":0,"usize":0,"i32":0,"i64":0,"u8":0,"u16":0,"f64":null})");
  EXPECT_EQ(jt::text<jt::Numbers>(written), "invalid type: null, expected f64 at line 1 column 68");
  EXPECT_EQ(jt::value<jt::Numbers>(written), "invalid type: null, expected f64");
}

}  // namespace
