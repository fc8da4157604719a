// The lifecycle's states over a scripted desktop: full-screen sessions, the save and suspend
// rounds with their tokens, toggles, the motion-action filter and the time-out of a lost answer.
#include "island/lifecycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "test_fixtures.hpp"
#include "base/try.hpp"

namespace quillet::island {
namespace {

// A desktop the lifecycle sees through its ports; every call is logged.
struct Desk {
  base::ManualClock clock;
  ForegroundWindow foreground;
  std::map<WindowId, FullscreenMatch> fullscreen;  // windows that pass the full-screen rule
  bool expanded = true;
  // Starts false and then follows the hide and show port. acknowledge_lifecycle_save asks for a
  // suspension only while it is false.
  bool main_visible = false;
  // Makes only the show fail; hiding still works.
  bool refuse_show = false;
  std::uint64_t expanded_token = 0;
  std::vector<std::string> log;
  std::vector<LifecycleStatus> emitted;
  std::vector<std::string> errors;
  // Requests are recorded but not answered. The tests give the answer themselves through
  // note_suspend_result, or let the time run out.
  std::vector<std::uint64_t> suspend_requests;
  MotionState live = test_support::make_state();

  LifecyclePorts ports() {
    LifecyclePorts p;
    // Time moves only when a test advances this clock, which makes the time-out exact.
    p.clock = &clock;
    p.product_shell = true;
    p.foreground = [this] { return foreground; };
    p.detect_fullscreen = [this](WindowId w) -> std::optional<FullscreenMatch> {
      const auto found = fullscreen.find(w);
      if (found == fullscreen.end()) return std::nullopt;
      return found->second;
    };
    p.main_visible = [this] { return main_visible; };
    p.set_island_hidden = [this](bool hide) -> LifecycleResult {
      // Refused before anything is logged or changed, so a failed show leaves no entry.
      if (!hide && refuse_show) return base::fail("Cannot show lifecycle window");
      log.push_back(hide ? "hide" : "show");
      main_visible = !hide;
      return {};
    };
    p.hide_search_window = [this]() -> LifecycleResult {
      log.push_back("hide-search");
      return {};
    };
    p.present_pending_link_prompt = [this] { log.push_back("link-prompt"); };
    p.clone_motion_state = [this]() -> tl::expected<MotionState, std::string> {
      log.push_back(std::string("clone ") + (expanded ? "expanded" : "collapsed"));
      MotionState copy = live;
      // The copy takes the current expanded flag, so a later restore shows which moment was saved.
      copy.expanded = expanded;
      return copy;
    };
    p.restore_motion = [this](const MotionState& saved) -> LifecycleResult {
      log.push_back(std::string("restore ") + (saved.expanded ? "expanded" : "collapsed"));
      expanded = saved.expanded;
      return {};
    };
    // Actions other than Toggle and Target succeed without a log entry.
    p.handle_motion_gesture = [this](const MotionAction& action) -> LifecycleResult {
      if (std::holds_alternative<motion_action::Toggle>(action)) {
        expanded = !expanded;
        log.push_back("motion toggle");
      } else if (const auto* target = std::get_if<motion_action::Target>(&action)) {
        expanded = target->expanded;
        log.push_back(target->expanded ? "motion expand" : "motion collapse");
      }
      return {};
    };
    p.island_expanded = [this] { return expanded; };
    p.expanded_token = [this] { return expanded_token; };
    p.resume_webview = [this]() -> LifecycleResult {
      log.push_back("resume");
      return {};
    };
    p.request_suspend = [this](std::uint64_t token) { suspend_requests.push_back(token); };
    p.focus_webview = [this]() -> LifecycleResult {
      log.push_back("focus");
      return {};
    };
    p.emit_state = [this](const LifecycleStatus& status) -> LifecycleResult {
      emitted.push_back(status);
      return {};
    };
    p.emit_error = [this](const std::string& text) { errors.push_back(text); };
    return p;
  }

  // Empties the log as it returns it, so each step is compared with its own calls only.
  std::vector<std::string> take_log() { return std::exchange(log, {}); }
};

// Brace lists in the tests follow this order: revision, session, phase, retention, token.
struct Expect {
  std::uint64_t revision;
  std::optional<std::uint64_t> session;
  std::string phase;
  std::string retention;
  std::uint64_t token;
};

using Log = std::vector<std::string>;

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { install_lifecycle(lifecycle, desk.ports()); }
  void TearDown() override { shutdown_lifecycle(lifecycle); }

