// Gestures driven through the pointer model: the scripted move walk, sliding, clicks,
// pull-back, resizes, monitor crossing, cancel, and the close control's feedback.
#include "island/gestures.hpp"

#include <gtest/gtest.h>

#include "island/monitors.hpp"
#include "island/spring.hpp"
#include "island/targets.hpp"
#include "test_fixtures.hpp"
#include "platform/testing/pointer_model.hpp"

namespace quillet::island {
namespace {

using json::Edge;
using test_support::make_state;
using test_support::primary;
using test_support::right_hidpi;

class Gestures : public ::testing::Test {
 protected:
  void press(std::int32_t x, std::int32_t y, std::string_view kind = "move") {
    pointer.move_to({x, y});
    pointer.set_left_button(true);
    auto started = start_motion_gesture(state, kind, pointer);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(state.gesture);
  }
  void drag(std::int32_t x, std::int32_t y) {
    pointer.move_to({x, y});
    track_pointer_gesture(state, pointer);
  }
  void release(std::int32_t x, std::int32_t y) {
    pointer.move_to({x, y});
    pointer.set_left_button(false);
    track_pointer_gesture(state, pointer);
  }
  void settle() {
    for (int i = 0; i < 600 && is_motion_animating(state); ++i) integrate_motion_springs(state, 1.0 / 60.0);
  }
  // A settled, floating, expanded island with its top-left corner at (x, y).
  void float_at(double x, double y) {
    state.floating = true;
    transition_motion(state, true, std::nullopt);
    place_channels(state, x, y);
    transition_motion(state, true, std::nullopt);
    snap_channels(state);
  }

