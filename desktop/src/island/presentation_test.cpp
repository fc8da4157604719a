// Frame presentation on a running application: the hover context, the outline, the window
// rectangle rules, the material choice and its texts, and the reported layout's JSON.
#include "island/presentation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app_fixture.hpp"
#include "base/clock.hpp"
#include "island/layout.hpp"
#include "island/targets.hpp"
#include "json/codec.hpp"
#include "test_fixtures.hpp"
#include "base/try.hpp"
#include "platform/testing/native_window_model.hpp"

namespace quillet::island {
namespace {

using json::Edge;
using json::MaterialKind;
using test_support::make_state;
using test_support::monitor;
using test_support::primary;

// Outside the outline test, a test builds a MotionState, hands it to present, and then looks at
// the state itself, the events from take_events, or what the native window model recorded. present
// goes through on_ui, since it works on the running application's main window. The state remembers
// what was last presented, so a second present of the same state shows what an unchanged frame
// does. clock_ is not advanced here, which is why the timings in the expected JSON are 0.0.
class Presentation : public test_support::IslandApp {
 protected:
  void SetUp() override {
    start({true, true});
  }
  tl::expected<void, std::string> present(MotionState& state, bool announce = true) {
    return on_ui([&] { return present_motion_material(handle(), *main_, state, announce, clock_); });
  }
  base::ManualClock clock_;
};

// An island at rest in its open shape. The snap puts each channel on its target with no velocity;
// without it the outline and layout checks would measure the first moment of the transition
// instead of its end.
MotionState expanded_state(std::vector<platform::MonitorInfo> monitors = {primary()}) {
  auto s = make_state(std::move(monitors));
  transition_motion(s, true, std::nullopt);
  snap_channels(s);
  return s;
}

TEST_F(Presentation, HiddenIslandOnlyUpdatesTheHoverContext) {
  auto s = make_state();
  ASSERT_TRUE(present(s));
  EXPECT_EQ(on_ui([&] { return island_hover_context(handle()); }).docked_edge, Edge::top);
  // Drops the events of the visible frame, as clear_calls below does for the native calls, so that
  // the empty checks speak of the hidden present alone.
  take_events();
  s.hidden = true;
  platform::window_model().clear_calls();
  ASSERT_TRUE(present(s));
  const auto hover = on_ui([&] { return island_hover_context(handle()); });
  EXPECT_FALSE(hover.docked_edge.has_value());
  EXPECT_EQ(hover.expanded_token, 0u);
  // The 1 comes from the visible present; the hidden one is not counted as a frame.
  EXPECT_EQ(s.frame_count, 1u);
  EXPECT_TRUE(take_events().empty());
  EXPECT_TRUE(platform::window_model().calls().empty());
}

TEST_F(Presentation, DockedTopOutlineFlaresItsShoulders) {
  auto collapsed = make_state();
  const auto outline = build_island_outline(collapsed);
  // Square top corners at the screen edge, shoulders flared 6 DIP.
  EXPECT_EQ(outline.front().x, 16);
  EXPECT_EQ(outline.front().y, 16);
  // Index 24 is where the shoulder ends, 16 + 6 on both axes, and index 49 below is where the
  // lower-left corner ends. The checks therefore also fix how many points a corner is sampled
  // with: changing that number moves these indexes even if the shape stays the same.
  EXPECT_DOUBLE_EQ(outline[24].x, 22);
  EXPECT_DOUBLE_EQ(outline[24].y, 22);
  const auto expanded = build_island_outline(expanded_state());
  EXPECT_DOUBLE_EQ(expanded[24].x, 16 + 19);
  // The lower-left corner (radius 24) ends 24 DIP right of the flared side.
  EXPECT_DOUBLE_EQ(expanded[49].x, 16 + 19 + 24);
  EXPECT_DOUBLE_EQ(expanded[49].y, 16 + 480);
  // Floating: radius 18 everywhere.
  auto floating = make_state();
  // Position, velocity and target are all zeroed, so the top has no weight at all and the island
  // counts as floating. The outline then starts where the rounded top-left corner meets the top
  // side, 18 DIP in from the left.
  floating.channel(kTopWeight) = {0, 0, 0};
  const auto round = build_island_outline(floating);
  EXPECT_DOUBLE_EQ(round.front().x, 16 + 18);
  EXPECT_DOUBLE_EQ(round.front().y, 16);
}

TEST_F(Presentation, ControlsAppearAboveOpenness065) {
  auto s = expanded_state();
  // Exactly 0.65 must still hide the controls: the limit is exclusive. Only the body contour is
  // left and there is no pager, while full openness gives three contours.
  s.channel(kOpenness).position = 0.65;
  ASSERT_TRUE(present(s));
  auto layout = read_island_layout(handle());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->geometry.contours.size(), 1u);
  EXPECT_FALSE(layout->geometry.pager.has_value());
  s.channel(kOpenness).position = 1.0;
  ASSERT_TRUE(present(s));
  layout = read_island_layout(handle());
  EXPECT_EQ(layout->geometry.contours.size(), 3u);
  EXPECT_EQ(layout->geometry.control_opacity, 1.0);
  EXPECT_EQ(layout->geometry.pager->width, 128);
}

TEST_F(Presentation, OneFrameIsReportedInTheRecordsKeyOrder) {
  auto s = make_state();
  ASSERT_TRUE(present(s));
  const auto layout = read_island_layout(handle());
  ASSERT_TRUE(layout && layout->motion);
  // The union of the collapsed and expanded shapes at the top: x 1920/2 − 236 − 1 ...
  EXPECT_EQ(layout->x, static_cast<std::int32_t>(std::floor((1920 - 440) / 2.0)) - 1);
  EXPECT_EQ(layout->y, -1);
  EXPECT_EQ(layout->generation, 1u);
  std::string memory;
  // The memory object is built and written by the program's own functions, so this test fixes its
  // place at the end of the motion record and not its contents.
  json::write(memory, build_window_memory(s));
  const std::string motion =
      R"("motion":{"transitionId":)" + std::to_string(s.transition_id) + R"(,"frame":1,"active":false,"floating":false,"gesture":false,"snapEdge":null,)"
      R"("openness":0.0,"velocity":0.0,"contentWidth":440.0,"contentHeight":480.0,"material":"black",)"
      R"("requestedMaterial":"black","fallback":null,"theme":"dark","opacity":0.9,"nativeMs":0.0,"boundsMs":0.0,)"
      R"("regionShadowMs":0.0,"resized":true,"memory":)" +
      memory + "}}";
  const auto events = take_events();
  // The order matters as well as the number: the material status goes out before the layout.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"(appearance-material-status {"effectiveMaterial":"black","requestedMaterial":"black","fallback":null})");
  const std::string& frame = events[1];
  ASSERT_TRUE(frame.starts_with(R"(island-layout {"hwnd":)"));
  EXPECT_TRUE(frame.ends_with(motion)) << frame.substr(frame.size() - std::min<std::size_t>(frame.size(), 600));
  // Each search starts at the previous key's position, so a key that occurs only earlier in the
  // text is not found and the order is proved. The quotes are part of the key, which keeps
  // "monitor" from matching "monitors".
  std::size_t at = 0;
  for (const char* key : {"\"hwnd\"", "\"geometry\"", "\"edge\"", "\"expanded\"", "\"width\"", "\"height\"",
                          "\"body\"", "\"pager\"", "\"close\"", "\"controlOpacity\"", "\"contours\"", "\"scale\"",
                          "\"x\"", "\"y\"", "\"monitor\"", "\"monitors\"", "\"generation\"", "\"motion\""}) {
    const auto found = frame.find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  // The region and shadow are on the native window; the web view heard of the move.
  const auto native = native_window_handle(*main_);
  EXPECT_TRUE(platform::window_model().record(*native)->region.has_value());
  EXPECT_EQ(s.presentation.left, layout->x);
}

TEST_F(Presentation, AnnounceDecidesWhetherAnUnchangedFrameIsReported) {
  auto s = make_state();
  ASSERT_TRUE(present(s));
  take_events();
  ASSERT_TRUE(present(s, false));
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(s.frame_count, 1u);
  // Announcing reports the layout even though nothing changed. Its generation is 2 because the
  // quiet present in between used up no number.
  ASSERT_TRUE(present(s, true));
  const auto events = take_events();
  ASSERT_EQ(events.size(), 1u);  // the layout again, not the unchanged status
  EXPECT_NE(events[0].find(R"("generation":2)"), std::string::npos);
}

TEST_F(Presentation, WindowNeverCoversAWholeMonitorTheIslandDoesNot) {
  // The top's collapsed and expanded shapes span x 739..1181; a small monitor at 1000..1150
  // lies inside that union but not inside the collapsed island (835..1085).
  auto s = make_state({primary(), monitor("small", {1000, 0, 150, 100}, {1000, 0, 150, 100})});
  ASSERT_TRUE(present(s));
  const auto b = island_window_rect(s);
  EXPECT_EQ(b.left, 739);
  EXPECT_EQ(b.right, 1149);  // one pixel short of the small monitor's right edge
  EXPECT_EQ(make_state().presentation.valid, false);
  EXPECT_EQ(island_window_rect(make_state()).right, 1181);
}

TEST_F(Presentation, MaterialFallbacks) {
  // Liquid across two monitors shows glass and says why; back on one, the text goes.
  std::vector<std::string> reasons;
  auto services = default_presentation_services();
  // Hands back the material it was given, so a changed effective material in this test comes from
  // the choice made before the backdrop is applied.
  services.apply_island_backdrop = [](platform::WindowHandle, const IslandGeometry&, double, MaterialKind chosen,
                                      std::int32_t, std::int32_t, bool, double) { return chosen; };
  set_presentation_services(handle(), services);
  auto s = make_state({primary(), monitor("B", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040})});
  // The requested material stays liquid while the effective one falls back. The return to liquid
  // further down depends on this: a choice based on the last effective material would stay at
  // glass.
  s.requested_material = MaterialKind::liquid;
  s.effective_material = MaterialKind::liquid;
  // Places the resting island across the shared edge at x = 1920, with position and target equal
  // so that no movement is involved.
  s.channel(kX) = {1920 - 124, 0, 1920 - 124};
  ASSERT_TRUE(present(s, false));
  EXPECT_EQ(s.effective_material, MaterialKind::glass);
  EXPECT_EQ(s.fallback_text, std::string(kSpanningFallbackText));
  auto events = take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events[0].find("跨屏时暂用毛玻璃"), std::string::npos);
  s.channel(kX) = {400, 0, 400};
  s.presentation.valid = false;
  ASSERT_TRUE(present(s, false));
  EXPECT_EQ(s.effective_material, MaterialKind::liquid);
  EXPECT_FALSE(s.fallback_text.has_value());
  events = take_events();
  // Counts by prefix because the batch can hold other events too; the recovered material must be
  // announced exactly once.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("appearance-material-status"); }),
            1);

  // Transparency off: black with the reason, painted solid.
  services.solid_colour_fallback_reason = [] { return std::optional<std::string>("Windows 已关闭透明效果，已使用纯色背景"); };
  set_presentation_services(handle(), services);
  ASSERT_TRUE(present(s, false));
  EXPECT_EQ(s.effective_material, MaterialKind::black);
  EXPECT_EQ(s.fallback_text, "Windows 已关闭透明效果，已使用纯色背景");

  // A recorded failure of the chosen material is wrapped in its sentence.
  services.solid_colour_fallback_reason = [] { return std::optional<std::string>(); };
  services.material_failure_text = [] { return std::optional<std::string>("device lost"); };
  services.has_material_failure = [] { return true; };
  set_presentation_services(handle(), services);
  s.requested_material = MaterialKind::glass;
  ASSERT_TRUE(present(s, false));
  // The sentence names the glass material and says that a solid background is used; the recorded
  // failure text is put in the brackets at its end.
  EXPECT_EQ(s.fallback_text, "桌面毛玻璃暂时不可用，已使用纯色背景（device lost）");
}

