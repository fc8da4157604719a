// Monitor entries and labels, monitor changes and relayout after a display change.
#include "island/monitors.hpp"

#include <gtest/gtest.h>

#include "island/gestures.hpp"
#include "island/spring.hpp"
#include "island/targets.hpp"
#include "test_fixtures.hpp"
#include "platform/testing/pointer_model.hpp"
#include "platform/testing/monitors_model.hpp"

namespace quillet::island {
namespace {

using json::Edge;
using test_support::make_state;
using test_support::monitor;
using test_support::primary;
using test_support::right_hidpi;

// Checks the monitor functions directly on in-memory values, without a window or a running pump.
// Listing tests feed a fake platform model and read the returned entries; the others build a
// MotionState from fixture monitors, disturb it, call one function and read the record back.
// Expected coordinates are DIP, so many of them are physical values divided by the monitor's
// scale.
TEST(MonitorEntries, ListedInDipWithNamesAndTheWindowsMonitor) {
  platform::MonitorModel model;
  model.set_monitors({primary(), monitor("", {-1920, 0, 2880, 1620}, {-1920, 0, 2880, 1560}, 1.5)});
  const auto listed = list_window_monitors(model, {-100, 50});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->current, 1U);
  ASSERT_EQ(listed->entries.size(), 2U);
  // The double hyphen is the separator followed by the minus sign of -1920. The rectangles are
  // divided by 1.5: 2880 to 1920, 1620 to 1080, 1560 to 1040.
  EXPECT_EQ(listed->entries[1], (MonitorEntry{"display--1920-0", 1.5, {-1280, 0, 1920, 1080}, {-1280, 0, 1920, 1040}}));
  EXPECT_EQ(list_window_monitors(model, {5000, 5000})->current, 0U);  // nearest is the first

  // A successful but empty listing gets the fixed text, while a failed listing passes its own text
  // through.
  model.set_monitors({});
  EXPECT_EQ(list_window_monitors(model, {0, 0}).error(), kNoAttachedDisplayText);
  model.fail_listing("display query failed");
  EXPECT_EQ(list_window_monitors(model, {0, 0}).error(), "display query failed");