  // Another program goes full screen on the island's monitor.
  void program_full_screen(WindowId window, std::uint32_t process) {
    // The numbers derived from process make the matches of different windows differ in more than
    // the window id.
    desk.fullscreen[window] = {window, process, process + 1};
    desk.foreground = {window, false};
  }
  bool consumed(const MotionAction& action) {
    const auto verdict = refresh_lifecycle_state(lifecycle, action);
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns bool.
    EXPECT_TRUE(verdict) << verdict.error();
    return verdict && *verdict;
  }

  void expect_status(const Expect& e, const std::string& step) {
    // The helper returns void so that ASSERT can stop it before a missing status is read.
    const auto status = read_lifecycle_status(lifecycle);
    ASSERT_TRUE(status) << step;
    EXPECT_EQ(status->revision, e.revision) << step;
    EXPECT_EQ(status->session, e.session) << step;
    EXPECT_EQ(status->phase, e.phase) << step;
    EXPECT_EQ(status->retention, e.retention) << step;
    EXPECT_EQ(status->hide_token, e.token) << step;
    EXPECT_EQ(status->hotkey, "Ctrl+Alt+F9") << step;
  }

  // Declared before the lifecycle and so destroyed after it, because the ports hold a pointer to
  // this desk.
  Desk desk;
  Lifecycle lifecycle;
};

TEST_F(LifecycleTest, WalksTheTransitionTable) {
  EXPECT_FALSE(consumed(motion_action::Ready{}));
  // Nothing is full screen, so Ready only announces: revision 1, with the token still 0 and no
  // retention set.
  expect_status({1, std::nullopt, "normal", "", 0}, "first ready");
  EXPECT_EQ(desk.emitted.size(), 1u);

  program_full_screen(100, 7);
  run_lifecycle_pump(lifecycle);
  // The token goes from 0 to 1 for the resume and to 2 for the save round, but the start is
  // announced once.
  expect_status({2, 1, "hidden", "waiting-save", 2}, "full-screen start");
  // The state is cloned before the hide, and the search window is hidden before the island.
  EXPECT_EQ(desk.take_log(), (Log{"link-prompt", "resume", "clone expanded", "hide-search", "hide"}));
  EXPECT_TRUE(lifecycle.hidden());
  run_lifecycle_pump(lifecycle);  // the same window again changes nothing
  EXPECT_EQ(desk.emitted.size(), 2u);

  for (const MotionAction& action :
       {MotionAction(motion_action::Toggle{}), MotionAction(motion_action::Gesture{"move"}),
        MotionAction(motion_action::Target{true, std::nullopt}), MotionAction(motion_action::CancelGesture{})}) {
    EXPECT_TRUE(consumed(action));
  }
  EXPECT_FALSE(consumed(motion_action::ReducedMotion{true}));
  // The empty log shows that no consumed action reached the motion port.
  EXPECT_TRUE(desk.take_log().empty());

  acknowledge_lifecycle_save(lifecycle, 1);  // stale token
  acknowledge_lifecycle_save(lifecycle, 2);
  acknowledge_lifecycle_save(lifecycle, 2);  // already pending
  EXPECT_EQ(desk.suspend_requests, (std::vector<std::uint64_t>{2}));
  // The revision is still 2, since the step to suspending is silent.
  expect_status({2, 1, "hidden", "suspending", 2}, "save acknowledged");
  note_suspend_result(lifecycle, 2, true);
  // The answer keeps token 2 and raises only the revision.
  expect_status({3, 1, "hidden", "suspended", 2}, "suspended");

  ASSERT_TRUE(wake_island_webview(lifecycle));
  // The wake moves the token from 2 to 3 and leaves the revision at 3; the idle call then raises
  // both to 4.
  expect_status({3, 1, "hidden", "active", 3}, "woken, not announced");
  ASSERT_TRUE(mark_lifecycle_idle(lifecycle));
  expect_status({4, 1, "hidden", "waiting-save", 4}, "idle");
  acknowledge_lifecycle_save(lifecycle, 4);
  note_suspend_result(lifecycle, 4, false);
  // A refusal changes the retention but keeps token 4, so the page needs a new round before it can
  // be suspended.
  expect_status({5, 1, "hidden", "unavailable", 4}, "suspension refused");
  desk.take_log();

  request_lifecycle_toggle(lifecycle);
  expect_status({6, 1, "temporary", "active", 5}, "shown for the moment");
  // The page runs and the island is expanded before the window appears; the focus comes last.
  EXPECT_EQ(desk.take_log(), (Log{"resume", "motion expand", "show", "focus"}));
  // Only collapsing actions send a temporary island back, so expanding passes through.
  EXPECT_FALSE(consumed(motion_action::Target{true, std::nullopt}));
  EXPECT_TRUE(consumed(motion_action::Toggle{}));
  // The session is still 1: showing the island for a moment does not end it.
  expect_status({7, 1, "hidden", "waiting-save", 6}, "sent back");
  EXPECT_EQ(desk.take_log(), (Log{"hide-search", "hide"}));

  // A suspension overtaken by a wake and a new save round resumes the page again.
  acknowledge_lifecycle_save(lifecycle, 6);
  // The wake raises the token from 6 to 7 and the idle call to 8, while suspension 6 is still
  // unanswered.
  ASSERT_TRUE(wake_island_webview(lifecycle));
  ASSERT_TRUE(mark_lifecycle_idle(lifecycle));
  expect_status({8, 1, "hidden", "waiting-save", 8}, "new round");
  desk.take_log();
  note_suspend_result(lifecycle, 6, true);
  // Answer 6 no longer matches 8. The page is resumed and the waiting round gets token 9, so it
  // can be acknowledged again.
  expect_status({9, 1, "hidden", "waiting-save", 9}, "late answer");
  EXPECT_EQ(desk.take_log(), (Log{"resume"}));

  program_full_screen(200, 9);
  run_lifecycle_pump(lifecycle);
  // The second window opens session 2, and the token goes from 9 by way of 10 to 11.
  expect_status({10, 2, "hidden", "waiting-save", 11}, "another full-screen window");
  // No clone appears in the log, because the state saved for the first session is carried over.
  EXPECT_EQ(desk.take_log(), (Log{"link-prompt", "resume", "hide-search", "hide"}));

  desk.fullscreen.clear();
  // Window 300 is not in the map, so the check finds no match and ends the session.
  desk.foreground = {300, false};
  run_lifecycle_pump(lifecycle);
  expect_status({11, std::nullopt, "normal", "active", 12}, "full-screen window gone");
  EXPECT_EQ(desk.take_log(), (Log{"link-prompt", "resume", "restore expanded", "show"}));
  EXPECT_FALSE(lifecycle.hidden());

  ASSERT_TRUE(reveal_island(lifecycle, false));
  EXPECT_EQ(desk.take_log(), (Log{"focus"}));
  desk.expanded = false;
  ASSERT_TRUE(reveal_island(lifecycle, false));
  EXPECT_EQ(desk.take_log(), (Log{"motion toggle", "focus"}));
  ASSERT_TRUE(reveal_island(lifecycle, true));
  // The forced reveal collapses the expanded island, so no focus follows.
  EXPECT_EQ(desk.take_log(), (Log{"motion toggle"}));
  expect_status({11, std::nullopt, "normal", "active", 12}, "normal toggles announce nothing");
  EXPECT_TRUE(desk.errors.empty());
}

TEST_F(LifecycleTest, AnUnansweredSuspensionTimesOutAndCanBeRequestedAgain) {
  program_full_screen(100, 7);
  ASSERT_FALSE(consumed(motion_action::Ready{}));
  // Revision 2 from a single Ready: the session start announces once and Ready itself once more.
  expect_status({2, 1, "hidden", "waiting-save", 2}, "hidden at the first ready");
  acknowledge_lifecycle_save(lifecycle, 2);
  // One millisecond short of the limit, where the pump must still wait.
  desk.clock.advance(kSuspendAnswerLimit - std::chrono::milliseconds(1));
  run_lifecycle_pump(lifecycle);
  expect_status({2, 1, "hidden", "suspending", 2}, "still waiting");
  // Now exactly at the limit, which already counts as timed out.
  desk.clock.advance(std::chrono::milliseconds(1));
  run_lifecycle_pump(lifecycle);
  expect_status({3, 1, "hidden", "unavailable", 2}, "timed out");
  note_suspend_result(lifecycle, 2, true);  // the lost answer, too late: announced, not applied
  expect_status({4, 1, "hidden", "unavailable", 2}, "late answer after the time-out");

  ASSERT_TRUE(mark_lifecycle_idle(lifecycle));
  // The time-out cleared the pending token, so the new round with token 3 may request a
  // suspension.
  acknowledge_lifecycle_save(lifecycle, 3);
  EXPECT_EQ(desk.suspend_requests, (std::vector<std::uint64_t>{2, 3}));
}

TEST_F(LifecycleTest, OwnWindowsKeepTheSessionUntilTheProgramsWindowIsDestroyed) {
  program_full_screen(100, 7);
  run_lifecycle_pump(lifecycle);
  desk.foreground = {500, true};  // the user switched to one of the program's own windows
  run_lifecycle_pump(lifecycle);
  // The revision starts at 1 here because this test sends no Ready. The own window in front causes
  // only a re-check of window 100, which still matches.
  expect_status({1, 1, "hidden", "waiting-save", 2}, "own window in front");
  // 999 is not the session's window, so the notice is ignored.
  note_window_destroyed(lifecycle, 999);
  run_lifecycle_pump(lifecycle);
  EXPECT_TRUE(lifecycle.hidden());
  // Window 100 is still in the map and would match. The destroy notice skips the re-check, and
  // that is what ends the session.
  note_window_destroyed(lifecycle, 100);
  run_lifecycle_pump(lifecycle);
  expect_status({2, std::nullopt, "normal", "active", 3}, "destroyed");
}

TEST_F(LifecycleTest, ADragThatOpenedTheIslandIsUndoneByTheRestore) {
  desk.expanded = false;
  ASSERT_TRUE(set_lifecycle_drag(lifecycle, true));
  ASSERT_TRUE(set_lifecycle_drag(lifecycle, true));  // the first saved state stays
  // A single clone for two drag starts: the second expands again but keeps the collapsed state
  // saved by the first.
  EXPECT_EQ(desk.take_log(), (Log{"clone collapsed", "motion expand", "motion expand"}));
  program_full_screen(100, 7);
  run_lifecycle_pump(lifecycle);
  desk.fullscreen.clear();
  // With no foreground window the check takes the path for other programs and finds nothing for id
  // 0.
  desk.foreground = {0, false};
  run_lifecycle_pump(lifecycle);
  const auto log = desk.take_log();
  // The island was expanded when the session began, so a collapsed restore can only come from the
  // state saved by the drag.
  EXPECT_EQ(std::count(log.begin(), log.end(), "restore collapsed"), 1) << ::testing::PrintToString(log);
  EXPECT_FALSE(desk.expanded);
}

TEST_F(LifecycleTest, StaleOutsideClicksAndRefusedRoundsChangeNothing) {
  desk.expanded_token = 5;
  // 3 + 1 is not 5, so this click is stale and consumed; 4 + 1 is 5, so the next one passes.
  EXPECT_TRUE(consumed(motion_action::Outside{3}));
  EXPECT_FALSE(consumed(motion_action::Outside{4}));
  acknowledge_lifecycle_save(lifecycle, 0);  // not hidden
  // While the island is not hidden, an idle notice succeeds without opening a round or announcing
  // anything.
  ASSERT_TRUE(mark_lifecycle_idle(lifecycle));
  EXPECT_TRUE(desk.suspend_requests.empty());
  EXPECT_TRUE(desk.emitted.empty());

  program_full_screen(100, 7);
  run_lifecycle_pump(lifecycle);
  desk.main_visible = true;  // shown by someone else: no suspension
  // Token 2 is the current one, so only the visible main window stops the request.
  acknowledge_lifecycle_save(lifecycle, 2);
  EXPECT_TRUE(desk.suspend_requests.empty());
}

TEST(LifecycleWithoutRecord, AnswersItsTexts) {
  Lifecycle lifecycle;
  // Status, drag and reveal report a missing record as an error; wake, idle and the action filter
  // treat it as nothing to do.
  EXPECT_EQ(read_lifecycle_status(lifecycle).error(), "Start with --poc-05 and wait for ready");
  EXPECT_EQ(set_lifecycle_drag(lifecycle, true).error(), "Lifecycle not initialized");
  EXPECT_EQ(reveal_island(lifecycle, false).error(), "窗口尚未就绪");
  EXPECT_TRUE(wake_island_webview(lifecycle));
  EXPECT_TRUE(mark_lifecycle_idle(lifecycle));
  const auto verdict = refresh_lifecycle_state(lifecycle, motion_action::Toggle{});
  ASSERT_TRUE(verdict);
  EXPECT_FALSE(*verdict);
}

TEST_F(LifecycleTest, AFailedShowKeepsTheSessionForTheNextCheck) {
  program_full_screen(100, 7);
  run_lifecycle_pump(lifecycle);
  desk.fullscreen.clear();
  desk.foreground = {0, false};
  desk.refuse_show = true;
  run_lifecycle_pump(lifecycle);
  // The pump has no result to return, so the failure is seen only through the error port.
  EXPECT_EQ(desk.errors, (std::vector<std::string>{"Cannot show lifecycle window"}));
  EXPECT_TRUE(lifecycle.hidden());
  desk.refuse_show = false;
  run_lifecycle_pump(lifecycle);
  EXPECT_FALSE(lifecycle.hidden());
  // The failed try had already raised the token from 2 to 3, and the second raises it to 4. The
  // revision is only 2 because the failed try announced nothing.
  expect_status({2, std::nullopt, "normal", "active", 4}, "shown at the second try");
}

}  // namespace
}  // namespace quillet::island
