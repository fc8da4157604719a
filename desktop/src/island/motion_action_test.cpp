// Motion actions on a running UI thread, with the frame pump stepped by the display refresh of
// a manual clock: frames of a toggle and back, outside clicks, the pump's stop rules, a failed
// pump start, and the actions that must not present or start a pump.
#include "island/motion_action.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "island/frame_pump.hpp"
#include "island/gestures.hpp"
#include "motion_test_support.hpp"
#include "island/spring.hpp"
#include "island/targets.hpp"

namespace quillet::island {
namespace {

using test_support::MotionFixture;

// Drives motion actions through the fixture's UI thread and checks both the record and the frames
// handed to the presenter. An action first presents its own frame; the pump is then stepped by
// simulated refreshes until it stops, and the collected frames are compared with the refresh
// count. Taking the frames empties the list, so each check sees what was presented since the last
// one. Thread counters show whether a pump was started and whether it has ended.
tl::expected<void, std::string> act(MotionFixture& f, MotionAction action) {
  return f.on_ui([&] { return handle_motion_gesture(f.app(), *f.window, action); });
}

// Runs the pump to its end and checks the frames of one settled transition.
void expect_settles_at(MotionFixture& f, double openness, std::uint64_t first_frame) {
  const int refreshes = f.run_pump();
  // Rules out a jump straight to the target, which would need hardly any refreshes.
  EXPECT_GT(refreshes, 5);
  const auto frames = f.take_presented();
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(refreshes));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The numbering continues from the action's own frame without gaps: after frame 1 the pump's
    // frames are 2, 3 and so on.
    EXPECT_EQ(frames[i].frame.frame, first_frame + 1 + i);
    EXPECT_TRUE(frames[i].announce) << i;  // every frame moved the springs, the last one too
  }
  EXPECT_TRUE(frames.front().frame.active);
  // The final frame must report inactive, so that its receiver learns that the motion has ended.
  EXPECT_FALSE(frames.back().frame.active);
  EXPECT_EQ(frames.back().frame.openness, openness);
  const auto state = f.state();
  EXPECT_FALSE(state.pump_running);
  EXPECT_FALSE(is_motion_animating(state));
  EXPECT_EQ(f.threads_alive.load(), 0);
}

TEST(MotionAction, ToggleExpandsFrameByFrameAndCollapsesBack) {
  MotionFixture f;
  const auto start = f.state();
  ASSERT_FALSE(start.expanded);

  ASSERT_TRUE(act(f, motion_action::Toggle{}));
  auto first = f.take_presented();
  ASSERT_EQ(first.size(), 1U);
  EXPECT_TRUE(first[0].announce);
  EXPECT_TRUE(first[0].frame.active);
  EXPECT_EQ(first[0].frame.transition_id, start.transition_id + 1);
  EXPECT_EQ(first[0].frame.openness, 0.0);  // the springs carry it from here
  EXPECT_TRUE(f.state().expanded);
  EXPECT_EQ(f.threads_started.load(), 1);
  expect_settles_at(f, 1.0, first[0].frame.frame);

  ASSERT_TRUE(act(f, motion_action::Toggle{}));
  first = f.take_presented();
  ASSERT_EQ(first.size(), 1U);
  EXPECT_FALSE(f.state().expanded);
  expect_settles_at(f, 0.0, first[0].frame.frame);
  // The first pump ended when the springs settled, so the second toggle needs a thread of its own.
  EXPECT_EQ(f.threads_started.load(), 2);
}

TEST(MotionAction, OutsideClickCollapsesOnlyTheCurrentDockedTransition) {
  struct Case {
    const char* name;
    std::int64_t transition_offset;
    bool floating;
    bool gesture;
    bool collapses;
  };
  const Case cases[] = {
      {"current", 0, false, false, true},
      {"older transition", -1, false, false, false},
      {"floating", 0, true, false, false},
      {"dragged", 0, false, true, false},
  };
  for (const auto& c : cases) {
    auto state = test_support::make_state();
    transition_motion(state, true, std::nullopt);
    // Set after the expanding transition, so each case differs from the first in one condition
    // alone.
    state.floating = c.floating;
    if (c.gesture) state.gesture.emplace();
    // The offset is signed and the id unsigned; -1 wraps around in the addition and yields the id
    // before the current one.
    collapse_after_outside(state, state.transition_id + c.transition_offset);
    EXPECT_EQ(state.expanded, !c.collapses) << c.name;
  }
}

