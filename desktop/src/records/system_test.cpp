// The bindings and preferences files (text readers with positions) and the status writers.
#include "records/system.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

// Checks the readers of the bindings and preferences and the writers of the status records against
// exact texts. Reader cases go through a shared helper that turns a result into its written form
// or its error, so one table row describes either outcome. The two readers differ in strictness:
// bindings refuse unknown keys and preferences skip them. Writer cases reuse one output string,
// which has to be cleared between records.
struct SystemTextCase {
  const char* text;
  const char* expected;  // written form, or the error text
};

// Returns a std::string in both cases, so comparing it with a row's `const char*` compares
// characters and not addresses.
template <class T, class Read>
std::string round_trip(const char* text, Read read) {
  auto got = read(text);
  return got ? json::to_json(*got) : got.error();
}

// Pins the default shortcuts as literals, so changing one in the code must also be done here.
TEST(SystemDefaults, BindingsAndClipboardShortcut) {
  EXPECT_EQ(default_clipboard_shortcut(), "Ctrl+Backquote");
  std::string out;
  write_bindings(out, default_system_bindings());
  EXPECT_EQ(out, R"({"reveal":"Ctrl+Alt+F9","collect":"Ctrl+Alt+F10","clipboard":"Ctrl+Backquote"})");
}

