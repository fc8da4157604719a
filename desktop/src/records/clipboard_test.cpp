// The clipboard history's settings and mode arguments, its result writers and the file-list text.
#include "records/clipboard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

// In the tables named `refused`, `expected` holds just the end of the error; the loop puts the
// common prefix `e` in front.
struct ClipboardArgCase {
  const char* body;
  const char* expected;  // written form ("none" for no settings), or the full error text
};

// Reduces the three outcomes to one string: the error text, `none` for an empty optional, or the
// settings as JSON.
std::string confirmed(const char* body) {
  auto value = json::parse(body);
  if (!value) return "unparsable body: " + value.error();
  auto read = read_confirmed_argument(json::Arguments("clipboard_configure", *value));
  if (!read) return read.error();
  // The first `*` passes the expected, the second the optional inside it, so the error check above
  // has to come first.
  return *read ? write_clipboard_settings_response(**read) : "none";
}

// The mode is written back as JSON, so a successful result keeps its quotes: `"copy"`, not copy.
std::string mode(const char* body) {
  auto value = json::parse(body);
  if (!value) return "unparsable body: " + value.error();
  auto read = read_clipboard_mode_argument(json::Arguments("clipboard_use", *value));
  return read ? json::to_json(*read) : read.error();
}

TEST(ClipboardSettingsArgument, ReadsLenientlyInBothForms) {
  const std::string e = "invalid args `confirmed` for command `clipboard_configure`: ";
  // The unknown key `zzz` is ignored, and the array gives limit and then count. In the last two
  // rows a missing `confirmed` and a null one both mean no settings, even though the third body
  // has a `limit` at the outer level.
  const ClipboardArgCase cases[] = {
      {R"({"confirmed":{"limit":500,"count":620,"zzz":[1]}})", R"({"limit":500,"count":620})"},
      {R"({"confirmed":[500,620]})", R"({"limit":500,"count":620})"},
      {R"({"limit":100})", "none"},
      {R"({"confirmed":null})", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(confirmed(c.body), c.expected) << c.body;
  // Leniency ends at unknown keys: both numbers are required and must be whole and fit 32 bits, so
  // 4294967296, which is 2^32, is one too many. A third array element is refused although an extra
  // object key is not.
  const ClipboardArgCase refused[] = {
      {R"({"confirmed":"500"})", "invalid type: string \"500\", expected struct Settings"},
      {R"({"confirmed":{"count":1}})", "missing field `limit`"},
      {R"({"confirmed":{"limit":1}})", "missing field `count`"},
      {R"({"confirmed":{"limit":-1,"count":0}})", "invalid value: integer `-1`, expected u32"},
      {R"({"confirmed":{"limit":4294967296,"count":0}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"confirmed":{"limit":100.5,"count":0}})", "invalid type: floating point `100.5`, expected u32"},
      {R"({"confirmed":[500]})", "invalid length 1, expected struct Settings with 2 elements"},
      {R"({"confirmed":[]})", "invalid length 0, expected struct Settings with 2 elements"},
      {R"({"confirmed":[500,620,1]})", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : refused) EXPECT_EQ(confirmed(c.body), e + c.expected) << c.body;
}

TEST(ClipboardSettingsArgument, MapAndSeqReaders) {
  // The keys are in reverse order with a stranger among them, so the members must be matched by
  // name.
  const auto object = json::parse(R"({"count":7,"limit":100,"extra":"x"})");
  const auto array = json::parse("[5000,true]");
  ASSERT_TRUE(object && array);
  auto map = read_clipboard_settings_map(object->as_object());
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->limit, 100u);
  EXPECT_EQ(map->count, 7u);
  // 5000 is accepted as the limit, so the error comes from `true` in the place of count. It has no
  // argument prefix because the array is read directly.
  auto seq = read_clipboard_settings_seq(array->as_array());
  EXPECT_EQ(seq.error(), "invalid type: boolean `true`, expected u32");
}

// A mode is a plain name or a map with that name as its single key and null as its value. Names
// are case-sensitive, so `Paste` is refused, and a map with two names is refused even when both
// are valid.
TEST(ClipboardModeArgument, ReadsNamesAndRefusesOthers) {
  const std::string e = "invalid args `mode` for command `clipboard_use`: ";
  EXPECT_EQ(mode(R"({"mode":"copy"})"), R"("copy")");
  EXPECT_EQ(mode(R"({"mode":{"plain":null}})"), R"("plain")");
  const ClipboardArgCase refused[] = {
      {R"({"mode":"Paste"})", "unknown variant `Paste`, expected one of `paste`, `plain`, `copy`"},
      {R"({"mode":2})", "invalid type: integer `2`, expected string or map"},
      {R"({"mode":{"plain":{}}})", "invalid type: map, expected unit"},
      {R"({"mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"mode":{"copy":null,"paste":null}})", "invalid value: map, expected map with a single key"},
      {R"({"ids":[1]})", "command clipboard_use missing required key mode"},
  };
  for (const auto& c : refused) EXPECT_EQ(mode(c.body), e + c.expected) << c.body;
  // Builds the value directly, without a command around it.
  EXPECT_EQ(read_clipboard_mode_value(json::Value("paste")).value(), clipboard_history::Mode::paste);
}

// `plain` leaves files, available, dimensions and used_at untouched, so its output shows their
// defaults: `[]`, true, null and null. Both optional members keep their keys when empty.
TEST(ClipboardResults, HistoryListWritesNullsAndPairs) {
  HistoryEntry plain;
  plain.id = 12;
  plain.text = "hello \"world\"";
  plain.kind = "text";
  plain.copied_at = 1700000000000;
  plain.order = -3;
  HistoryEntry image;
  image.id = 13;
  image.kind = "image";
  image.available = false;
  image.dimensions = HistoryEntry::Dimensions{640, 480};
  image.copied_at = 1700000000001;
  image.used_at = 1700000000002;
  image.order = 4;
  // Entries are written in the order given: id 13 comes before 12 here. The 620 is passed in as
  // the count and is not derived from the two entries.
  HistoryList list{{image, plain}, 500, 620};
  EXPECT_EQ(write_history_list(list),
            R"({"entries":[{"id":13,"text":"","kind":"image","files":[],"available":false,"dimensions":[640,480],)"
            R"("copiedAt":1700000000001,"usedAt":1700000000002,"order":4},)"
            R"({"id":12,"text":"hello \"world\"","kind":"text","files":[],"available":true,"dimensions":null,)"
            R"("copiedAt":1700000000000,"usedAt":null,"order":-3}],"limit":500,"count":620})");
  std::string out;
  // The string is not cleared between the two calls, so the joined result proves that the writer
  // appends.
  write_dimensions_field(out, std::nullopt);
  write_dimensions_field(out, HistoryEntry::Dimensions{4294967295u, 0});
  EXPECT_EQ(out, "null[4294967295,0]");
}

