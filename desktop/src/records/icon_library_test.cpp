/*
 * Pins the JSON text of library entries, sheets, the optional bundle argument and save results,
 * for reading and for writing, down to exact error strings. Two helpers fold a read and the write
 * after it into one string, so a table row can hold either a success or a failure. The same
 * records are read from stored text, where errors end in a line and column, and from parsed
 * command arguments, where errors carry a command prefix and no position. Rows feed inputs through
 * a reader and compare the whole resulting text, so a change of wording, key order or number
 * format fails here.
 */
#include "records/icon_library.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet {
namespace {

// Follows the order in which the record form of `LibraryEntry` declares its members. Adding,
// renaming or moving a member changes this text, and both the text and the argument tables rely on
// it.
constexpr std::string_view kEntryKeys =
    "one of `id`, `name`, `assetId`, `emoji`, `columns`, `delays`, `scale`, `x`, `y`, `tint`, `poster`, "
    "`revision`";

// As the schema step builds them: scale and offsets as JSON integers.
constexpr std::string_view kMigratedEmoji =
    R"({"id":"legacy-emoji","name":"Emoji","assetId":null,"emoji":"😀","columns":1,"delays":[100],)"
    R"("scale":1,"x":0,"y":0,"tint":null,"poster":0,"revision":1})";
// Differs from the input in three places: `scale`, `x` and `y` are doubles, so 1 and 0 come back
// as 1.0 and 0.0. The integer members keep their form.
constexpr std::string_view kMigratedEmojiWritten =
    R"({"id":"legacy-emoji","name":"Emoji","assetId":null,"emoji":"😀","columns":1,"delays":[100],)"
    R"("scale":1.0,"x":0.0,"y":0.0,"tint":null,"poster":0,"revision":1})";

// The "read: " prefix keeps a successful round trip from being mistaken for an error text, since
// both come back as plain strings.
std::string entry_text(std::string_view text) {
  auto e = read_library_entry_json(text);
  return e ? "read: " + library_entry_to_json(*e) : e.error();
}

std::string entry_argument(std::string_view body) {
  auto v = json::parse(body);
  // Marks a body that is not JSON at all, so a mistyped table row can't pass for an error of the
  // argument reader.
  if (!v) return "parse: " + v.error();
  json::Arguments args("icon_library_save", *v);
  auto e = read_library_entry_argument(args);
  return e ? "read: " + library_entry_to_json(*e) : e.error();
}

TEST(LibraryEntryRecord, StoredRowsReadAndWriteBackInFullForm) {
  const std::string hex(64, 'f');
  // Puts the integer members at their upper limits: 4294967295 is the largest 32-bit delay, and
  // 18446744073709551615 the largest 64-bit poster and revision. The fractions 0.25, -0.75 and 0.5
  // are exact in binary, so the text must return unchanged, including the mixed case of the tint.
  const std::string animated = R"({"id":")" + hex + R"(","name":"原有图标","assetId":")" + hex +
                               R"(","emoji":null,"columns":4,"delays":[20,30000,4294967295],"scale":0.25,)"
                               R"("x":-0.75,"y":0.5,"tint":"#00ffAA","poster":18446744073709551615,)"
                               R"("revision":18446744073709551615})";
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {std::string(kMigratedEmoji), std::string(kMigratedEmojiWritten)},
      {animated, animated},
      // Absent optional keys read as none and come back as null.
      {R"({"id":"","name":"n","columns":1,"delays":[],"scale":1.5,"x":0,"y":0,"poster":0,"revision":0})",
       R"({"id":"","name":"n","assetId":null,"emoji":null,"columns":1,"delays":[],"scale":1.5,"x":0.0,"y":0.0,)"
       R"("tint":null,"poster":0,"revision":0})"},
      // The array form fills every place, null standing only for the optional ones.
      {R"(["","n",null,"✨",1,[100],1,0,0,null,0,1])",
       R"({"id":"","name":"n","assetId":null,"emoji":"✨","columns":1,"delays":[100],"scale":1.0,"x":0.0,)"
       R"("y":0.0,"tint":null,"poster":0,"revision":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(entry_text(c.text), "read: " + c.written) << c.text;

  auto migrated = read_library_entry_json(kMigratedEmoji);
  ASSERT_TRUE(migrated);
  EXPECT_EQ(migrated->scale, 1.0);
  // The appending writer and the response writer must give the same text as
  // `library_entry_to_json`, which the loop above went through.
  std::string out;
  write_library_entry(out, *migrated);
  EXPECT_EQ(out, kMigratedEmojiWritten);
  EXPECT_EQ(write_library_entry_response(*migrated), kMigratedEmojiWritten);
}

