// Hide and show around a running pump, the appearance rules with their rollback, the theme
// read from the registry and the environment refresh.
#include "island/visibility.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "island/monitors.hpp"
#include "island/motion_action.hpp"
#include "island/presentation.hpp"
#include "island/spring.hpp"
#include "motion_test_support.hpp"

namespace quillet::island {
namespace {

using test_support::MotionFixture;

// Drives the visibility and appearance calls against a MotionFixture, which stands in for app,
// window, registry, monitors and pump. Calls go through on_ui, and each test then reads a copy of
// the record with state() and checks what was presented. take_presented also empties the list, so
// each count covers only what happened since the last call. The appearance built here mirrors the
// record, so a test changes one field and knows that nothing else differs, as long as the material
// is black.
Appearance appearance_of(const MotionState& state) {
  Appearance a;
  a.theme = state.theme_setting;
  a.material = "black";
  a.opacity = state.opacity;
  a.compact_width = state.compact_width;
  a.compact_height = state.compact_height;
  a.side_length = state.side_length;
  a.animations = state.animations;
  a.animation_speed = state.animation_speed;
  return a;
}

tl::expected<void, std::string> apply(MotionFixture& f, const Appearance& a, bool force = false) {
  // The call runs through on_ui, as the other window calls in these tests do.
  return f.on_ui([&] { return apply_appearance_to_motion(f.app(), *f.window, a, force); });
}

TEST(IslandVisibility, HidingStopsTheRunningPumpAndShowingSnapsToTargets) {
  MotionFixture f;
  // The toggle expands the collapsed island, which leaves the channels on their way to new targets
  // when it is hidden.
  ASSERT_TRUE(f.on_ui([&] { return handle_motion_gesture(f.app(), *f.window, motion_action::Toggle{}); }));
  ASSERT_TRUE(f.refresh());
  const auto generation = f.state().generation;

  ASSERT_TRUE(f.on_ui([&] { return set_island_hidden(f.app(), *f.window, true); }));
  EXPECT_FALSE(f.window->is_visible().value());
  const auto hover = f.on_ui([&] { return island_hover_context(f.app()); });
  EXPECT_FALSE(hover.docked_edge);
  // Half of 1920 x 1080: the centre of the monitor is still reported while hidden, though no
  // docked edge is.
  EXPECT_EQ(hover.monitor_centre, (std::pair<std::int32_t, std::int32_t>{960, 540}));
  auto state = f.state();
  EXPECT_TRUE(state.hidden);
  EXPECT_EQ(state.generation, generation + 1);
  (void)f.take_presented();
  EXPECT_EQ(f.run_pump(), 1);  // the pump's next step answers false
  EXPECT_TRUE(f.take_presented().empty());
  // Hiding stops the pump but does not snap, so the channels are still short of their targets.
  EXPECT_TRUE(is_motion_animating(f.state()));

  ASSERT_TRUE(f.on_ui([&] { return set_island_hidden(f.app(), *f.window, false); }));
  EXPECT_TRUE(f.window->is_visible().value());
  state = f.state();
  EXPECT_FALSE(state.hidden);
  EXPECT_FALSE(is_motion_animating(state));
  // Showing completes the interrupted expansion at once instead of resuming it, hence the single
  // presentation below.
  EXPECT_EQ(state.channel(kOpenness).position, 1.0);
  EXPECT_EQ(f.take_presented().size(), 1U);
  // The count is still one, so showing did not start a second pump.
  EXPECT_EQ(f.threads_started.load(), 1);
}

TEST(IslandAppearance, OpacityMustLieBetween82And100Percent) {
  MotionFixture f;
  const struct {
    double opacity;
    // Both bounds are accepted themselves, and NaN has to be refused although it is neither below
    // nor above them.
    bool accepted;
  } cases[] = {{0.81, false}, {std::nan(""), false}, {1.01, false}, {0.82, true}, {1.0, true}};
  for (const auto& c : cases) {
    auto a = appearance_of(f.state());
    a.opacity = c.opacity;
    const auto applied = apply(f, a);
    EXPECT_EQ(applied.has_value(), c.accepted) << c.opacity;
    if (!c.accepted) {
      EXPECT_EQ(applied.error(), kOpacityRangeText);
    }
  }
  // The last accepted case was 1.0, and no refused value has replaced it.
  EXPECT_EQ(f.state().opacity, 1.0);
}

TEST(IslandAppearance, CompactSizeRetargetsOnlyACollapsedIsland) {
  MotionFixture f;
  auto a = appearance_of(f.state());
  // The appearance equals the record, so the call returns before it presents.
  ASSERT_TRUE(apply(f, a));
  EXPECT_TRUE(f.take_presented().empty());  // nothing changed

  // The speed is part of the comparison, so it gets past the early return, but it moves no target
  // and leaves the pump nothing to do.
  a.animation_speed = 2.0;
  ASSERT_TRUE(apply(f, a));
  EXPECT_EQ(f.take_presented().size(), 1U);
  EXPECT_FALSE(f.state().pump_running);  // re-presented, not re-targeted

  a.compact_width = 300.0;
  ASSERT_TRUE(apply(f, a));
  auto state = f.state();
  // The target has moved while the position lags behind, so the change is animated by the pump
  // rather than snapped.
  EXPECT_EQ(state.channel(kWidth).target, 300.0);
  EXPECT_NE(state.channel(kWidth).position, 300.0);
  EXPECT_TRUE(state.pump_running);
  f.run_pump();
  EXPECT_EQ(f.state().channel(kWidth).position, 300.0);

  ASSERT_TRUE(f.on_ui([&] { return handle_motion_gesture(f.app(), *f.window, motion_action::Toggle{}); }));
  f.run_pump();
  const auto expanded = f.state();
  // While expanded, the new width is only recorded. Equal channels and an equal transition id show
  // that no transition took place.
  a.compact_width = 260.0;
  ASSERT_TRUE(apply(f, a));
  state = f.state();
  EXPECT_EQ(state.compact_width, 260.0);
  EXPECT_EQ(state.channels, expanded.channels);
  EXPECT_EQ(state.transition_id, expanded.transition_id);
}

TEST(IslandAppearance, FailedPresentationPutsTheRecordBack) {
  MotionFixture f;
  const auto before = f.state();
  auto a = appearance_of(before);
  // The material change causes a session reset and the new width moves the targets, so the
  // rollback has both kinds of change to undo.
  a.material = "glass";
  a.compact_width = 300.0;
  f.present_failure = "Cannot set island region";
  EXPECT_EQ(apply(f, a).error(), "Cannot set island region");
  const auto after = f.state();
  EXPECT_EQ(after.requested_material, before.requested_material);
  EXPECT_EQ(after.compact_width, before.compact_width);
  // The channels had been retargeted before presenting failed, so equality here shows that the
  // whole record was put back.
  EXPECT_EQ(after.channels, before.channels);
  EXPECT_EQ(f.session_resets.load(), 2);  // reset for the change and again for the rollback
  // The failure returns before the pump would be started.
  EXPECT_FALSE(after.pump_running);
}

TEST(IslandAppearance, ThemeFollowsMaterialSettingAndDesktop) {
  MotionFixture f;
  auto a = appearance_of(f.state());
  a.theme = json::Theme::system;
  ASSERT_TRUE(apply(f, a));
  EXPECT_EQ(f.state().effective_theme, json::Theme::dark);  // AppsUseLightTheme defaults to 0
  f.registry.set_dword(platform::kPersonalizeKey, "AppsUseLightTheme", 1);
  // The registry is read again on each application, so the new value takes effect without a new
  // setting.
  ASSERT_TRUE(apply(f, a, true));
  EXPECT_EQ(f.state().effective_theme, json::Theme::light);
  a.material = "glass";
  ASSERT_TRUE(apply(f, a));
  // The setting is still system and the desktop is light, yet glass gives the dark theme.
  EXPECT_EQ(f.state().effective_theme, json::Theme::dark);
}

TEST(IslandEnvironment, EveryRefreshAnnouncesTheThemeAndKeepsAnUnchangedLayout) {
  MotionFixture f;
  std::vector<std::string> themes;
  std::mutex mutex;
  f.app().listen_any(std::string(kSystemThemeEvent), [&](const framework::EventMessage& m) {
    std::lock_guard lock(mutex);
    themes.push_back(m.payload);
  });
  const auto before = f.state();
  ASSERT_TRUE(f.on_ui([&] { return refresh_motion_environment(f.app(), *f.window); }));
  f.registry.set_dword(platform::kPersonalizeKey, "AppsUseLightTheme", 1);
  ASSERT_TRUE(f.on_ui([&] { return refresh_motion_environment(f.app(), *f.window); }));
  f.on_ui([] {});
  {
    std::lock_guard lock(mutex);
    // The payload is JSON text, so the quotes belong to the expected strings. Each refresh
    // announces the theme whether or not it changed.
    EXPECT_EQ(themes, (std::vector<std::string>{"\"dark\"", "\"light\""}));
  }
  const auto after = f.state();
  EXPECT_EQ(after.channels, before.channels);
  EXPECT_EQ(after.monitors, before.monitors);
  // Each refresh presents once, even though the layout is the same.
  EXPECT_EQ(f.take_presented().size(), 2U);

  // With no monitors the list fails before the record is locked, so the refresh ends with the
  // error for having no display.
  f.monitors.set_monitors({});
  EXPECT_EQ(f.on_ui([&] { return refresh_motion_environment(f.app(), *f.window); }).error(), kNoAttachedDisplayText);
}

TEST(IslandVisibility, RestingCopyUndoesTheGestureAndSnaps) {
  MotionFixture f;
  ASSERT_TRUE(f.on_ui([&] { return handle_motion_gesture(f.app(), *f.window, motion_action::Toggle{}); }));
  const auto copy = clone_motion_state(f.app());
  ASSERT_TRUE(copy);
  // The copy rests at its targets while the live record is still animating, so the snap did not
  // reach the original.
  EXPECT_FALSE(is_motion_animating(*copy));
  EXPECT_TRUE(is_motion_animating(f.state()));
  // The lock still works after this, but there is no record behind it, which is a different error
  // from a missing Motion.
  f.motion->clear();
  EXPECT_EQ(clone_motion_state(f.app()).error(), kMotionNotInitializedText);
}

TEST(IslandVisibility, SessionEndRestoresTheSavedPlacementWithTodaysAppearance) {
  MotionFixture f;
  // The copy is taken while the island is collapsed, before the toggle and the new appearance, so
  // placement and appearance can be told apart afterwards.
  const auto saved = clone_motion_state(f.app());
  ASSERT_TRUE(saved);
  ASSERT_TRUE(f.on_ui([&] { return handle_motion_gesture(f.app(), *f.window, motion_action::Toggle{}); }));
  f.run_pump();
  auto a = appearance_of(f.state());
  a.compact_width = 300.0;
  a.opacity = 0.95;
  ASSERT_TRUE(apply(f, a));
  const auto current = f.state();
  ASSERT_TRUE(current.expanded);

  ASSERT_TRUE(f.on_ui([&] { return restore_motion_state(f.app(), *f.window, *saved); }));
  const auto back = f.state();
  EXPECT_FALSE(back.expanded);
  EXPECT_EQ(back.compact_width, 300.0);
  EXPECT_EQ(back.opacity, 0.95);
  EXPECT_EQ(back.channel(kWidth).target, 300.0);  // the saved compact bar takes the new size
  // The generation is counted from the live record, not from the older saved one.
  EXPECT_EQ(back.generation, current.generation + 1);
  EXPECT_GT(back.transition_id, current.transition_id);  // an outside click armed before is stale
  EXPECT_FALSE(back.pump_running);
  EXPECT_FALSE(back.presentation.valid);

  // Reconfigured while hidden: the new configuration stays.
  auto reconfigured = current;
  // A different revision makes restored_motion_state start from the current record, so the island
  // stays expanded although the saved copy was collapsed.
  reconfigured.revision += 1;
  const auto kept = restored_motion_state(reconfigured, *saved, reconfigured.monitors, reconfigured.monitor_index);
  EXPECT_TRUE(kept.expanded);
  EXPECT_EQ(kept.revision, reconfigured.revision);
}

}  // namespace
}  // namespace quillet::island