TEST(ClipboardResults, SmallResultsGolden) {
  // The remove count happens to equal 620 - 500, but it is supplied by the caller; the writer does
  // no arithmetic.
  EXPECT_EQ(write_clipboard_configure_result({{500, 620}, false, 120}),
            R"({"settings":{"limit":500,"count":620},"saved":false,"removeCount":120})");
  // In memory the path has one backslash, which JSON doubles, and the line break in the text
  // becomes `\n`.
  EXPECT_EQ(write_history_entry_detail({"a\nb", {"C:\\x.txt"}, false}),
            R"({"text":"a\nb","files":["C:\\x.txt"],"available":false})");
  // An empty result still writes its `warning` key, with null.
  EXPECT_EQ(write_clipboard_use_result({}), R"({"warning":null})");
  EXPECT_EQ(write_clipboard_use_result({"粘贴已发送，但历史排序未保存；请勿重复粘贴"}),
            R"({"warning":"粘贴已发送，但历史排序未保存；请勿重复粘贴"})");
}

// The file list is kept as a single JSON text, and Windows paths must survive the trip with their
// backslashes intact.
TEST(ClipboardFilesColumn, WritesCompactArrayAndReadsItBack) {
  EXPECT_EQ(string_list_to_json({}), "[]");
  const std::vector<std::string> files = {"C:\\a.txt", "D:\\b c.png"};
  const std::string text = string_list_to_json(files);
  EXPECT_EQ(text, R"(["C:\\a.txt","D:\\b c.png"])");
  EXPECT_EQ(read_string_list_json(text).value(), files);
  EXPECT_EQ(read_string_list_json("[1]").error(), "invalid type: integer `1`, expected a string at line 1 column 2");
  // Column 0 means that not a single character was read.
  EXPECT_EQ(read_string_list_json("").error(), "EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace quillet