TEST(LibraryEntryRecord, TextReaderFailures) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Thirteen elements, one more than the record has members. It stays out of the table because
  // only the start of its error is compared.
  const std::string surplus = R"(["","n",null,null,1,[100],1,0,0,null,0,1,7])";
  // The column is that of the last character consumed. In `{"poster":-1}` the 1 is character 12;
  // an unknown key is reported at its closing quote, as with column 8 for `extra`; a missing field
  // is reported at the closing brace. Missing fields are named in declaration order, and absent
  // optional ones are passed over: with `id`, `name` and `delays` given, the error names
  // `columns`, not `assetId`.
  const std::vector<Case> cases = {
      {"[]", "invalid length 0, expected struct LibraryEntry with 12 elements at line 1 column 2"},
      {R"(["","n",null,null,1,[100],1,0,0,null,0])",
       "invalid length 11, expected struct LibraryEntry with 12 elements at line 1 column 39"},
      {R"({"extra":1,"id":"x"})", "unknown field `extra`, expected " + std::string(kEntryKeys) + " at line 1 column 8"},
      {R"({"poster":-1})", "invalid value: integer `-1`, expected usize at line 1 column 12"},
      {R"({"revision":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 15"},
      {R"({"columns":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"delays":5})", "invalid type: integer `5`, expected a sequence at line 1 column 11"},
      {R"({"delays":[100,-1]})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {R"({"scale":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 12"},
      {R"({"tint":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"({"name":"n"})", "missing field `id` at line 1 column 12"},
      {R"({"id":"","name":"n","delays":[]})", "missing field `columns` at line 1 column 32"},
      {R"(["","n",null,null,null,[100],1,0,0,null,0,1])",
       "invalid type: null, expected u32 at line 1 column 22"},
      {"null", "invalid type: null, expected struct LibraryEntry at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(entry_text(c.text), c.expected) << c.text;
  // 23 is the length of "trailing characters at ", so the position after it is left unchecked.
  EXPECT_EQ(entry_text(surplus).substr(0, 23), "trailing characters at ");
}

TEST(LibraryEntryRecord, ArgumentReader) {
  // The tint "auto" reads here as any string would; the reader checks its JSON type, not its
  // meaning.
  const std::string twelve = R"(["","n",null,"✨",1,[100],1,0,0,"auto",0,1])";
  EXPECT_EQ(entry_argument(R"({"entry":)" + twelve + "}"),
            R"(read: {"id":"","name":"n","assetId":null,"emoji":"✨","columns":1,"delays":[100],"scale":1.0,)"
            R"("x":0.0,"y":0.0,"tint":"auto","poster":0,"revision":1})");

  const std::string prefix = "invalid args `entry` for command `icon_library_save`: ";
  struct Case {
    std::string body;
    std::string inner;
  };
  // A parsed value behaves differently from text in two rows. Thirteen elements give a length
  // error instead of trailing characters, and `aaa` is reported although `zzz` comes first in the
  // body. The row with `columns` at -1 also lacks `id`, yet the bad value is what gets reported.
  const std::vector<Case> cases = {
      {R"({"entry":"x"})", "invalid type: string \"x\", expected struct LibraryEntry"},
      {R"({"entry":null})", "invalid type: null, expected struct LibraryEntry"},
      {R"({"entry":["","n",null,null,1,[100],1,0,0,null,0]})",
       "invalid length 11, expected struct LibraryEntry with 12 elements"},
      {R"({"entry":["","n",null,null,1,[100],1,0,0,null,0,1,7]})",
       "invalid length 13, expected fewer elements in array"},
      {R"({"entry":{"zzz":1,"aaa":1}})", "unknown field `aaa`, expected " + std::string(kEntryKeys)},
      {R"({"entry":{"name":"n","columns":-1}})", "invalid value: integer `-1`, expected u32"},
      {"{}", "command icon_library_save missing required key entry"},
  };
  for (const Case& c : cases) EXPECT_EQ(entry_argument(c.body), prefix + c.inner) << c.body;
}

TEST(SheetRecord, ReadsStrictlyAndWritesItsThreeKeys) {
  // No member is a double, so the input can serve as the expected output too.
  const std::string_view golden = R"({"assetId":"ab","columns":2,"delays":[100,120,90]})";
  auto sheet = read_sheet_json(golden);
  // The streamed `error()` is evaluated only when the assertion fails, which is when an error
  // exists to be read.
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(*sheet, (Sheet{"ab", 2, {100, 120, 90}}));
  std::string out;
  write_sheet(out, *sheet);
  EXPECT_EQ(out, golden);
  EXPECT_EQ(write_sheet_response(*sheet), golden);
  auto array = read_sheet_json(R"(["ab",2,[100,120,90]])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, *sheet);

  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Even 1.0 is refused for `columns`: the literal's form decides, not its value. A repeated key
  // is an error at the closing quote of its second appearance, column 24 here, rather than the
  // later value winning.
  const std::vector<Case> cases = {
      {R"({"assetId":"a","columns":2})", "missing field `delays` at line 1 column 27"},
      {R"({"x":1})", "unknown field `x`, expected one of `assetId`, `columns`, `delays` at line 1 column 4"},
      {R"(["a",1])", "invalid length 2, expected struct Sheet with 3 elements at line 1 column 7"},
      {R"({"columns":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"assetId":"a","assetId":"b"})", "duplicate field `assetId` at line 1 column 24"},
  };
  for (const Case& c : cases) {
    auto s = read_sheet_json(c.text);
    // Must stop the test on an unexpected success, because `error()` may not be called on a result
    // that holds a value.
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), c.expected) << c.text;
  }
  auto surplus = read_sheet_json(R"(["a",1,[],2])");
  ASSERT_FALSE(surplus);
  EXPECT_EQ(surplus.error().substr(0, 23), "trailing characters at ");
}

TEST(BundleArgument, OptionalUnitEnumeration) {
  struct Case {
    std::string body;
    std::string expected;  // "none", "animation" or the error text
  };
  const std::string prefix = "invalid args `bundle` for command `agent_installation`: ";
  // A unit variant may be a bare string or a map with one key whose value is null. An empty map
  // and a map with two keys both fail the single-key rule, and variant names are case-sensitive.
  const std::vector<Case> cases = {
      {"{}", "none"},
      {R"({"bundle":null})", "none"},
      {R"({"bundle":"animation"})", "animation"},
      {R"({"bundle":{"animation":null}})", "animation"},
      {"[]", "none"},  // a body that is not an object leaves every key absent
      {R"({"bundle":{"animation":1}})", prefix + "invalid type: integer `1`, expected unit"},
      {R"({"bundle":{}})", prefix + "invalid value: map, expected map with a single key"},
      {R"({"bundle":{"animation":null,"other":null}})", prefix + "invalid value: map, expected map with a single key"},
      {R"({"bundle":true})", prefix + "invalid type: boolean `true`, expected string or map"},
      {R"({"bundle":["animation"]})", prefix + "invalid type: sequence, expected string or map"},
      {R"({"bundle":"Animation"})", prefix + "unknown variant `Animation`, expected `animation`"},
      {R"({"bundle":{"skill":null}})", prefix + "unknown variant `skill`, expected `animation`"},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.body);
    ASSERT_TRUE(v) << c.body;
    json::Arguments args("agent_installation", *v);
    auto b = read_bundle_argument(args);
    // Two layers are unpacked: the outer result tells failure from success, the inner optional
    // tells absent from present. `*b` tests for presence, not the enumerator's value, which is
    // enough while `Bundle` has one enumerator.
    const std::string got = !b ? b.error() : *b ? "animation" : "none";
    EXPECT_EQ(got, c.expected) << c.body;
  }
  // With a bytes payload the optional argument is an error, unlike the `[]` body above, which
  // counts as having no keys.
  auto bytes = read_bundle_argument(json::Arguments::bytes("agent_installation"));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), prefix + "command agent_installation expected a value for key bundle but the IPC call "
                                    "used a bytes payload");
}

TEST(LibraryResults, SaveResultAndList) {
  auto entry = read_library_entry_json(kMigratedEmoji);
  ASSERT_TRUE(entry);
  Appearance appearance;
  appearance.version = 1;
  appearance.revision = 3;
  appearance.material = "black";
  appearance.opacity = 1.0;
  appearance.icon = {IconKind::library, "legacy-emoji"};
  appearance.icon_motion = "none";
  std::string appearance_text;
  // The expected appearance comes from its own writer, so this test covers how it is nested in the
  // result, not its own format.
  write_appearance(appearance_text, appearance);

  // An absent entry keeps its key and is written as null.
  EXPECT_EQ(write_library_save_result({std::nullopt, appearance}),
            R"({"entry":null,"appearance":)" + appearance_text + "}");
  // The leading "x" shows that the writer appends to the buffer instead of replacing its content.
  std::string out = "x";
  write_library_save_result(out, {*entry, appearance});
  EXPECT_EQ(out, "x" + std::string(R"({"entry":)") + std::string(kMigratedEmojiWritten) + R"(,"appearance":)" +
                     appearance_text + "}");

  EXPECT_EQ(write_library_entry_list({}), "[]");
  // Passing the same entry twice shows that the list writer keeps duplicates and puts a comma
  // between elements.
  EXPECT_EQ(write_library_entry_list({*entry, *entry}),
            "[" + std::string(kMigratedEmojiWritten) + "," + std::string(kMigratedEmojiWritten) + "]");
  // Without this the delays would land after the save result still held in the buffer.
  out.clear();
  write_delays_field(out, {100, 20});
  EXPECT_EQ(out, "[100,20]");
}

}  // namespace
}  // namespace quillet