TEST(MotionAction, TargetDocksAFloatingIslandAndStoresTheDock) {
  MotionFixture f;
  f.on_ui([&] {
    auto guard = f.motion->lock();
    (**guard)->floating = true;
    transition_motion(***guard, true, std::nullopt);
    snap_channels(***guard);
  });
  // Naming an edge is what docks the island: floating ends, and the edge goes into the dock memory
  // as well.
  ASSERT_TRUE(act(f, motion_action::Target{false, json::Edge::left}));
  const auto state = f.state();
  EXPECT_FALSE(state.floating);
  EXPECT_FALSE(state.expanded);
  EXPECT_EQ(state.edge, json::Edge::left);
  ASSERT_TRUE(state.dock_memory);
  EXPECT_EQ(state.dock_memory->edge, json::Edge::left);
}

TEST(MotionAction, StaleGenerationOrHiddenIslandStopsThePump) {
  MotionFixture f;
  ASSERT_TRUE(act(f, motion_action::Toggle{}));
  ASSERT_TRUE(f.refresh());
  const auto generation = f.state().generation;
  // Calling the step directly with a wrong generation shows the refusal apart from the pump.
  EXPECT_FALSE(f.on_ui([&] { return step_motion_frame(f.app(), *f.window, generation + 1); }));

  // A re-created record moves the generation on: the running pump's next step answers false.
  f.on_ui([&] { (**f.motion->lock())->generation += 1; });
  (void)f.take_presented();
  // One refresh is enough: the step finds the changed generation, presents nothing and ends the
  // thread.
  EXPECT_EQ(f.run_pump(), 1);
  EXPECT_TRUE(f.take_presented().empty());
  EXPECT_EQ(f.threads_alive.load(), 0);
  // Stopping for a stale generation does not snap the springs, so they remain on their way.
  EXPECT_TRUE(is_motion_animating(f.state()));
}

TEST(MotionAction, FailedPumpStartSnapsPresentsAndReports) {
  MotionFixture f;
  f.thread_failure = "Resource temporarily unavailable (os error 11)";
  // The action still succeeds; the failed thread start is reported through the error event
  // instead.
  ASSERT_TRUE(act(f, motion_action::Toggle{}));
  const auto state = f.state();
  EXPECT_FALSE(state.pump_running);
  EXPECT_FALSE(is_motion_animating(state));
  EXPECT_EQ(state.channel(kOpenness).position, 1.0);
  const auto frames = f.take_presented();
  // The first frame is the action's own, the second shows the springs snapped to their targets.
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_FALSE(frames[1].frame.active);
  f.on_ui([] {});  // the event reaches its listener on the UI thread
  // The payload is JSON, which explains the quotation marks inside the string.
  EXPECT_EQ(f.errors(), std::vector<std::string>{"\"Resource temporarily unavailable (os error 11)\""});

  // The next action animates again once threads can be made.
  f.thread_failure.reset();
  ASSERT_TRUE(act(f, motion_action::Toggle{}));
  EXPECT_TRUE(f.state().pump_running);
  // The failed attempt was not counted, so this is the first thread.
  EXPECT_EQ(f.threads_started.load(), 1);
}

TEST(MotionAction, PresentationFailureInAFrameStopsThePumpWithAnError) {
  MotionFixture f;
  ASSERT_TRUE(act(f, motion_action::Toggle{}));
  // Set after the toggle, so the action's own frame gets through and the failure hits the pump's
  // first step.
  f.present_failure = "Cannot set island region";
  EXPECT_EQ(f.run_pump(), 1);
  EXPECT_FALSE(f.state().pump_running);
  f.on_ui([] {});
  EXPECT_EQ(f.errors(), std::vector<std::string>{"\"Cannot set island region\""});

  f.present_failure.reset();
  // Changes no target. The pump starts again because the failed frame left the springs unsettled.
  ASSERT_TRUE(act(f, motion_action::ReducedMotion{false}));
  EXPECT_TRUE(f.state().pump_running);
  EXPECT_EQ(f.threads_started.load(), 2);
}

TEST(MotionAction, SettledActionsPresentWithoutAPump) {
  MotionFixture f;
  ASSERT_TRUE(act(f, motion_action::Material{json::MaterialKind::black}));
  EXPECT_EQ(f.take_presented().size(), 1U);
  EXPECT_EQ(f.session_resets.load(), 1);

  // Unchanged close feedback: no announce, no control animation, no pump.
  ASSERT_TRUE(act(f, motion_action::CloseFeedback{}));
  const auto feedback = f.take_presented();
  ASSERT_EQ(feedback.size(), 1U);
  // Close feedback is the one action that presents without announcing.
  EXPECT_FALSE(feedback[0].announce);

  // A press that ended before the page's message: nothing recorded, nothing presented.
  f.pointer.set_left_button(false);
  ASSERT_TRUE(act(f, motion_action::Gesture{"move"}));
  EXPECT_TRUE(f.take_presented().empty());
  // An unknown gesture kind is an error, unlike the released button above, which succeeds
  // silently.
  EXPECT_EQ(act(f, motion_action::Gesture{"spin"}).error(), kUnknownGestureText);
  EXPECT_EQ(f.threads_started.load(), 0);
}

