/*
 * Pins the JSON forms of the appearance, icon, material-status and stored-image records by
 * comparing exact output and exact error text. Small helpers fold a read into one string, either
 * the record written out again or the error, so a table of inputs can be checked with plain
 * equality. The same inputs go through a reader of raw text, which reports line and column, and a
 * reader of an already parsed value, which does not. Appearance is also read as a command
 * argument, where errors gain a prefix naming the command.
 */
#include "records/appearance.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet {
namespace {

// Tail of the unknown-field error. Its order is also the element order of the array form, and its
// eighteen names match the `18 elements` in the length errors, so adding a member to the record
// changes both messages.
constexpr std::string_view kFieldList =
    "one of `version`, `revision`, `theme`, `material`, `opacity`, `icon`, `iconMotion`, `iconColor`, "
    "`iconSize`, `fontFamily`, `fontSize`, `compactWidth`, `compactHeight`, `sideLength`, `animations`, "
    "`animationSpeed`, `iconSpeed`, `warning`";

// The seven required members; everything else takes its default.
constexpr std::string_view kRequiredOnly =
    R"({"version":1,"revision":7,"theme":"dark","material":"glass","opacity":0.9,)"
    R"("icon":{"kind":"builtin","value":"note"},"iconMotion":"float"})";
// Seventeen members, because an absent warning is left out while an absent iconColor is written as
// null. Floating-point members keep a fraction even when whole (`248.0`), integers such as `24` do
// not.
constexpr std::string_view kRequiredOnlyWritten =
    R"({"version":1,"revision":7,"theme":"dark","material":"glass","opacity":0.9,)"
    R"("icon":{"kind":"builtin","value":"note"},"iconMotion":"float","iconColor":null,"iconSize":24,)"
    R"("fontFamily":"","fontSize":14,"compactWidth":248.0,"compactHeight":32.0,"sideLength":80.0,)"
    R"("animations":true,"animationSpeed":1.0,"iconSpeed":1.0})";

// Starts from an empty string, so the result is exactly one record and can be compared whole.
std::string written(const Appearance& a) {
  std::string out;
  write_appearance(out, a);
  return out;
}

// The `read: ` prefix keeps the two outcomes apart: input that should be refused but is accepted
// shows up as a mismatch that prints the record it produced.
std::string text_error(std::string_view text) {
  auto a = read_appearance_json(text);
  return a ? "read: " + written(*a) : a.error();
}

// Parses first and then reads the tree, which is why these errors have no line or column. A
// `parse: ` result means the input was malformed JSON, not that the record reader refused it.
std::string value_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error();
  auto a = read_appearance_value(*v);
  return a ? "read: " + written(*a) : a.error();
}

// The array form may stop after its seventh element, iconMotion, and the other eleven members take
// their defaults. Six elements are too few, as the failure tests below show.
TEST(AppearanceRecord, RequiredMembersAloneTakeTheDefaultsAndWriteBackWithoutWarning) {
  // The icon nested in the array is itself in array form, `["builtin","note"]`, yet the record is
  // written back with objects, so the input form is not remembered.
  for (std::string_view text : {kRequiredOnly, std::string_view(R"([1,7,"dark","glass",0.9,["builtin","note"],"float"])")}) {
    SCOPED_TRACE(text);
    auto a = read_appearance_json(text);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->icon_color, std::nullopt);
    EXPECT_EQ(a->icon_size, 24u);
    EXPECT_EQ(a->font_family, "");
    EXPECT_EQ(a->font_size, 14u);
    EXPECT_EQ(a->compact_width, 248.0);
    EXPECT_TRUE(a->animations);
    EXPECT_EQ(a->warning, std::nullopt);
    EXPECT_EQ(written(*a), kRequiredOnlyWritten);
    EXPECT_EQ(value_error(text), "read: " + std::string(kRequiredOnlyWritten));
  }
}

// Works because the input is already in the writer's own form: the same key order, `1.0` rather
// than `1`, `1e16` in exponent form, escaped quotes and unescaped Chinese text. The mixed-case
// colour `#A0b1C2` must come back unchanged, and the revision, just below 2^53, must keep its last
// digit.
TEST(AppearanceRecord, FullRecordRoundTripsWithWarningLast) {
  const std::string full =
      R"({"version":1,"revision":9007199254740990,"theme":"system","material":"liquid","opacity":1.0,)"
      R"("icon":{"kind":"library","value":"legacy-emoji"},"iconMotion":"none","iconColor":"#A0b1C2",)"
      R"("iconSize":32,"fontFamily":"Noto Sans \"CJK\"","fontSize":22,"compactWidth":200.5,)"
      R"("compactHeight":20.0,"sideLength":1e16,"animations":false,"animationSpeed":0.5,"iconSpeed":2.0,)"
      R"("warning":"外观配置无法读取"})";
  EXPECT_EQ(text_error(full), "read: " + full);
  EXPECT_EQ(value_error(full), "read: " + full);

  // A null warning or colour means none: the colour stays as null, the warning key goes.
  const std::string nulls = std::string(kRequiredOnly.substr(0, kRequiredOnly.size() - 1)) +
                            R"(,"iconColor":null,"warning":null})";
  // The closing brace was cut off to append the two members. The output equals that of an input
  // without them, so after reading, null and absent can't be told apart.
  EXPECT_EQ(text_error(nulls), "read: " + std::string(kRequiredOnlyWritten));
}