// The clipboard shortcut may be missing in the object and in the array form, and then takes its
// default. An empty string counts as given and stays empty. Input keys may come in any order,
// while the output order is fixed.
TEST(BindingsFile, ReadsBothFormsWithTheClipboardDefault) {
  const SystemTextCase cases[] = {
      {R"({"reveal":"Ctrl+Alt+F9","collect":""})",
       R"({"reveal":"Ctrl+Alt+F9","collect":"","clipboard":"Ctrl+Backquote"})"},
      {R"(["Ctrl+Alt+F9","Ctrl+Alt+F10"])",
       R"({"reveal":"Ctrl+Alt+F9","collect":"Ctrl+Alt+F10","clipboard":"Ctrl+Backquote"})"},
      {" [\"a\",\"b\",\"\"]\r\n", R"({"reveal":"a","collect":"b","clipboard":""})"},
      {R"({"clipboard":"Alt+V","collect":"b","reveal":"a"})", R"({"reveal":"a","collect":"b","clipboard":"Alt+V"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<Bindings>(c.text, read_bindings_json), c.expected) << c.text;
}

TEST(BindingsFile, RefusesWithPositions) {
  const SystemTextCase cases[] = {
      {R"(["Ctrl+Alt+F9"])", "invalid length 1, expected struct Bindings with 3 elements at line 1 column 15"},
      {"[]", "invalid length 0, expected struct Bindings with 3 elements at line 1 column 2"},
      {R"({"reveal":"a","collect":"b","extra":1})",
       "unknown field `extra`, expected one of `reveal`, `collect`, `clipboard` at line 1 column 35"},
      {R"({"reveal":"a"})", "missing field `collect` at line 1 column 14"},
      {R"({"collect":"b"})", "missing field `reveal` at line 1 column 15"},
      {R"({"reveal":"a","reveal":"b","collect":"c"})", "duplicate field `reveal` at line 1 column 22"},
      {R"({"reveal":1,"collect":"b"})", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"({"reveal":"a","collect":null})", "invalid type: null, expected a string at line 1 column 28"},
      {R"(["a","b","c","d"])", "trailing characters at line 1 column 14"},
      {"\"a\"", "invalid type: string \"a\", expected struct Bindings at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"reveal\":\"a\",\n\"collect\":\"b\"} x", "trailing characters at line 2 column 16"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<Bindings>(c.text, read_bindings_json), c.expected) << c.text;
}

// The check time is an unsigned 64-bit integer. Its maximum, 18446744073709551615, survives the
// round trip exactly, but one more no longer fits, is parsed as a floating point number and is
// refused by type. A negative integer is refused as an invalid value instead, and a fraction as an
// invalid type.
TEST(PreferencesFile, ReadsLenientlyWithBothMembersRequired) {
  const SystemTextCase cases[] = {
      {R"({"automatic":false,"lastCheck":0,"extra":1})", R"({"automatic":false,"lastCheck":0})"},
      {R"({"lastCheck":18446744073709551615,"automatic":true})",
       R"({"automatic":true,"lastCheck":18446744073709551615})"},
      {"[true,1700000000]", R"({"automatic":true,"lastCheck":1700000000})"},
      {R"({"automatic":true})", "missing field `lastCheck` at line 1 column 18"},
      {R"({"lastCheck":1})", "missing field `automatic` at line 1 column 15"},
      {R"({"automatic":true,"lastCheck":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 32"},
      {R"({"automatic":true,"lastCheck":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 33"},
      {R"({"automatic":true,"lastCheck":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 50"},
      {R"({"automatic":"yes","lastCheck":0})", "invalid type: string \"yes\", expected a boolean at line 1 column 18"},
      {"[true]", "invalid length 1, expected struct Preferences with 2 elements at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<Preferences>(c.text, read_preferences_json), c.expected) << c.text;
  auto dup = read_preferences_json(R"({"automatic":true,"automatic":false,"lastCheck":0})");
  ASSERT_FALSE(dup);
  // Compares only the start of the message, which leaves the column open.
  EXPECT_EQ(dup.error().rfind("duplicate field `automatic` at line 1 column ", 0), 0u) << dup.error();
  std::string out;
  write_preferences(out, Preferences{false, 1700000000});
  EXPECT_EQ(out, R"({"automatic":false,"lastCheck":1700000000})");
}

TEST(SystemReports, StatusRecordsGolden) {
  // Autostart and startup are not set below, so the expected "autostart":false and
  // "startup":"manual" come from the record's own defaults.
  SystemStatus status;
  status.bindings = default_system_bindings();
  status.active = {"control+alt+F9", "shift+control+F10"};
  status.errors = {"快捷键配置无法读取，原文件保留，暂用默认组合"};
  status.autostart_allowed = true;
  status.collections = 3;
  std::string out;
  write_system_status(out, status);
  EXPECT_EQ(out, R"({"bindings":{"reveal":"Ctrl+Alt+F9","collect":"Ctrl+Alt+F10","clipboard":"Ctrl+Backquote"},)"
                 R"("active":["control+alt+F9","shift+control+F10"],"errors":["快捷键配置无法读取，原文件保留，暂用默认组合"],)"
                 R"("autostart":false,"autostartAllowed":true,"collections":3,"startup":"manual"})");

  // The writers append, so without clearing, the next comparison would still contain the status
  // record.
  out.clear();
  // In a default state the version is written as null while notes and error are empty strings, and
  // automatic updating is on.
  write_update_state(out, UpdateState{});
  EXPECT_EQ(out, R"({"phase":"idle","version":null,"notes":"","bytes":0,"downloaded":0,"error":"","automatic":true})");
  out.clear();
  // The values are positional, so `bytes` (536870912) comes before `downloaded` (1024). Swapping
  // these two members in the record would still compile, but would fail here.
  write_update_state(out, UpdateState{"downloading", "1.4.0", "修复", 536870912, 1024, "", false});
  EXPECT_EQ(out, R"({"phase":"downloading","version":"1.4.0","notes":"修复","bytes":536870912,"downloaded":1024,)"
                 R"("error":"","automatic":false})");

  out.clear();
  write_history_state(out, HistoryState{});
  EXPECT_EQ(out, R"({"recorded":0,"skipped":0,"cancelled":0,"error":null})");
  out.clear();
  // The counts are recorded, skipped, cancelled, in that order. The error is null when absent, as
  // in the default state above, and a string when set.
  write_history_state(out, HistoryState{5, 1, 2, "剪贴板被占用"});
  EXPECT_EQ(out, R"({"recorded":5,"skipped":1,"cancelled":2,"error":"剪贴板被占用"})");

  out.clear();
  for (auto phase : {LinkPromptPhase::none, LinkPromptPhase::top_prompt, LinkPromptPhase::side_icon,
                     LinkPromptPhase::side_card}) {
    // Nothing is cleared or inserted between the phases, so the four quoted names run together.
    // The expected text is therefore a plain concatenation, not a JSON document.
    write_link_prompt_phase(out, phase);
  }
  EXPECT_EQ(out, R"("none""topPrompt""sideIcon""sideCard")");
}

}  // namespace
}  // namespace quillet