TEST(MotionAction, ReadyShowsTheWindowUnlessHidden) {
  MotionFixture f;
  ASSERT_TRUE(f.window->hide());
  f.on_ui([&] { (**f.motion->lock())->hidden = true; });
  ASSERT_TRUE(act(f, motion_action::Ready{}));
  EXPECT_FALSE(f.window->is_visible().value());
  // A hidden island still gets its frame; Ready skips just the showing of the window.
  EXPECT_EQ(f.take_presented().size(), 1U);

  f.on_ui([&] { (**f.motion->lock())->hidden = false; });
  ASSERT_TRUE(act(f, motion_action::Ready{}));
  EXPECT_TRUE(f.window->is_visible().value());
}

TEST(MotionAction, LiquidPumpPresentsTheNextToggleItself) {
  MotionFixture f;
  ASSERT_TRUE(act(f, motion_action::Material{json::MaterialKind::liquid}));
  // No pump is running yet, so this toggle presents its own frame and starts one.
  ASSERT_TRUE(act(f, motion_action::Toggle{}));
  ASSERT_TRUE(f.state().pump_running);
  (void)f.take_presented();
  const auto before = f.state().transition_id;
  ASSERT_TRUE(act(f, motion_action::Toggle{}));
  // With the liquid pump running, the second toggle changes the record and leaves the frame to the
  // next refresh.
  EXPECT_TRUE(f.take_presented().empty());
  EXPECT_EQ(f.state().transition_id, before + 1);
  EXPECT_FALSE(f.state().expanded);
  EXPECT_EQ(f.threads_started.load(), 1);
}

TEST(MotionAction, LinkPromptRetargetsOnceAndYieldsToAHeldRecord) {
  MotionFixture f;
  f.on_ui([&] {
    auto guard = f.motion->lock();
    transition_motion(***guard, false, json::Edge::left);
    snap_channels(***guard);
  });
  const auto before = f.state();
  const auto set = [&](bool active) { return f.on_ui([&] { return set_motion_link_prompt_active(f.app(), *f.window, active); }); };
  EXPECT_EQ(set(true), true);
  EXPECT_EQ(set(true), true);
  auto state = f.state();
  // Two identical calls raise the id once, because the second returns before the transition.
  EXPECT_EQ(state.transition_id, before.transition_id + 1);
  EXPECT_EQ(state.channel(kWidth).target, kLinkPromptWidth);
  EXPECT_EQ(state.channel(kHeight).target, kLinkPromptHeight);
  EXPECT_TRUE(state.pump_running);

  // Held by another operation at that moment: false, nothing changed.
  std::promise<void> holding;
  std::promise<void> release;
  std::thread holder([&] {
    auto guard = f.motion->lock();
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  EXPECT_EQ(set(false), false);
  release.set_value();
  holder.join();
  // The refused call left the flag as it was.
  EXPECT_TRUE(f.state().link_prompt);
  f.motion->clear();
  // An emptied record is an error, whereas a held one answered false.
  EXPECT_EQ(set(false).error(), kMotionNotInitializedText);
}

TEST(MotionAction, MissingRecordAndQueries) {
  MotionFixture f;
  EXPECT_EQ(read_requested_material(f.app()).value(), json::MaterialKind::black);
  f.motion->clear();
  EXPECT_EQ(act(f, motion_action::Toggle{}).error(), kMotionNotInitializedText);
  // The same empty record gives a different text here, since the query reports the appearance as
  // unavailable.
  EXPECT_EQ(read_requested_material(f.app()).error(), kAppearanceUnavailableText);
}

TEST(MotionFrameJson, KeysInOrderAndNonFiniteAsNull) {
  auto state = test_support::make_state();
  // JSON has no NaN, so the writer must put null in its place. Comparing the start of the text
  // also fixes the order of the keys.
  state.channel(kOpenness).velocity = std::nan("");
  const auto text = write_motion_frame_json(build_motion_frame(state));
  EXPECT_TRUE(text.starts_with(R"({"transitionId":1,"frame":0,"active":true,"floating":false,"gesture":false,)"
                               R"("snapEdge":null,"openness":0.0,"velocity":null,"contentWidth":440.0,)"))
      << text;
  EXPECT_EQ(write_material_name(json::MaterialKind::liquid), "\"liquid\"");
}

}  // namespace
}  // namespace quillet::island