// JSON has no form for NaN or infinity, so the writer puts null. Writing therefore succeeds, but
// opacity needs a number and the text is refused on reading: a non-finite value must be caught
// before the record is stored.
TEST(AppearanceRecord, NonFiniteNumbersAreWrittenAsNullAndDoNotReadBack) {
  auto a = read_appearance_json(kRequiredOnly);
  ASSERT_TRUE(a);
  a->opacity = std::numeric_limits<double>::quiet_NaN();
  a->compact_width = std::numeric_limits<double>::infinity();
  const std::string out = written(*a);
  EXPECT_NE(out.find(R"("opacity":null,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("compactWidth":null,)"), std::string::npos) << out;
  auto back = read_appearance_json(out);
  ASSERT_FALSE(back);
  // The 35 characters end at the word `at`; the position after it depends on the length of the
  // written text and is not pinned.
  EXPECT_EQ(back.error().substr(0, 35), "invalid type: null, expected f64 at");
}

TEST(AppearanceRecord, TextReaderFailures) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // The column is that of the last character consumed. In `{"version":-1}` the number fills
  // columns 12 and 13, so the error says 13; an unknown or repeated key is reported at its closing
  // quote, and a missing field at the closing brace. 4294967296 is 2^32, one more than a u32
  // holds.
  const std::vector<Case> cases = {
      // Type errors of present keys win over missing ones; the first missing required one is named.
      {R"({"revision":7,"theme":"dark","material":"glass","opacity":1,"iconMotion":"none"})",
       "missing field `version` at line 1 column 80"},
      {R"({"iconSize":"24"})", "invalid type: string \"24\", expected u32 at line 1 column 16"},
      {R"({"Version":1})", "unknown field `Version`, expected " + std::string(kFieldList) + " at line 1 column 10"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"revision":-3})", "invalid value: integer `-3`, expected u64 at line 1 column 14"},
      {R"({"theme":"dark","theme":"light"})", "duplicate field `theme` at line 1 column 23"},
      {R"({"theme":"Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 15"},
      {R"({"material":null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"iconColor":5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"animations":1})", "invalid type: integer `1`, expected a boolean at line 1 column 15"},
      {R"({"icon":5})", "invalid type: integer `5`, expected adjacently tagged enum Icon at line 1 column 9"},
      {R"([1,7,"dark","glass",0.9,["builtin","note"]])",
       "invalid length 6, expected struct Appearance with 18 elements at line 1 column 43"},
      {R"("appearance")", "invalid type: string \"appearance\", expected struct Appearance at line 1 column 12"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_error(c.text), c.expected) << c.text;

  // One value beyond the eighteenth is surplus text.
  const std::string nineteen =
      R"([1,7,"dark","glass",0.9,["builtin","note"],"float",null,24,"",14,248,32,80,true,1,1,null,0])";
  // The first 23 characters are the message up to its position. The text reader stops after
  // eighteen elements and finds the nineteenth where the array should close, so it reports no
  // length.
  EXPECT_EQ(text_error(nineteen).substr(0, 23), "trailing characters at ");
}

