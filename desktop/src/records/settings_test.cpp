// Stored settings: defaults, leniency, the dock member's strictness, array forms, validation.
#include "records/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace quillet {
namespace {

// Checks the settings record by comparing whole texts. Most cases read a JSON text or a command
// argument, write the result back and compare that with an expected string, so one table can hold
// accepted and refused inputs alike. The expected texts are built from the default window below
// and a helper that varies the theme and window. Validation is tested apart from reading, on
// records altered in memory, because the readers accept values that validation refuses.
constexpr std::string_view kWindowDefault =
    R"({"monitor":"","edge":"top","floating":false,"x":80.0,"y":80.0,"width":440.0,"height":480.0,"sideY":160.0,"dock":null})";

// Infinity and NaN have no JSON number form, so the tests below set them on the record directly
// instead of reading them from text.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Builds the written form of settings that differ from the defaults only in theme or window. Both
// arguments are pasted in unescaped: `theme` must need no escaping, and `window` must already be a
// complete JSON object in the writer's key order and number format, such as 5.0 for an input of 5.
std::string settings_text(std::string_view theme = "system", std::string_view window = kWindowDefault) {
  return std::string(R"({"theme":")") + std::string(theme) +
         R"(","material":"black","revealShortcut":"Ctrl+Alt+F9","collectShortcut":"","currentPage":"0","window":)" +
         std::string(window) + "}";
}

TEST(SettingsRecord, DefaultsAreWrittenWithEveryKeyInOrder) {
  EXPECT_EQ(write_settings_response(default_settings()),
            R"({"theme":"system","material":"black","revealShortcut":"Ctrl+Alt+F9","collectShortcut":"","currentPage":"0","window":{"monitor":"","edge":"top","floating":false,"x":80.0,"y":80.0,"width":440.0,"height":480.0,"sideY":160.0,"dock":null}})");
  // The writers append to the string they are given, so the test supplies the brackets and commas
  // itself. An absent dock is written as null rather than left out.
  std::string out = "[";
  write_window_memory(out, default_window_memory());
  out += ",";
  write_dock_memory(out, DockMemory{"m", json::Edge::right, 2.5});
  out += ",";
  write_dock_memory(out, std::nullopt);
  out += "]";
  EXPECT_EQ(out, "[" + std::string(kWindowDefault) + R"(,{"monitor":"m","edge":"right","sideY":2.5},null])");
}

struct SettingsTextCase {
  std::string_view input;
  // Owns its text because many rows take it from the temporary that `settings_text` returns; a
  // view would dangle once the table is built. `input` can be a view, since each row gives it a
  // literal.
  std::string expected;  // the written form of what was read, or the error text
};