TEST_F(Presentation, WebViewStepsAndTheirErrors) {
  int scales = 0, moves = 0;
  auto services = default_presentation_services();
  services.configure_webview_settings = [&](const framework::AppHandle&, const framework::Window&,
                                           double) -> tl::expected<void, std::string> {
    ++scales;
    return {};
  };
  services.notify_webview_position_changed = [&](const framework::Window&) -> tl::expected<void, std::string> {
    ++moves;
    return {};
  };
  set_presentation_services(handle(), services);
  auto s = make_state();
  // Both presents use the same state and both announce. The counters still end at 1, so announcing
  // a layout again does not repeat the web view steps.
  ASSERT_TRUE(present(s));
  ASSERT_TRUE(present(s));
  EXPECT_EQ(scales, 1);  // once per scale
  EXPECT_EQ(moves, 1);   // only when the window rectangle changed
  services.notify_webview_position_changed = [](const framework::Window&) -> tl::expected<void, std::string> {
    return base::fail("web view gone");
  };
  set_presentation_services(handle(), services);
  // The notification is sent only for a changed rectangle, and this one has not changed since the
  // last present. Clearing valid makes the remembered rectangle count for nothing, so the failing
  // step is reached and its error comes back with its text unaltered.
  s.presentation.valid = false;
  EXPECT_EQ(present(s).error(), "web view gone");
}

}  // namespace
}  // namespace quillet::island
