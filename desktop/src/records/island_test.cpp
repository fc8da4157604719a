// The island's command arguments (accepted forms and exact refusals) and its report writers.
#include "records/island.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quillet {
namespace {

// One row of the tables below. In the accepting tests `expected` is the complete written form; in
// the refusing tests it is only the tail of the error, because the loop puts the common prefix in
// front.
struct IslandArgCase {
  const char* body;      // the whole argument object of the call
  const char* expected;  // the action as written back, or the command's error text
};

// Reads the argument and gives either its written form or the error text.
template <class T>
std::string read_arg(const char* command, const char* key, const char* body) {
  auto value = json::parse(body);
  // A typing mistake in a row's JSON comes back as this text and fails the comparison, instead of
  // dereferencing a parse result that holds no value.
  if (!value) return "unparsable body: " + value.error();
  json::Arguments args(command, *value);
  auto read = args.get<T>(key);
  // Writing the value back lets one string comparison cover the chosen variant, its fields and the
  // defaults filled in while reading.
  return read ? json::to_json(*read) : read.error();
}

// Fixes the command and key for the action cases; both names appear in the refusals, so they must
// agree with `motion_error`.
std::string motion(const char* body) { return read_arg<MotionAction>("motion_action", "action", body); }
std::string change(const char* body) { return read_arg<WindowChange>("window_configure", "change", body); }

// The key comes first and the command second. The reader's own text follows the final colon and
// space.
const std::string motion_error = "invalid args `action` for command `motion_action`: ";
const std::string change_error = "invalid args `change` for command `window_configure`: ";

// An action is either an object with a `type` or an array with the tag first and the fields after
// it in declared order. Both write back as the object form, and undeclared keys disappear on the
// way.
TEST(MotionActionArgument, AcceptsBothFormsLeniently) {
  // The rows also fix what may be left out. The object form of `target` may omit `edge`, which
  // writes back as null, and `closeFeedback` may omit `focused` in either form, which then becomes
  // false. An edge may be a plain string or a map with one key whose value is null or `{}`, so
  // `{"left":{}}` means `left`. A gesture's `kind` is free text here: "sideways" passes. The
  // transition 18446744073709551615 is the largest 64-bit unsigned value and must survive without
  // rounding.
  const IslandArgCase cases[] = {
      {R"({"action":{"type":"ready","hovered":true}})", R"({"type":"ready"})"},
      {R"({"action":["ready"]})", R"({"type":"ready"})"},
      {R"({"action":{"type":"toggle","x":[1,{"a":2}]}})", R"({"type":"toggle"})"},
      {R"({"action":["cancelGesture"]})", R"({"type":"cancelGesture"})"},
      {R"({"action":{"type":"target","expanded":true}})", R"({"type":"target","expanded":true,"edge":null})"},
      {R"({"action":{"type":"target","expanded":true,"edge":null}})",
       R"({"type":"target","expanded":true,"edge":null})"},
      {R"({"action":["target",true,null]})", R"({"type":"target","expanded":true,"edge":null})"},
      {R"({"action":{"type":"target","expanded":false,"edge":{"left":null}}})",
       R"({"type":"target","expanded":false,"edge":"left"})"},
      {R"({"action":{"type":"target","expanded":false,"edge":{"left":{}}}})",
       R"({"type":"target","expanded":false,"edge":"left"})"},
      {R"({"action":["target",false,"right"]})", R"({"type":"target","expanded":false,"edge":"right"})"},
      {R"({"action":{"transition":18446744073709551615,"type":"outside"}})",
       R"({"type":"outside","transition":18446744073709551615})"},
      {R"({"action":{"type":"outside","transition":2,"zzz":{"a":[1]}}})", R"({"type":"outside","transition":2})"},
      {R"({"action":{"type":"material","material":"liquid","enabled":true}})",
       R"({"type":"material","material":"liquid"})"},
      {R"({"action":["material",{"glass":{}}]})", R"({"type":"material","material":"glass"})"},
      {R"({"action":["reducedMotion",true]})", R"({"type":"reducedMotion","enabled":true})"},
      {R"({"action":{"type":"gesture","kind":"sideways"}})", R"({"type":"gesture","kind":"sideways"})"},
      {R"({"action":{"type":"closeFeedback","hovered":true,"pressed":false}})",
       R"({"type":"closeFeedback","hovered":true,"pressed":false,"focused":false})"},
      {R"({"action":["closeFeedback",true,false]})",
       R"({"type":"closeFeedback","hovered":true,"pressed":false,"focused":false})"},
      {R"({"action":["closeFeedback",false,true,true]})",
       R"({"type":"closeFeedback","hovered":false,"pressed":true,"focused":true})"},
  };
  // The body is streamed into the failure message because all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(motion(c.body), c.expected) << c.body;
}

// The texts are compared in full, so rewording a message or changing which problem is reported
// first breaks these rows.
TEST(MotionActionArgument, RefusesWithExactTexts) {
  // Lengths in array errors leave out the tag: `["target",true]` counts as 1, and
  // `["closeFeedback",true,false,true,1]` as 4 against 3 fields. The array form of `target` needs
  // its edge place even though the object form may drop the key. A default replaces only an absent
  // member, so `"focused":null` is refused. For a transition, 1.0 is refused although it is whole,
  // and 18446744073709551616, one past the limit, is read as a floating point number and refused
  // as such.
  const IslandArgCase cases[] = {
      {R"({"action":["ready",true]})", "invalid length 1, expected 0 elements in sequence"},
      {R"({"action":["target",true]})", "invalid length 1, expected struct variant Action::Target with 2 elements"},
      {R"({"action":["outside"]})", "invalid length 0, expected struct variant Action::Outside with 1 element"},
      {R"({"action":["closeFeedback",true]})",
       "invalid length 1, expected struct variant Action::CloseFeedback with 3 elements"},
      {R"({"action":["closeFeedback",true,false,true,1]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"action":{"type":"target","expanded":false,"edge":{"left":1}}})", "invalid type: integer `1`, expected unit"},
      {R"({"action":{"type":"target","expanded":false,"edge":{}}})",
       "invalid value: map, expected map with a single key"},
      {R"({"action":{"type":"target","expanded":false,"edge":{"left":null,"top":null}}})",
       "invalid value: map, expected map with a single key"},
      {R"({"action":{"type":"target","expanded":false,"edge":3}})", "invalid type: integer `3`, expected string or map"},
      {R"({"action":{"type":"target","expanded":false,"edge":"bottom"}})",
       "unknown variant `bottom`, expected one of `top`, `left`, `right`"},
      {R"({"action":{"type":"target"}})", "missing field `expanded`"},
      {R"({"action":{"type":"outside","transition":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"action":{"type":"outside","transition":1.0}})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"action":{"type":"outside","transition":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"action":{"type":"closeFeedback","hovered":true,"pressed":false,"focused":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"action":{"type":"material"}})", "missing field `material`"},
      {R"({"action":{"type":"material","material":"Glass"}})",
       "unknown variant `Glass`, expected one of `black`, `glass`, `liquid`"},
      {R"({"action":{"type":"gesture","kind":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"action":{"type":"Ready"}})",
       "unknown variant `Ready`, expected one of `ready`, `toggle`, `target`, `outside`, `material`, "
       "`reducedMotion`, `gesture`, `cancelGesture`, `closeFeedback`"},
      {R"({"action":{"type":5}})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"action":{"expanded":true}})", "missing field `type`"},
      {R"({"action":[]})", "missing field `type`"},
      {R"({"action":null})", "invalid type: null, expected internally tagged enum Action"},
      {R"({"action":"ready"})", "invalid type: string \"ready\", expected internally tagged enum Action"},
  };
  for (const auto& c : cases) EXPECT_EQ(motion(c.body), motion_error + c.expected) << c.body;
  // With no `action` key there is no value to judge, so the text after the prefix comes from the
  // argument lookup and names the command a second time.
  EXPECT_EQ(motion("{}"), motion_error + "command motion_action missing required key action");
}

// Ties the named functions to the generic route used by the tables, and looks at the variant
// itself instead of its written form.
TEST(MotionActionArgument, NamedReaderMatchesArgumentReading) {
  auto body = json::parse(R"({"action":["outside",9]})");
  ASSERT_TRUE(body);
  auto read = read_motion_action_argument(json::Arguments("motion_action", *body));
  ASSERT_TRUE(read) << read.error();
  // This must be asserted before the next line, since `std::get` throws when another variant is
  // held.
  ASSERT_TRUE(std::holds_alternative<motion_action::Outside>(*read));
  EXPECT_EQ(std::get<motion_action::Outside>(*read).transition, 9u);
  // Read as a bare value, the same kind of mistake gives the message without the "invalid args"
  // prefix.
  EXPECT_EQ(read_motion_action_value(json::Value(5)).error(),
            "invalid type: integer `5`, expected internally tagged enum Action");
}

// Whole numbers are accepted for the floating point fields and written back with a decimal, so 400
// becomes 400.0.
TEST(WindowChangeArgument, AcceptsBothForms) {
  // The width of -1 passes on purpose in this table: reading checks shape and type, not range. The
  // last row combines the array form with the map spelling of an edge.
  const IslandArgCase cases[] = {
      {R"({"change":{"type":"size","width":400,"height":300}})", R"({"type":"size","width":400.0,"height":300.0})"},
      {R"({"change":["size",-1,320.5]})", R"({"type":"size","width":-1.0,"height":320.5})"},
      {R"({"change":{"type":"dock","monitor":"display-0-0","edge":"right","sidePosition":0}})",
       R"({"type":"dock","monitor":"display-0-0","edge":"right","sidePosition":0.0})"},
      {R"({"change":["dock","m",{"left":{}},55.5]})",
       R"({"type":"dock","monitor":"m","edge":"left","sidePosition":55.5})"},
  };
  for (const auto& c : cases) EXPECT_EQ(change(c.body), c.expected) << c.body;
}

// Unlike an action, a window change refuses undeclared keys, even one such as `edge` that belongs
// to the other variant.
TEST(WindowChangeArgument, IsStrictAndRefusesWithExactTexts) {
  // An unknown key is reported in preference to a missing one, and among missing fields the first
  // declared is named: a bare `dock` complains about `monitor`. The edge is required here, so null
  // is refused, whereas `target` accepts it. Messages join two names with "or" and introduce
  // longer lists with "one of".
  const IslandArgCase cases[] = {
      {R"({"change":{"type":"size","width":400,"height":300,"edge":"top"}})",
       "unknown field `edge`, expected `width` or `height`"},
      // Keys come sorted: the undeclared `aaa` is met before the mistyped `width`.
      {R"({"change":{"type":"size","width":"x","height":1,"aaa":1}})",
       "unknown field `aaa`, expected `width` or `height`"},
      {R"({"change":{"type":"dock","monitor":"m","edge":"left","sidePosition":1,"zoom":1}})",
       "unknown field `zoom`, expected one of `monitor`, `edge`, `sidePosition`"},
      {R"({"change":{"type":"dock","monitor":"m","edge":"left"}})", "missing field `sidePosition`"},
      {R"({"change":{"type":"dock"}})", "missing field `monitor`"},
      {R"({"change":{"type":"dock","monitor":"m","edge":null,"sidePosition":1}})",
       "invalid type: null, expected string or map"},
      {R"({"change":{"type":"Size","width":1,"height":1}})", "unknown variant `Size`, expected `size` or `dock`"},
      {R"({"change":{"type":"size","width":"1","height":1}})", "invalid type: string \"1\", expected f64"},
      {R"({"change":["size",1]})", "invalid length 1, expected struct variant WindowChange::Size with 2 elements"},
      {R"({"change":["dock","m"]})", "invalid length 1, expected struct variant WindowChange::Dock with 3 elements"},
      {R"({"change":["dock","m","top",1,2]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"change":null})", "invalid type: null, expected internally tagged enum WindowChange"},
  };
  for (const auto& c : cases) EXPECT_EQ(change(c.body), change_error + c.expected) << c.body;
  // The call does carry an argument, but under another key, and that counts the same as leaving
  // `change` out.
  EXPECT_EQ(change(R"({"action":{}})"), change_error + "command window_configure missing required key change");
}

// An unset session is written as null and its key stays, so a page finds the same six keys in
// every status.
TEST(IslandReports, LifecycleStatusWritesNullSessionAndEveryKey) {
  LifecycleStatus status;
  status.revision = 3;
  status.hide_token = 7;
  std::string out;
  write_lifecycle_status(out, status);
  // Only the revision and the hide token were set; the phase, hotkey and retention seen here are
  // the record's own defaults.
  EXPECT_EQ(out,
            R"({"revision":3,"session":null,"phase":"normal","hotkey":"Ctrl+Alt+F9","retention":"active","hideToken":7})");
  status.session = 2;
  status.phase = "hidden";
  status.retention = "waiting-save";
  // The second status goes through `json::to_json` and has the same shape as the named writer's
  // output, with 2 in place of the null session.
  EXPECT_EQ(json::to_json(status),
            R"({"revision":3,"session":2,"phase":"hidden","hotkey":"Ctrl+Alt+F9","retention":"waiting-save","hideToken":7})");
}

// The written form of an untouched `WindowMemory`. It has to follow the member defaults in
// settings.hpp: a changed default there must be changed here too.
constexpr const char* default_memory =
    R"({"monitor":"","edge":"top","floating":false,"x":80.0,"y":80.0,"width":440.0,"height":480.0,"sideY":160.0,"dock":null})";

// Shared by both layout tests. What it leaves alone matters as well: not expanded, no pager or
// close rectangle, no contours and no motion.
IslandLayout sample_layout() {
  IslandLayout layout;
  // The cast keeps the bits and reads them as signed. 0xFFFF800000001234 lies 140737488350668
  // below 2^64, so the expected text holds -140737488350668.
  layout.hwnd = static_cast<std::int64_t>(0xFFFF800000001234ull);  // a handle with the top bit set
  layout.geometry.edge = json::Edge::left;
  layout.geometry.width = 56;
  layout.geometry.height = 160;
  layout.geometry.body = {0, 0, 56, 160};
  layout.geometry.control_opacity = 0.5;
  layout.scale = 1.25;
  // Negative positions are ordinary on a desktop where a monitor lies left of or above the primary
  // one. They are integers, so they are written without a decimal.
  layout.x = -1920;
  layout.y = -8;
  layout.monitor = 1;
  layout.monitors = {"Display · 100%", "DELL · 125%"};
  layout.generation = 4;
  return layout;
}

// An absent motion removes its key altogether, while an absent pager or close rectangle stays as
// null. Code that reads the layout has to handle both kinds of absence.
TEST(IslandReports, LayoutWithoutMotionLeavesTheKeyOut) {
  std::string out;
  write_island_layout(out, sample_layout());
  // The exact comparison also fixes the key order, and shows that non-ASCII monitor names are
  // written as they are, not as escapes.
  EXPECT_EQ(out,
            R"({"hwnd":-140737488350668,"geometry":{"edge":"left","expanded":false,"width":56.0,"height":160.0,)"
            R"("body":{"x":0.0,"y":0.0,"width":56.0,"height":160.0},"pager":null,"close":null,"controlOpacity":0.5,)"
            R"("contours":[]},"scale":1.25,"x":-1920,"y":-8,"monitor":1,"monitors":["Display · 100%","DELL · 125%"],)"
            R"("generation":4})");
}

// JSON has no spelling for NaN or infinity, so one of each is planted, in a contour point and in
// the opacity, to show that they become null and the text remains valid.
TEST(IslandReports, LayoutWithMotionWritesNonFiniteNumbersAsNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  IslandLayout layout = sample_layout();
  // The lowest 64-bit value has no positive counterpart, so a writer that negated the number
  // before printing its digits would overflow here.
  layout.hwnd = std::numeric_limits<std::int64_t>::min();
  layout.geometry.expanded = true;
  layout.geometry.pager = GeometryRect{8, 4, 24, 12};
  // Two contours: one with two points, the second of which has a NaN y, and one with no points,
  // which must still appear as `[]`.
  layout.geometry.contours = {{{0, 0}, {10.5, nan}}, {}};
  MotionFrame frame;
  frame.transition_id = 9;
  frame.frame = 4;
  frame.active = true;
  frame.openness = 1;
  frame.velocity = -0.25;
  frame.content_width = 440;
  frame.content_height = 480;
  frame.material = json::MaterialKind::glass;
  // Differs from `material` so that swapping the two members in the written form would show.
  frame.requested_material = json::MaterialKind::liquid;
  frame.fallback = "液态玻璃不可用";
  frame.theme = json::Theme::dark;
  // Infinity takes the same route as NaN and is expected as `"opacity":null` below.
  frame.opacity = std::numeric_limits<double>::infinity();
  frame.native_ms = 1.5;
  frame.bounds_ms = 0.5;
  frame.region_shadow_ms = 1;
  frame.resized = true;
  layout.motion = frame;
  const std::string text = json::to_json(layout);
  // The first 31 characters are the 8 of `{"hwnd":`, the 20 of the number and the 3 that begin the
  // next key, so nothing may follow the digits but a comma.
  EXPECT_EQ(text.substr(0, 31), R"({"hwnd":-9223372036854775808,"g)");
  EXPECT_NE(text.find(R"("pager":{"x":8.0,"y":4.0,"width":24.0,"height":12.0},"close":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("contours":[[[0.0,0.0],[10.5,null]],[]]})"), std::string::npos);
  // Compares everything from the motion key to the end, which proves that motion is the last
  // member. If the key were missing, `find` would give npos and `substr` would throw, failing the
  // test. The two closing braces end the motion and then the layout.
  EXPECT_EQ(text.substr(text.find(R"(,"motion":)")),
            std::string(R"(,"motion":{"transitionId":9,"frame":4,"active":true,"floating":false,"gesture":false,)"
                        R"("snapEdge":null,"openness":1.0,"velocity":-0.25,"contentWidth":440.0,"contentHeight":480.0,)"
                        R"("material":"glass","requestedMaterial":"liquid","fallback":"液态玻璃不可用","theme":"dark",)"
                        R"("opacity":null,"nativeMs":1.5,"boundsMs":0.5,"regionShadowMs":1.0,"resized":true,"memory":)") +
                default_memory + "}}");
}

// The memory keeps its defaults except for the dock, which shows a nested record where the default
// form has null.
TEST(IslandReports, WindowControlsGolden) {
  WindowControls controls;
  // Filled in declaration order: monitor, edge, side position. The whole number 120 is stored as a
  // double and written as 120.0.
  controls.memory.dock = DockMemory{"DELL", json::Edge::right, 120};
  controls.monitors = {"DELL", "display-1920-0"};
  controls.side_position = 37.5;
  controls.max_width = 640;
  controls.max_height = 720;
  std::string out;
  write_window_controls(out, controls);
  EXPECT_EQ(out, R"({"memory":{"monitor":"","edge":"top","floating":false,"x":80.0,"y":80.0,"width":440.0,)"
                 R"("height":480.0,"sideY":160.0,"dock":{"monitor":"DELL","edge":"right","sideY":120.0}},)"
                 R"("monitors":["DELL","display-1920-0"],"sidePosition":37.5,"maxWidth":640.0,"maxHeight":720.0})");
}

}  // namespace
}  // namespace quillet
