// Creation of the motion record: defaults, size rules, window memory, carry-over and errors.
#include "island/motion_init.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "island/spring.hpp"
#include "test_fixtures.hpp"
#include "platform/testing/monitors_model.hpp"

namespace quillet::island {
namespace {

using json::Edge;
using test_support::make_state;
using test_support::monitor;
using test_support::primary;
using test_support::right_hidpi;

// Checks the creation of motion records over model monitors, and the lock that holds the record.
// Tests that expect an error or pass a previous record call create_motion_state directly with
// their own monitor model, while the others go through make_state. Many expected positions are
// written as the sums behind them, so a changed margin or size shows up in the term it belongs to.
TEST(InitMotion, NewRecordStartsCompactAtTheTop) {
  const auto s = make_state({primary(), right_hidpi()});
  EXPECT_EQ(s.generation, 1U);
  EXPECT_EQ(s.channels[kWidth], (SpringChannel{248, 0, 248}));
  EXPECT_EQ(s.channels[kHeight], (SpringChannel{32, 0, 32}));
  // The compact island is centred on the 1920 wide monitor, at 836.
  EXPECT_EQ(s.channels[kX].position, (1920 - 248) / 2.0);
  EXPECT_EQ(s.channels[kY].position, 0);
  EXPECT_EQ(s.channels[kTopWeight].position, 1);
  EXPECT_FALSE(s.expanded);
  EXPECT_EQ(s.edge, Edge::top);
  EXPECT_EQ(s.expanded_width, 440);
  EXPECT_EQ(s.expanded_height, 480);
  // Half of what the monitor's full height leaves over, here 300.
  EXPECT_EQ(s.side_y, (1080 - 480) / 2.0);
  EXPECT_EQ(s.labels, (std::vector<std::string>{"A · 100%", "B · 200%"}));
  EXPECT_EQ(s.requested_material, json::MaterialKind::black);
  EXPECT_EQ(s.theme_setting, json::Theme::dark);
  EXPECT_EQ(s.effective_theme, json::Theme::dark);
  EXPECT_EQ(s.opacity, 0.9);
  EXPECT_EQ(s.side_length, 80);
  EXPECT_TRUE(s.animations);
  // create_motion_state does not set a dock itself when there is no memory, so this one comes from
  // the helpers it calls.
  EXPECT_EQ(s.dock_memory, (DockMemory{"A", Edge::top, s.side_y}));
  EXPECT_FALSE(is_motion_animating(s));

  MotionStartup glass;
  glass.glass_argument = true;
  EXPECT_EQ(make_state({primary()}, glass).requested_material, json::MaterialKind::glass);
}

// Sizes are compared after division by the scale: 704 by 700 pixels at scale 2 are 352 by 350,
// which leaves 320 by 282.
TEST(InitMotion, DefaultExpandedSizeAndTooSmallWorkAreas) {
  struct Case {
    std::int32_t work_width, work_height;
    double scale;
    double want_width, want_height;  // 0: refused
  };
  // The refused rows lie just below the limits: 351 - 32 = 319 wide, 347 - 68 = 279 high, and 695
  // / 2 - 68 = 279.5 high at scale 2.
  const Case cases[] = {
      {1920, 1040, 1.0, 440, 480}, {400, 500, 1.0, 368, 432}, {704, 700, 2.0, 320, 282},
      {351, 1000, 1.0, 0, 0},      {1000, 347, 1.0, 0, 0},   {704, 695, 2.0, 0, 0},
  };
  for (const auto& c : cases) {
    platform::MonitorModel model;
    // The monitor bounds stay at 2000 by 2000 while the work area varies, so the result can depend
    // on the work area alone.
    model.set_monitors({monitor("M", {0, 0, 2000, 2000}, {0, 0, c.work_width, c.work_height}, c.scale)});
    const auto s = create_motion_state(std::nullopt, {}, model, {0, 0});
    if (c.want_width == 0) {
      ASSERT_FALSE(s) << c.work_width << "x" << c.work_height;
      EXPECT_EQ(s.error(), kWorkAreaTooSmallText);
    } else {
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ(s->expanded_width, c.want_width);
      EXPECT_EQ(s->expanded_height, c.want_height);
    }
  }
}

// An empty monitor list gives the island's own error text, while a failed listing hands the
// platform's text through unchanged.
TEST(InitMotion, PlatformFailures) {
  platform::MonitorModel model;
  model.set_monitors({});
  EXPECT_EQ(create_motion_state(std::nullopt, {}, model, {0, 0}).error(), kNoMonitorText);
  model.set_monitors({primary()});
  model.fail_listing("monitor enumeration failed");
  EXPECT_EQ(create_motion_state(std::nullopt, {}, model, {0, 0}).error(), "monitor enumeration failed");
}

// The memory names its monitor by the label with the scale, and this still matches the monitor
// named B. The dock built from it stores the plain name.
TEST(InitMotion, WindowMemoryRestoresMonitorDockAndFloatingPlacement) {
  WindowMemory memory;
  memory.monitor = "B · 200%";
  memory.edge = "right";
  memory.floating = true;
  memory.x = 5000;  // off the work area: pulled in
  memory.y = 100;
  memory.width = 900;
  memory.height = std::numeric_limits<double>::quiet_NaN();
  memory.side_y = 250;
  MotionStartup startup;
  startup.memory = memory;
  const auto s = make_state({primary(), right_hidpi()}, startup);
  EXPECT_EQ(s.monitor_index, 1U);
  // The fallback index comes from the window origin and ignores the memory.
  EXPECT_EQ(s.fallback_monitor_index, 0U);
  EXPECT_EQ(s.scale, 2.0);
  EXPECT_EQ(s.expanded_width, 640);   // min(W - 32, 900), then the transition's limit
  EXPECT_EQ(s.expanded_height, 720);  // NaN took min(H - 68, NaN) = H - 68, then 720
  EXPECT_EQ(s.edge, Edge::right);
  EXPECT_EQ(s.side_y, 250);
  EXPECT_EQ(s.dock_memory, (DockMemory{"B", Edge::right, 250}));
  EXPECT_TRUE(s.floating);
  EXPECT_TRUE(s.expanded);
  // Pulled in with the remembered size, before the transition limited it.
  EXPECT_EQ(s.channels[kX], (SpringChannel{960 + 1920 - 900 - 16, 0, 960 + 1920 - 900 - 16}));
  // At the height of H - 68 used for placement only the top margin of 16 is left, so the
  // remembered 100 is not kept.
  EXPECT_EQ(s.channels[kY].position, 16);
  EXPECT_FALSE(is_motion_animating(s));

  // Started for the agent: the floating island collapses back to its dock.
  startup.agent_start = true;
  const auto agent = make_state({primary(), right_hidpi()}, startup);
  EXPECT_FALSE(agent.expanded);
  EXPECT_FALSE(agent.floating);
  EXPECT_EQ(agent.edge, Edge::right);
  // Docked at the right, the compact island is 32 thick and ends at the monitor's right side: 2880
  // - 32 = 2848.
  EXPECT_EQ(agent.channels[kX].position, 960 + 1920 - 32);

  // A memory of a detached monitor keeps its dock but starts at the top.
  memory.monitor = "Gone";
  memory.floating = false;
  // An explicit dock is given here, unlike above where it had to be built from the edge and
  // side_y.
  memory.dock = DockMemory{"Gone", Edge::left, 10};
  startup = {};
  startup.memory = memory;
  const auto detached = make_state({primary()}, startup);
  EXPECT_EQ(detached.edge, Edge::top);
  EXPECT_EQ(detached.dock_memory, memory.dock);
}

// The startup holds a floating memory and a default appearance on purpose: neither may reach a
// record that has a predecessor.
TEST(InitMotion, SecondRecordCarriesOverAndReadsNoMemory) {
  platform::MonitorModel model;
  model.set_monitors({primary()});
  auto first = make_state();
  first.generation = 4;
  first.frame_count = 77;
  first.compact_width = 300;
  first.reduced_motion = true;
  first.requested_material = json::MaterialKind::liquid;
  first.expanded = true;
  MotionStartup startup;
  startup.memory = WindowMemory{};
  startup.memory->floating = true;
  startup.appearance = Appearance{};
  const auto second = create_motion_state(first, startup, model, {0, 0});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->generation, 5U);
  EXPECT_EQ(second->frame_count, 77U);
  EXPECT_EQ(second->compact_width, 300);
  EXPECT_TRUE(second->reduced_motion);
  EXPECT_EQ(second->requested_material, json::MaterialKind::liquid);
  // The theme is worked out again from the carried material, and liquid forces light.
  EXPECT_EQ(second->effective_theme, json::Theme::light);
  // The first record was expanded, but that state is not carried over.
  EXPECT_FALSE(second->expanded);
  EXPECT_FALSE(second->floating);
  // The carried compact width replaces the initial 248 at once, without an animation.
  EXPECT_EQ(second->channels[kWidth].position, 300);
}

// The names and sizes of an appearance must arrive both in the settings and in the channels that
// depend on them.
TEST(InitMotion, AppearanceSetsMaterialThemeAndSizes) {
  Appearance appearance;
  appearance.material = "glass";
  appearance.theme = json::Theme::light;
  appearance.compact_width = 260;
  appearance.side_length = 120;
  appearance.animation_speed = 1.5;
  MotionStartup startup;
  startup.appearance = appearance;
  const auto s = make_state({primary()}, startup);
  EXPECT_EQ(s.requested_material, json::MaterialKind::glass);
  EXPECT_EQ(s.theme_setting, json::Theme::light);
  EXPECT_EQ(s.effective_theme, json::Theme::dark);  // glass is always dark
  EXPECT_EQ(s.channels[kWidth].target, 260);
  EXPECT_EQ(s.side_length, 120);
  EXPECT_EQ(s.animation_speed, 1.5);

  EXPECT_EQ(effective_theme(json::MaterialKind::black, json::Theme::system, true), json::Theme::light);
  EXPECT_EQ(effective_theme(json::MaterialKind::black, json::Theme::system, false), json::Theme::dark);
  // An explicit setting wins over the system theme, which is dark here.
  EXPECT_EQ(effective_theme(json::MaterialKind::black, json::Theme::light, false), json::Theme::light);
}

// An exception thrown while a guard is held must make later locks fail with the error text and
// snapshots come back empty.
TEST(MotionLock, PoisonedByAFailedHolder) {
  motion::Motion motion;
  // No record has been set yet, so there is nothing to copy.
  EXPECT_FALSE(motion.snapshot());
  motion.set(make_state());
  EXPECT_TRUE(motion.lock());
  try {
    // The guard must still be held when the exception leaves this scope.
    auto guard = motion.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(motion.lock().error(), kMotionUnavailableText);
  EXPECT_FALSE(motion.snapshot());

  MotionState bare;  // no monitors: the placement helpers see an empty entry
  EXPECT_EQ(bare.current_monitor().name, "");
}

}  // namespace
}  // namespace quillet::island