TEST(AppearanceRecord, ValueReaderAndArgumentFailures) {
  const std::string nineteen =
      R"([1,7,"dark","glass",0.9,["builtin","note"],"float",null,24,"",14,248,32,80,true,1,1,null,0])";
  // A parsed array knows its length, so the nineteenth element gives a length error here, not the
  // `trailing characters` of the text reader.
  EXPECT_EQ(value_error(nineteen), "invalid length 19, expected fewer elements in array");
  EXPECT_EQ(value_error(R"([1,7,"dark","glass",0.9,["builtin","note"]])"),
            "invalid length 6, expected struct Appearance with 18 elements");
  // A value of the wrong type for an enum is answered with `string or map`, since a variant may
  // also be given as a map with one key.
  EXPECT_EQ(value_error(R"({"theme":5})"), "invalid type: integer `5`, expected string or map");
  // Sorted keys: the undeclared `aaa` is met before the mistyped `version`.
  EXPECT_EQ(value_error(R"({"version":"x","aaa":1})"), "unknown field `aaa`, expected " + std::string(kFieldList));

  // `body` is the whole argument object of a command, with the record one level down under
  // `appearance`. The command name given here is the one that must reappear in the error prefix.
  auto argument = [](std::string_view body) {
    auto v = json::parse(body);
    if (!v) return "parse: " + v.error();
    json::Arguments args("appearance_set", *v);
    auto a = read_appearance_argument(args);
    return a ? "read: " + written(*a) : a.error();
  };
  EXPECT_EQ(argument(R"({"appearance":"x"})"),
            "invalid args `appearance` for command `appearance_set`: invalid type: string \"x\", expected struct "
            "Appearance");
  // This argument is required, so null is a type error, and a missing key, checked next, has a
  // message of its own.
  EXPECT_EQ(argument(R"({"appearance":null})"),
            "invalid args `appearance` for command `appearance_set`: invalid type: null, expected struct Appearance");
  EXPECT_EQ(argument("{}"),
            "invalid args `appearance` for command `appearance_set`: command appearance_set missing required key "
            "appearance");
  // The record inside the arguments gets the same defaults as when it is read by itself.
  EXPECT_EQ(argument(R"({"appearance":)" + std::string(kRequiredOnly) + "}"),
            "read: " + std::string(kRequiredOnlyWritten));
}

// An icon may be an object with its keys in either order, or an array with the kind first. In an
// object the kind may also be a map from the variant name to null, as in `{"emoji":null}`.
TEST(IconRecord, FormsThatRead) {
  const std::string id(64, 'a');
  struct Case {
    std::string text;
    IconKind kind;
    std::string value;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"builtin","value":"note"})", IconKind::builtin, "note"},
      {R"({"value":"note","kind":"builtin"})", IconKind::builtin, "note"},
      {R"({"kind":{"emoji":null},"value":"😀"})", IconKind::emoji, "😀"},
      {R"(["asset",")" + id + "\"]", IconKind::asset, id},
      {R"(["animated","studio-cat"])", IconKind::animated, "studio-cat"},
  };
  // The text reader is checked against the expected icon and the value reader against the text
  // reader's result, so the two can't drift apart unnoticed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = read_icon_json(c.text);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, (Icon{c.kind, c.value}));
    auto v = json::parse(c.text);
    ASSERT_TRUE(v);
    auto p = read_icon_value(*v);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, *t);
  }
  std::string out;
  // Whichever form was read, writing gives the object form with kind before value.
  write_icon(out, Icon{IconKind::library, "x"});
  EXPECT_EQ(out, R"({"kind":"library","value":"x"})");
}

TEST(IconRecord, TextFailures) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // With both members missing, kind is the one named. An object takes no key besides kind and
  // value. The map form of a kind is refused as the first element of an array, although it is
  // accepted under the `kind` key, and its inner value must be null.
  const std::vector<Case> cases = {
      {R"({"kind":"builtin"})", "missing field `value` at line 1 column 18"},
      {R"({"value":"note"})", "missing field `kind` at line 1 column 16"},
      {R"({})", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"builtin","value":"note","x":1})",
       "invalid value: string \"x\", expected \"kind\" or \"value\" at line 1 column 36"},
      {R"({"x":1})", "invalid value: string \"x\", expected \"kind\" or \"value\" at line 1 column 4"},
      {R"({"kind":{"emoji":1},"value":"x"})", "invalid type: integer `1`, expected unit at line 1 column 18"},
      {R"({"kind":"Builtin","value":"x"})",
       "unknown variant `Builtin`, expected one of `builtin`, `animated`, `emoji`, `asset`, `library` at line 1 "
       "column 17"},
      {R"({"kind":"builtin","value":5})", "invalid type: integer `5`, expected a string at line 1 column 27"},
      {R"(["asset"])", "invalid length 1, expected adjacently tagged enum Icon at line 1 column 9"},
      {R"([])", "invalid length 0, expected adjacently tagged enum Icon at line 1 column 2"},
      {R"([5,"x"])", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"([{"emoji":null},"x"])", "invalid type: map, expected variant identifier at line 1 column 1"},
      {R"(5)", "invalid type: integer `5`, expected adjacently tagged enum Icon at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto icon = read_icon_json(c.text);
    ASSERT_FALSE(icon) << c.text;
    EXPECT_EQ(icon.error(), c.expected) << c.text;
  }
  // A repeated tag or content key; where the position points is the framework's choice.
  const std::vector<Case> repeated = {
      {R"({"kind":"builtin","kind":"emoji"})", "duplicate field `kind` at line 1 column "},
      {R"({"value":"a","value":"b"})", "duplicate field `value` at line 1 column "},
      {R"({"kind":"builtin","value":"a","value":"b"})", "duplicate field `value` at line 1 column "},
      {R"({"value":"a","kind":"emoji","kind":"asset"})", "duplicate field `kind` at line 1 column "},
  };
  // `expected` is a prefix here that ends before the column number. The last two inputs repeat a
  // key after both members are known, which shows that the reader goes on checking keys once the
  // icon is complete.
  for (const Case& c : repeated) {
    auto icon = read_icon_json(c.text);
    ASSERT_FALSE(icon) << c.text;
    EXPECT_EQ(icon.error().substr(0, c.expected.size()), c.expected) << c.text;
  }
  // The content met before the tag is only judged once the tag has been read.
  auto late = read_icon_json(R"({"value":5,"kind":"builtin"})");
  ASSERT_FALSE(late);
  // 48 characters, up to the position. The value 5 comes first in the text but can't be refused
  // before the kind says which type it should have.
  EXPECT_EQ(late.error().substr(0, 48), "invalid type: integer `5`, expected a string at ");
  auto unknown_first = read_icon_json(R"({"value":5,"kind":"nope"})");
  ASSERT_FALSE(unknown_first);
  // Both members are wrong here, and the kind is reported because it is settled first.
  EXPECT_EQ(unknown_first.error().substr(0, 17), "unknown variant `");
  auto surplus = read_icon_json(R"(["asset","a","b"])");
  ASSERT_FALSE(surplus);
  // As with the appearance array, an extra element in text is surplus text rather than a wrong
  // length.
  EXPECT_EQ(surplus.error().substr(0, 23), "trailing characters at ");
}