  platform::PointerModel pointer;
  MotionState state = make_state();
};

TEST_F(Gestures, PressDragTearOffSnapAndReleaseDocksLeft) {
  EXPECT_EQ(state.channels[kX].position, 836);  // collapsed at the top
  const auto id = state.transition_id;
  press(900, 10);
  EXPECT_EQ(state.transition_id, id + 1);

  drag(903, 13);  // under 6 DIP: still a press
  EXPECT_FALSE(state.gesture->moved);
  EXPECT_FALSE(state.floating);

  drag(900, 200);  // a top-docked island tears off at once
  EXPECT_TRUE(state.gesture->moved);
  EXPECT_TRUE(state.floating);
  EXPECT_TRUE(state.expanded);
  EXPECT_EQ(state.channels[kX], (SpringChannel{836, 0, 836}));
  EXPECT_EQ(state.channels[kY], (SpringChannel{190, 0, 190}));
  EXPECT_EQ(state.channels[kWidth].target, 440);
  EXPECT_FALSE(state.snap_edge);

  // Snap edge: 24 DIP picks it, it holds to 40, beyond that it is dropped.
  struct Step {
    std::int32_t x, y;
    std::optional<Edge> snap;
  };
  for (const Step s : {Step{20, 500, Edge::left}, Step{40, 500, Edge::left}, Step{41, 500, std::nullopt},
                       Step{30, 500, std::nullopt}, Step{24, 520, Edge::left}, Step{1900, 520, Edge::right},
                       Step{900, 24, Edge::top}, Step{900, 64, std::nullopt}, Step{30, 520, std::nullopt},
                       Step{10, 520, Edge::left}, Step{35, 530, Edge::left}}) {
    drag(s.x, s.y);
    EXPECT_EQ(state.snap_edge, s.snap) << s.x << "," << s.y;
  }
  EXPECT_EQ(state.channels[kX].position, 836 + 35 - 900);  // the pointer is followed exactly

  release(35, 530);
  EXPECT_FALSE(state.gesture);
  EXPECT_FALSE(state.snap_edge);
  EXPECT_FALSE(state.floating);
  EXPECT_FALSE(state.expanded);
  EXPECT_EQ(state.edge, Edge::left);
  EXPECT_EQ(state.side_y, 530 - 40);
  EXPECT_EQ(state.dock_memory, (DockMemory{"A", Edge::left, 490}));
  settle();
  EXPECT_EQ(state.channels[kX].position, 0);
  EXPECT_EQ(state.channels[kY].position, 490);
  EXPECT_EQ(state.channels[kWidth].position, 32);
  EXPECT_EQ(state.channels[kHeight].position, 80);
  EXPECT_EQ(state.channels[kLeftWeight].position, 1);
}

TEST_F(Gestures, StartRefusalsLeaveTheRecordAlone) {
  for (const char* kind : {"", "MOVE", "north", "n e", "sww"}) {
    EXPECT_EQ(start_motion_gesture(state, kind, pointer).error(), kUnknownGestureText) << kind;
  }
  pointer.set_left_button(true);
  EXPECT_EQ(start_motion_gesture(state, "se", pointer).error(), kGestureUnavailableText);  // docked
  float_at(100, 100);
  state.channels[kX].target = 300;  // still moving
  EXPECT_EQ(start_motion_gesture(state, "se", pointer).error(), kGestureUnavailableText);
  snap_channels(state);
  ASSERT_TRUE(start_motion_gesture(state, "move", pointer));
  EXPECT_EQ(start_motion_gesture(state, "move", pointer).error(), kGestureUnavailableText);
  cancel_motion_gesture(state);

  pointer.set_readable(false);
  const auto id = state.transition_id;
  EXPECT_EQ(start_motion_gesture(state, "move", pointer).error(), kCannotReadPointerText);
  pointer.set_readable(true);
  pointer.set_left_button(false);  // the press is already over
  EXPECT_TRUE(start_motion_gesture(state, "move", pointer));
  EXPECT_FALSE(state.gesture);
  EXPECT_EQ(state.transition_id, id);
}

TEST_F(Gestures, SmallJiggleIsAClickOnACollapsedIslandOnly) {
  press(900, 10);
  drag(904, 13);  // 5 DIP
  release(904, 13);
  EXPECT_TRUE(state.expanded);
  EXPECT_FALSE(state.floating);
  EXPECT_EQ(state.channels[kWidth].target, 440);

  const auto before = state;
  press(900, 10);
  release(903, 14);
  EXPECT_FALSE(state.gesture);
  EXPECT_TRUE(state.expanded);
  EXPECT_EQ(state.channels, before.channels);
}

// The page's word of a press arrives after the pointer has moved on, or after the release: the
// gesture starts where the system saw the button go down and ends where it came up.
TEST_F(Gestures, APressHeardLateStartsWhereTheButtonWentDown) {
  struct Case {
    const char* what;
    bool down_at_start;                       // the button still held when the word arrives
    platform::PixelPoint cursor;              // where the pointer is then
    std::optional<platform::PixelPoint> up;   // where the press was released, if it was
    bool floating, expanded;
    double x, y;  // the island's x and y targets once released
  };
  const platform::PixelPoint down{900, 10};
  for (const Case c : {
           // The pointer already 100 DIP down: the island follows from the press, not from here.
           Case{"held, moved on", true, {900, 110}, {{900, 210}}, true, true, 836, 200},
           // Press, drag and release all before the word: a drag, not a lost press.
           Case{"dragged and released", false, {700, 300}, {{700, 300}}, true, true, 636, 290},
           // Released where it went down: a click, which expands the collapsed island.
           Case{"clicked", false, {900, 10}, {{902, 11}}, false, true, 740, 0},
           // Released in the left snap zone: docks there.
           Case{"flung to the left edge", false, {10, 400}, {{10, 400}}, false, false, 0, 360},
       }) {
    SCOPED_TRACE(c.what);
    state = make_state();
    pointer.set_last_press(platform::PointerPress{7, down, c.down_at_start ? std::nullopt : c.up});
    pointer.move_to(c.cursor);
    pointer.set_left_button(c.down_at_start);
    ASSERT_TRUE(start_motion_gesture(state, "move", pointer));
    ASSERT_TRUE(state.gesture);
    EXPECT_EQ(state.gesture->pointer_start, (Point{900, 10}));
    if (c.down_at_start) {
      track_pointer_gesture(state, pointer);
      pointer.set_last_press(platform::PointerPress{7, down, c.up});
      pointer.move_to({1500, 700});  // where the pointer went after the release
      pointer.set_left_button(false);
    }
    track_pointer_gesture(state, pointer);
    EXPECT_FALSE(state.gesture);
    EXPECT_EQ(state.floating, c.floating);
    EXPECT_EQ(state.expanded, c.expanded);
    EXPECT_EQ(state.channels[kX].target, c.x);
    EXPECT_EQ(state.channels[kY].target, c.y);
    // One press starts one gesture: a second word of it finds the press over.
    EXPECT_TRUE(start_motion_gesture(state, "move", pointer));
    EXPECT_FALSE(state.gesture);
  }
}

TEST_F(Gestures, SideDockedIslandSlidesUnder24AndTearsOffBeyond) {
  state.side_y = 300;
  transition_motion(state, false, Edge::left);
  snap_channels(state);
  press(10, 320);
  drag(30, 420);  // 20 right, 100 down
  EXPECT_FALSE(state.floating);
  EXPECT_EQ(state.side_y, 400);
  EXPECT_EQ(state.channels[kY], (SpringChannel{400, 0, 400}));
  drag(30, 2000);  // clamped above the bottom margin
  EXPECT_EQ(state.side_y, 1040 - 80 - 16);
  release(30, 420);
  EXPECT_FALSE(state.gesture);
  EXPECT_EQ(state.dock_memory, (DockMemory{"A", Edge::left, 400}));

  press(10, 420);
  drag(40, 420);  // 30 right: torn off
  EXPECT_TRUE(state.floating);
  EXPECT_TRUE(state.expanded);
  EXPECT_EQ(state.channels[kX].position, 30);

  // From the right edge the distance counts leftwards.
  state = make_state();
  state.side_y = 300;
  transition_motion(state, false, Edge::right);
  snap_channels(state);
  press(1910, 320);
  drag(1960, 400);  // further right is still sliding
  EXPECT_FALSE(state.floating);
  drag(1880, 400);  // 30 left
  EXPECT_TRUE(state.floating);
}

TEST_F(Gestures, ReleaseOutsideSnapZonesPullsTheIslandIntoTheWorkArea) {
  float_at(100, 100);
  press(400, 300);
  drag(250, 950);
  EXPECT_EQ(state.channels[kX].position, -50);
  EXPECT_EQ(state.channels[kY].position, 750);
  release(250, 950);
  EXPECT_TRUE(state.floating);
  EXPECT_EQ(state.channels[kX].target, 16);
  EXPECT_EQ(state.channels[kY].target, 1040 - 480 - 52);
  EXPECT_TRUE(is_motion_animating(state));  // the springs finish it
  settle();
  EXPECT_EQ(state.channels[kX].position, 16);
  EXPECT_EQ(state.channels[kY].position, 508);
}

TEST_F(Gestures, ResizeLimits) {
  struct Case {
    const char* kind;
    double x, y;
    std::int32_t dx, dy;
    double want_x, want_y, want_width, want_height;
  };
  const Case cases[] = {
      {"se", 100, 100, 1000, 1000, 100, 100, 640, 720},
      {"se", 1500, 600, 1000, 1000, 1500, 600, 404, 388},  // the work area's right and bottom margins
      {"e", 500, 300, -500, 0, 500, 300, 320, 480},
      {"s", 500, 300, 0, 40, 500, 300, 440, 520},
      {"nw", 500, 300, 100, 50, 600, 350, 340, 430},  // the bottom-right corner stays
      {"nw", 500, 300, 300, 300, 620, 500, 320, 280},
      {"nw", 500, 300, -1000, -1000, 300, 60, 640, 720},
      {"ne", 500, 300, 50, -20, 500, 280, 490, 500},
  };
  for (const auto& c : cases) {
    state = make_state();
    float_at(c.x, c.y);
    press(700, 500, c.kind);
    drag(700 + c.dx, 500 + c.dy);
    EXPECT_EQ(state.channels[kX].position, c.want_x) << c.kind << c.dx;
    EXPECT_EQ(state.channels[kY].position, c.want_y) << c.kind << c.dx;
    EXPECT_EQ(state.channels[kWidth].target, c.want_width) << c.kind << c.dx;
    EXPECT_EQ(state.channels[kHeight].target, c.want_height) << c.kind << c.dx;
    EXPECT_EQ(state.expanded_width, c.want_width) << c.kind << c.dx;
    release(700 + c.dx, 500 + c.dy);
    EXPECT_FALSE(state.gesture);
    EXPECT_FALSE(is_motion_animating(state));  // a resize leaves nothing to animate
  }
}

TEST_F(Gestures, CrossingIntoA200PercentMonitorKeepsTheIslandUnderThePointer) {
  state = make_state({primary(), right_hidpi()});
  float_at(1500, 200);
  press(1800, 300);
  const double offset = 1800 - 1500;
  drag(2000, 300);
  EXPECT_EQ(state.monitor_index, 1U);
  EXPECT_EQ(state.scale, 2.0);
  EXPECT_DOUBLE_EQ(2000 / 2.0 - state.channels[kX].position, offset);
  drag(2100, 300);
  EXPECT_DOUBLE_EQ(2100 / 2.0 - state.channels[kX].position, offset);
  EXPECT_TRUE(state.floating);
}

TEST_F(Gestures, CancelAndAnUnreadableCursorRestoreTheStart) {
  const auto start = state;
  press(900, 10);
  drag(900, 300);
  ASSERT_TRUE(state.floating);
  const auto id = state.transition_id;
  cancel_motion_gesture(state);
  EXPECT_FALSE(state.gesture);
  EXPECT_EQ(state.channels, start.channels);
  EXPECT_FALSE(state.floating);
  EXPECT_FALSE(state.expanded);
  EXPECT_EQ(state.edge, Edge::top);
  EXPECT_EQ(state.transition_id, id + 1);
  cancel_motion_gesture(state);  // nothing to cancel
  EXPECT_EQ(state.transition_id, id + 1);

  state = make_state({primary(), right_hidpi()});
  float_at(1500, 200);
  const auto floating = state;
  press(1800, 300);
  drag(2000, 300);  // onto the other monitor
  pointer.set_readable(false);
  track_pointer_gesture(state, pointer);
  EXPECT_FALSE(state.gesture);
  EXPECT_EQ(state.monitor_index, 0U);
  EXPECT_EQ(state.scale, 1.0);
  EXPECT_EQ(state.channels, floating.channels);
}

TEST(CloseFeedback, TargetsAndDurations) {
  using M = json::MaterialKind;
  struct Case {
    const char* name;
    bool expanded, reduced, animations;
    M material;
    bool hovered, pressed, focused;
    FeedbackValues to;
    std::array<double, 3> duration;
    bool ease_out;
  };
  const Case cases[] = {
      {"hover", true, false, true, M::black, true, false, false, {1.1, 1, 1, false}, {0.16, 0.16, 0.12}, false},
      {"press", true, false, true, M::black, true, true, false, {0.95, 1, 1, false}, {0.08, 0.08, 0.12}, false},
      {"focus", true, false, true, M::glass, false, false, true, {1.1, 1, 1, true}, {0.16, 0, 0}, false},
      {"liquid press", true, false, true, M::liquid, false, true, false, {0.95, 0, 0, false}, {0.14, 0, 0}, true},
      {"rest", true, false, true, M::black, false, false, false, {1.0, 0, 0, false}, {0.16, 0.16, 0.12}, false},
      {"no animations", true, false, false, M::black, true, false, false, {1.1, 1, 1, false}, {0, 0, 0}, false},
      {"reduced", true, true, true, M::black, true, true, false, {1.0, 1, 1, false}, {0, 0.08, 0.08}, false},
      {"reduced glass", true, true, true, M::glass, true, false, false, {1.0, 1, 1, false}, {0, 0, 0}, false},
      {"collapsed", false, false, true, M::black, true, true, true, {1.0, 0, 0, false}, {0.16, 0.16, 0.12}, false},
  };
  for (const auto& c : cases) {
    MotionState s;
    s.expanded = c.expanded;
    s.reduced_motion = c.reduced;
    s.animations = c.animations;
    s.effective_material = c.material;
    s.control_feedback.current = {1.02, 0.5, 0.5, false};
    apply_close_feedback(s, c.hovered, c.pressed, c.focused);
    const auto& f = s.control_feedback;
    EXPECT_EQ(f.to, c.to) << c.name;
    EXPECT_EQ(f.duration, c.duration) << c.name;
    EXPECT_EQ(f.ease_out_cubic_scale, c.ease_out) << c.name;
    EXPECT_EQ(f.from, (FeedbackValues{1.02, 0.5, 0.5, false})) << c.name;
    EXPECT_EQ(f.elapsed, 0.0) << c.name;
  }

  // The same feedback again restarts nothing.
  MotionState s;
  s.expanded = true;
  apply_close_feedback(s, true, false, false);
  step_eased_animation(s.control_feedback, 0.05);
  apply_close_feedback(s, true, false, false);
  EXPECT_DOUBLE_EQ(s.control_feedback.elapsed, 0.05);
}

}  // namespace
}  // namespace quillet::island