// Missing members take their defaults in the settings and window, in object and array form, but a
// dock needs all its members once it is present. Error columns count from 1 and point at the last
// character consumed: in {"material":null} the null fills columns 13 to 16, hence 16. For a
// repeated key it is the closing quote of the second key, column 23. A surplus array element is
// reported at its first character, and empty input at column 0.
TEST(SettingsRecord, TextReader) {
  const SettingsTextCase cases[] = {
      {"{}", settings_text()},
      {" [ ] ", settings_text()},
      // Unknown keys are skipped at every level, whatever their value.
      {R"({"theme":"dark","zoom":2})", settings_text("dark")},
      {R"({"window":{"x":5,"zoom":{"a":[1]}},"extra":null})",
       settings_text("system",
                     R"({"monitor":"","edge":"top","floating":false,"x":5.0,"y":80.0,"width":440.0,"height":480.0,"sideY":160.0,"dock":null})")},
      {R"({"window":{"dock":null}})", settings_text()},
      // The window edge is a free string; only validation refuses it.
      {R"({"window":{"edge":"bottom"}})",
       settings_text("system",
                     R"({"monitor":"","edge":"bottom","floating":false,"x":80.0,"y":80.0,"width":440.0,"height":480.0,"sideY":160.0,"dock":null})")},
      {R"({"window":{"dock":{"sideY":-1,"edge":"left","monitor":"m","later":true}}})",
       settings_text("system",
                     R"({"monitor":"","edge":"top","floating":false,"x":80.0,"y":80.0,"width":440.0,"height":480.0,"sideY":160.0,"dock":{"monitor":"m","edge":"left","sideY":-1.0}})")},
      {R"(["light","glass","a","b","p",["d","right",true,1.5,2,330,300,4,["m","right",0.25]]])",
       R"({"theme":"light","material":"glass","revealShortcut":"a","collectShortcut":"b","currentPage":"p","window":{"monitor":"d","edge":"right","floating":true,"x":1.5,"y":2.0,"width":330.0,"height":300.0,"sideY":4.0,"dock":{"monitor":"m","edge":"right","sideY":0.25}}})"},
      {R"({"material":null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"window":null})", "invalid type: null, expected struct WindowMemory at line 1 column 14"},
      {R"({"theme":"dark","theme":"light"})", "duplicate field `theme` at line 1 column 23"},
      {R"({"window":{"width":"wide"}})", "invalid type: string \"wide\", expected f64 at line 1 column 25"},
      {R"({"window":{"floating":0}})", "invalid type: integer `0`, expected a boolean at line 1 column 23"},
      {R"({"window":{"dock":{"monitor":"m","edge":"left"}}})", "missing field `sideY` at line 1 column 47"},
      {R"({"window":{"dock":{"monitor":"m","edge":"bottom","sideY":1}}})",
       "unknown variant `bottom`, expected one of `top`, `left`, `right` at line 1 column 48"},
      {R"(["dark","black","a","b","0",{},7])", "trailing characters at line 1 column 32"},
      {R"("dark")", "invalid type: string \"dark\", expected struct Settings at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto read = read_settings_json(c.input);
    // Folds both outcomes into one string, so a read that wrongly succeeds or fails shows up as a
    // mismatch that prints the actual text.
    EXPECT_EQ(read ? write_settings_response(*read) : read.error(), c.expected) << c.input;
  }
}

// Here the reader walks an already parsed value, so its errors carry no line or column and some
// wordings differ from the text reader's. The same seven-element array gives "invalid length 7"
// here and "trailing characters" there. An edge may also come as a one-key object, {"left":null},
// which reads as "left".
TEST(SettingsRecord, ArgumentReader) {
  // Precedes each error of this reader, including the one for a missing `settings` key. Rows
  // without it are successful reads.
  const std::string prefix = "invalid args `settings` for command `storage_settings`: ";
  const SettingsTextCase cases[] = {
      {R"({"settings":["light"]})", settings_text("light")},
      {R"({"settings":{"window":{"dock":{"edge":{"left":null},"monitor":"m","sideY":3,"z":0}},"zoom":1}})",
       settings_text("system",
                     R"({"monitor":"","edge":"top","floating":false,"x":80.0,"y":80.0,"width":440.0,"height":480.0,"sideY":160.0,"dock":{"monitor":"m","edge":"left","sideY":3.0}})")},
      {R"({"settings":{"window":{"dock":["m","left"]}}})",
       prefix + "invalid length 2, expected struct DockMemory with 3 elements"},
      {R"({"settings":{"window":{"dock":{"edge":"left","monitor":"m"}}}})", prefix + "missing field `sideY`"},
      {R"({"settings":{"window":{"dock":"m"}}})", prefix + "invalid type: string \"m\", expected struct DockMemory"},
      {R"({"settings":["dark","black","a","b","0",{},7]})",
       prefix + "invalid length 7, expected fewer elements in array"},
      {R"({"settings":5})", prefix + "invalid type: integer `5`, expected struct Settings"},
      {R"({"settings":{"theme":5}})", prefix + "invalid type: integer `5`, expected string or map"},
      {R"({"settings":{"window":[1]}})", prefix + "invalid type: integer `1`, expected a string"},
      {R"({})", prefix + "command storage_settings missing required key settings"},
  };
  for (const auto& c : cases) {
    auto body = json::parse(c.input);
    // Stops the test if a row's input is not valid JSON, because `*body` is dereferenced on the
    // next line.
    ASSERT_TRUE(body) << body.error();
    // The command name given here is the one quoted in the expected prefix and in the missing-key
    // error.
    auto read = read_settings_argument(json::Arguments("storage_settings", *body));
    EXPECT_EQ(read ? write_settings_response(*read) : read.error(), c.expected) << c.input;
  }
}

TEST(SettingsRecord, WindowMemoryValueReaderAndNonFiniteNumbers) {
  // Called directly, the window reader reports the bare error, without the argument prefix and
  // without a position.
  auto bad = read_window_memory_value(json::Value("x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: string \"x\", expected struct WindowMemory");
  // An empty array is a valid window in which each member falls back to its default, just as an
  // empty object would.
  auto empty = read_window_memory_value(json::Array{});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(json::to_json(*empty), kWindowDefault);

  // A non-finite number is written as null, which no number member reads back.
  Settings s = default_settings();
  // Changes one number of an otherwise default record, so the refusal further down can only come
  // from this member.
  s.window.x = kNan;
  const std::string text = write_settings_response(s);
  EXPECT_NE(text.find(R"("x":null)"), std::string::npos) << text;
  auto back = read_settings_json(text);
  ASSERT_FALSE(back);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // exact column is left open, as it depends on the length of everything written before the null.
  EXPECT_EQ(back.error().rfind("invalid type: null, expected f64 at line 1 column ", 0), 0u) << back.error();
}

// Each case makes one change to a fresh default record, so a wrong result points to a single rule.
// The defaults themselves must pass, which means that an empty monitor, an empty collect shortcut
// and an absent dock are all valid.
TEST(SettingsRecord, Validation) {
  EXPECT_TRUE(is_valid_settings(default_settings()));
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; one that captured a
    // variable would not convert.
    void (*change)(Settings&);
    bool valid;
  };
  // The rows sit on both sides of each limit. A page holds 1 to 64 characters, a monitor name at
  // most 256 and a shortcut at most 128. Width runs from 320 to 4096 and height from 280 to 4096,
  // both ends included, so 320 passes and 319.5 fails. Positions need only be finite: -3000 is
  // accepted, NaN and infinity are not.
  const Case cases[] = {
      {"liquid", [](Settings& s) { s.material = "liquid"; }, true},
      {"material case", [](Settings& s) { s.material = "Black"; }, false},
      {"edge right", [](Settings& s) { s.window.edge = "right"; }, true},
      {"edge bottom", [](Settings& s) { s.window.edge = "bottom"; }, false},
      {"page 64", [](Settings& s) { s.current_page = std::string(63, 'a') + "-"; }, true},
      {"page 65", [](Settings& s) { s.current_page = std::string(65, 'Z'); }, false},
      {"page empty", [](Settings& s) { s.current_page = ""; }, false},
      {"page underscore", [](Settings& s) { s.current_page = "a_b"; }, false},
      {"page non-ascii", [](Settings& s) { s.current_page = "\xc3\xa9"; }, false},
      {"monitor 256", [](Settings& s) { s.window.monitor = std::string(256, 'm'); }, true},
      {"monitor 257", [](Settings& s) { s.window.monitor = std::string(257, 'm'); }, false},
      {"dock ok", [](Settings& s) { s.window.dock = DockMemory{std::string(256, 'm'), json::Edge::left, -5}; }, true},
      {"dock monitor", [](Settings& s) { s.window.dock = DockMemory{std::string(257, 'm'), json::Edge::left, 0}; }, false},
      {"dock side", [](Settings& s) { s.window.dock = DockMemory{"m", json::Edge::left, kNan}; }, false},
      {"reveal 128", [](Settings& s) { s.reveal_shortcut = std::string(128, 'k'); }, true},
      {"reveal 129", [](Settings& s) { s.reveal_shortcut = std::string(129, 'k'); }, false},
      {"collect 129", [](Settings& s) { s.collect_shortcut = std::string(129, 'k'); }, false},
      {"x inf", [](Settings& s) { s.window.x = kInf; }, false},
      {"y nan", [](Settings& s) { s.window.y = kNan; }, false},
      {"side inf", [](Settings& s) { s.window.side_y = -kInf; }, false},
      {"negative x", [](Settings& s) { s.window.x = -3000; }, true},
      {"size bounds", [](Settings& s) { s.window.width = 320; s.window.height = 4096; }, true},
      {"size upper", [](Settings& s) { s.window.width = 4096; s.window.height = 280; }, true},
      {"width low", [](Settings& s) { s.window.width = 319.5; }, false},
      {"width high", [](Settings& s) { s.window.width = 4096.5; }, false},
      {"height low", [](Settings& s) { s.window.height = 279; }, false},
      {"width nan", [](Settings& s) { s.window.width = kNan; }, false},
      {"height inf", [](Settings& s) { s.window.height = kInf; }, false},
  };
  for (const auto& c : cases) {
    // Created anew for each row, so that one row's change cannot leak into the next.
    Settings s = default_settings();
    c.change(s);
    EXPECT_EQ(is_valid_settings(s), c.valid) << c.what;
  }
}

}  // namespace
}  // namespace quillet