TEST(IconRecord, ValueFailures) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Same rules as for text, but without positions and with some other wording: three elements are
  // `invalid length 3`, and a number as kind asks for `string or map`. An empty map is no kind
  // either, since exactly one key must name the variant.
  const std::vector<Case> cases = {
      {R"(["emoji","x","y"])", "invalid length 3, expected fewer elements in array"},
      {R"(["emoji"])", "invalid length 1, expected adjacently tagged enum Icon"},
      {R"([true,"x"])", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"kind":5,"value":"x"})", "invalid type: integer `5`, expected string or map"},
      {R"({"kind":{},"value":"x"})", "invalid value: map, expected map with a single key"},
      {R"({"kind":"emoji","value":null})", "invalid type: null, expected a string"},
      {R"({"kind":"emoji"})", "missing field `value`"},
      {R"({"value":"x"})", "missing field `kind`"},
      {R"({"kind":"emoji","note":1,"value":"x"})", "invalid value: string \"note\", expected \"kind\" or \"value\""},
      {R"("note")", "invalid type: string \"note\", expected adjacently tagged enum Icon"},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.text);
    // Each input must be valid JSON, so that the error compared below comes from the icon reader
    // and not from the parser.
    ASSERT_TRUE(v) << c.text;
    auto icon = read_icon_value(*v);
    ASSERT_FALSE(icon) << c.text;
    EXPECT_EQ(icon.error(), c.expected) << c.text;
  }
}

TEST(AppearanceResults, MaterialStatusAndStoredImage) {
  std::string out;
  // The braces fill effective material, requested material and fallback in that order; swapping
  // the first two would still compile. An absent fallback is written as null, unlike the
  // appearance warning, whose key disappears.
  write_material_status(out, {json::MaterialKind::black, json::MaterialKind::liquid, std::nullopt});
  EXPECT_EQ(out, R"({"effectiveMaterial":"black","requestedMaterial":"liquid","fallback":null})");
  out.clear();
  write_material_status(out, {json::MaterialKind::glass, json::MaterialKind::glass, "不支持"});
  EXPECT_EQ(out, R"({"effectiveMaterial":"glass","requestedMaterial":"glass","fallback":"不支持"})");
  // `out` still holds the text of the two-argument overload, so this checks that both give the
  // same result.
  EXPECT_EQ(write_material_status({json::MaterialKind::glass, json::MaterialKind::glass, "不支持"}), out);

  out.clear();
  // 4294967295 is 2^32 - 1, the largest 32-bit value; it must come out as an unsigned number, not
  // as -1.
  write_stored_image(out, {"ab12", 640, 4294967295u});
  EXPECT_EQ(out, R"({"assetId":"ab12","width":640,"height":4294967295})");
  EXPECT_EQ(write_asset_info_response({"ab12", 640, 4294967295u}), out);
}

}  // namespace
}  // namespace quillet