  // A scale that is no positive number cannot produce infinite rectangles.
  EXPECT_EQ(monitor_entry(monitor("Z", {0, 0, 100, 100}, {0, 0, 100, 90}, 0.0)).monitor_rect,
            (Rect{0, 0, 100, 100}));
}

TEST(MonitorLabels, NameScaleAndMatching) {
  const std::vector<platform::MonitorInfo> platform_monitors = {monitor("DELL", {}, {}, 1.25),
                                                                monitor("", {}, {}, 1.375), monitor("X", {}, {}, 1.0)};
  // A nameless platform monitor shows as "Display", whereas an entry, as below, shows the name
  // generated from its origin.
  EXPECT_EQ(label_monitors(platform_monitors),
            (std::vector<std::string>{"DELL · 125%", "Display · 137.5%", "X · 100%"}));
  const std::vector<MonitorEntry> entries = {{"display-0-0", 1.5, {}, {}}};
  EXPECT_EQ(label_monitor_entries(entries), (std::vector<std::string>{"display-0-0 · 150%"}));
  EXPECT_EQ(clone_monitor_names(entries), (std::vector<std::string>{"display-0-0"}));

  struct Case {
    const char* name;
    const char* remembered;
    bool want;
  };
  // "DELL · x · y" shows that the cut is at the first separator and that the text after it is not
  // examined. "DELL 125%" lacks the separator and is compared as a whole.
  for (const Case c : {Case{"DELL", "DELL", true}, Case{"DELL", "DELL · 125%", true}, Case{"DELL", "DELL · x · y", true},
                       Case{"DELL", "DELL2 · 125%", false}, Case{"DELL", "DEL", false}, Case{"DELL", "", false},
                       Case{"DELL", "DELL 125%", false}}) {
    EXPECT_EQ(monitor_name_matches(c.name, c.remembered), c.want) << c.remembered;
  }
}

TEST(SelectMonitor, KeepingThePhysicalPositionRescalesDipValues) {
  const auto b = monitor("B", {1920, 0, 2880, 1620}, {1920, 0, 2880, 1560}, 1.5);
  auto s = make_state({primary(), b});
  // With a ratio of 1 / 1.5, position 1950 becomes 1300 and velocity 30 becomes 20.
  s.channels[kX] = {1950, 30, 2000};
  s.channels[kY] = {300, 0, 300};
  s.side_y = 400;
  // Set beforehand so that the checks below can see the selection clear them.
  s.snap_edge = Edge::left;
  s.presentation.valid = true;
  const auto width = s.channels[kWidth];
  select_motion_monitor(s, 1, kKeepPhysicalPosition);
  EXPECT_EQ(s.monitor_index, 1U);
  EXPECT_DOUBLE_EQ(s.channels[kX].position, 1300);
  EXPECT_DOUBLE_EQ(s.channels[kX].velocity, 20);
  EXPECT_DOUBLE_EQ(s.channels[kX].target, 2000 / 1.5);
  EXPECT_DOUBLE_EQ(s.channels[kY].position, 200);
  EXPECT_DOUBLE_EQ(s.channels[kWidth].target, width.target / 1.5);
  EXPECT_EQ(s.side_y, 400);  // both monitors start at y 0
  EXPECT_EQ(s.scale, 1.5);
  EXPECT_EQ(s.monitor_rect, (Rect{1280, 0, 1920, 1080}));
  EXPECT_FALSE(s.snap_edge);
  EXPECT_FALSE(s.presentation.valid);

  // Anchored at a pointer: that physical point keeps its place, the size keeps its DIP.
  auto p = make_state({primary(), b});
  // The island starts 50 DIP left of the pointer at 1950. After the shift of -650 it is at 1250
  // and the pointer at 1300, so the gap is unchanged.
  p.channels[kX] = {1900, 0, 1900};
  const auto w = p.channels[kWidth];
  select_motion_monitor(p, 1, Point{1950, 300});
  EXPECT_DOUBLE_EQ(p.channels[kX].position, 1900 + 1950 / 1.5 - 1950);
  EXPECT_EQ(p.channels[kWidth], w);
  select_motion_monitor(p, 7, kKeepPhysicalPosition);  // no such entry: nothing
  EXPECT_EQ(p.monitor_index, 1U);
}

TEST(Relayout, IdenticalListChangesNothingReorderedListCounts) {
  auto s = make_state({primary(), right_hidpi()});
  platform::PointerModel pointer;
  // A gesture is recorded only while the button is held; without this the later checks on
  // s.gesture would have nothing to look at.
  pointer.set_left_button(true);
  ASSERT_TRUE(start_motion_gesture(s, "move", pointer));
  const auto before = s.transition_id;
  // Passing the record's own list hits the early return, so neither the drag nor the transition id
  // is touched.
  relayout_motion(s, s.monitors, 0);
  EXPECT_TRUE(s.gesture);
  EXPECT_EQ(s.transition_id, before);
  // Leaves room for one new id from cancelling the drag, so the strict comparison below asks for a
  // further one from the relayout itself.
  const auto restored_id = before + 1;

  auto reversed = s.monitors;
  std::swap(reversed[0], reversed[1]);
  relayout_motion(s, reversed, 1);
  EXPECT_FALSE(s.gesture);  // cancelled
  EXPECT_GT(s.transition_id, restored_id);
  EXPECT_EQ(s.monitor_index, 1U);  // still on "A", now second
  EXPECT_EQ(s.labels, (std::vector<std::string>{"B · 200%", "A · 100%"}));
  EXPECT_FALSE(is_motion_animating(s));
}

TEST(Relayout, LostMonitorFallsBackToTheTopAndMovedMonitorShiftsTheDock) {
  auto s = make_state({primary(), right_hidpi()});
  s.dock_memory = DockMemory{"B", Edge::left, 500};
  select_motion_monitor(s, 1, kKeepPhysicalPosition);
  transition_motion(s, false, Edge::right);
  // Set again after the transition, so the relayout meets a dock on "A" whatever the transition
  // stored.
  s.dock_memory = DockMemory{"A", Edge::left, 500};

  // "B" is gone, "A" moved down by 100 DIP.
  relayout_motion(s, {MonitorEntry{"A", 1.0, {0, 100, 1920, 1080}, {0, 100, 1920, 1040}}}, 0);
  EXPECT_EQ(s.monitor_index, 0U);
  // The record was on "B" at the right edge. Losing that monitor resets the edge, while the dock
  // on "A" survives and moves with it from 500 to 600.
  EXPECT_EQ(s.edge, Edge::top);
  EXPECT_EQ(s.dock_memory, (DockMemory{"A", Edge::left, 600}));
  EXPECT_EQ(s.channels[kY], (SpringChannel{100, 0, 100}));  // placed at once

  // The reverse case: the island's own monitor stays and the remembered dock's monitor goes, so
  // the memory is dropped.
  auto gone = make_state({primary(), right_hidpi()});
  gone.dock_memory = DockMemory{"B", Edge::left, 500};
  relayout_motion(gone, {gone.monitors[0]}, 0);
  EXPECT_FALSE(gone.dock_memory);
}

TEST(Relayout, FloatingIslandFollowsItsMonitorAndStaysInTheWorkArea) {
  auto s = make_state();
  s.floating = true;
  transition_motion(s, true, std::nullopt);
  place_channels(s, 1400, 500);
  // The monitor shrank and moved right.
  relayout_motion(s, {MonitorEntry{"A", 1.0, {100, 0, 1280, 720}, {100, 0, 1280, 680}}}, 0);
  EXPECT_EQ(s.expanded_height, 480);
  // Moving with the monitor would put x at 1400 + 100 = 1500, past the limit of 924, so the limit
  // wins. Likewise y 500 is pulled up to 148.
  EXPECT_EQ(s.channels[kX], (SpringChannel{100 + 1280 - 440 - 16, 0, 100 + 1280 - 440 - 16}));
  EXPECT_EQ(s.channels[kY].target, 680 - 480 - 52);
  EXPECT_TRUE(s.floating);
}

TEST(RestorePlacement, PutsBackTheSavedPlacementAtOnce) {
  auto s = make_state({primary(), right_hidpi()});
  s.side_y = 300;
  transition_motion(s, true, Edge::left);
  // Settles the springs before the copy, so the saved channels are at rest and can be compared
  // whole at the end.
  snap_channels(s);
  const auto saved = s;
  // From here to the restore, the monitor, width, edge, expansion and revision are all moved away
  // from the saved values.
  select_motion_monitor(s, 1, kKeepPhysicalPosition);
  s.expanded_width = 600;
  transition_motion(s, false, Edge::right);
  s.revision = 9;
  restore_motion_placement(s, saved);
  EXPECT_EQ(s.monitor_index, 0U);
  EXPECT_EQ(s.edge, Edge::left);
  EXPECT_EQ(s.expanded_width, 440);
  EXPECT_TRUE(s.expanded);
  EXPECT_EQ(s.revision, saved.revision);
  EXPECT_EQ(s.dock_memory, saved.dock_memory);
  EXPECT_EQ(s.channels, saved.channels);
}

}  // namespace
}  // namespace quillet::island
