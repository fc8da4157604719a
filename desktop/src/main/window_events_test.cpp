// The window-event hook over a running application: the exit and hide flows of close
// requests, the backdrop wake, focus losses and the focus return to the island.
#include "main/window_events.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "island/island.hpp"
#include "main/run_mode.hpp"
#include "main/shell_test_support.hpp"
#include "preview/preview.hpp"
#include "search_window/search_window.hpp"
#include "system_entry/system_entry.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using test_support::PageEvents;
using test_support::RunningApp;

// Performs window operations on a running test application and checks the page events, window
// states and exits that the hook produces. The helpers create and close windows and then settle
// the application, so queued events have run before the next check. Tests about delays move the
// harness clock by hand. The material wake is shared by the whole process, so it is reset after
// each test.
class WindowEventsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // One test installs a callback that refers to its own local counter. Left in place, it would
    // be called by later tests after that counter is gone.
    island::material_wake().clear_lifecycle_window();
    (void)island::material_wake().take_reasons();
  }

  framework::Window window(const std::string& label, bool visible = true) {
    framework::WindowConfig config;
    config.label = label;
    config.visible = visible;
    // Windows are made on the UI thread, while the test body runs outside it.
    auto made = running.on_ui([&] { return running.app().create_window(config); });
    EXPECT_TRUE(made) << made.error();
    running.settle();
    return *made;
  }

  void close(const framework::Window& target) {
    // A failed assertion here leaves only this helper, not the calling test, which goes on to its
    // own checks.
    ASSERT_TRUE(target.close());
    running.settle();
  }

  RunningApp running;
};

TEST_F(WindowEventsTest, ClosingMainAsksTheMainPageToSaveAndExit) {
  const auto main = window("main");
  PageEvents page(running.app(), "main");
  // The registered listener makes the difference from the next test, where the same close ends the
  // program.
  page.listen("storage-exit-request");
  close(main);
  // Still open because the hook prevented the close and left the exit to the page.
  EXPECT_TRUE(main.is_open());
  EXPECT_EQ(page.count("storage-exit-request"), 1U);
  EXPECT_FALSE(running.ended());
}

TEST_F(WindowEventsTest, ClosingMainEndsTheProgramWhenItsPageNeverListened) {
  const auto main = window("main");
  PageEvents page(running.app(), "main");  // a page that failed to load registers nothing
  close(main);
  EXPECT_EQ(running.wait_exit(), 0);
  EXPECT_EQ(page.count("storage-exit-request"), 0U);
}

TEST_F(WindowEventsTest, ClosingMainInTheLabShells) {
  // The first argument selects island motion, where the close is prevented and the window is still
  // open at exit. The second has neither motion nor the notes database, so the close goes through.
  for (const auto& [argument, stays_open] : {std::pair{"--poc-02", true}, std::pair{"--lab-shell", false}}) {
    SCOPED_TRACE(argument);
    test_support::RunningAppOptions options;
    options.mode = parse_run_mode(std::vector<std::string>{argument});
    // The mode is fixed when the application starts, so each case runs its own instead of the
    // fixture's.
    RunningApp lab(options);
    framework::WindowConfig config;
    config.label = "main";
    const auto main = lab.on_ui([&] { return lab.app().create_window(config); });
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->close());
    EXPECT_EQ(lab.wait_exit(), 0);
    // With motion the island's exit ends the program; the window itself was kept.
    EXPECT_EQ(main->is_open(), stays_open);
  }
}

TEST_F(WindowEventsTest, ClosingTheClipboardWindowHidesIt) {
  const auto clipboard = window("clipboard");
  close(clipboard);
  EXPECT_TRUE(clipboard.is_open());
  EXPECT_FALSE(clipboard.is_visible().value());
}

TEST_F(WindowEventsTest, ClosingTheSearchWindowLetsItsPageCloseItself) {
  const auto search = window("search");
  // Moves the session from 0 to 1, the number expected in the payload below.
  running.app().state<search_window::SearchWindow>()->next_session();
  PageEvents page(running.app(), "search");
  page.listen("search-outside");
  close(search);
  EXPECT_TRUE(search.is_open());
  const auto received = page.received();
  ASSERT_EQ(received.size(), 1U);
  // Focus is true on the close path; the delayed focus-loss path sends false.
  EXPECT_EQ(received.front().payload, R"({"focus":true,"session":1})");
}

TEST_F(WindowEventsTest, MovesBetweenWakeUpsPostOneBackdropWake) {
  auto& wake = island::material_wake();
  const auto search = window("search");
  search.set_position({1, 1});
  running.settle();
  EXPECT_EQ(wake.reasons(), island::MaterialWake::kApplySearch);  // no lifecycle window: nothing posted

  std::atomic<int> posted{0};
  wake.set_lifecycle_window([&posted](std::uint32_t message) {
    EXPECT_EQ(message, 0x8037U);
    ++posted;
    return true;
  });
  // Three moves give one post: the first sets the posted mark and the other two find it set.
  for (int i = 2; i <= 4; ++i) ASSERT_TRUE(search.set_position({i, i}));
  running.settle();
  EXPECT_EQ(posted.load(), 1);

  EXPECT_EQ(wake.take_reasons(), island::MaterialWake::kApplySearch);  // the lifecycle window's turn
  // Posts again only because the reasons were taken just before, which brings the count to 2.
  ASSERT_TRUE(search.set_size({600, 400}));
  running.settle();
  EXPECT_EQ(posted.load(), 2);

  // A failed post leaves the flag clear, so the next event tries again.
  (void)wake.take_reasons();
  wake.set_lifecycle_window([&posted](std::uint32_t) {
    ++posted;
    return false;
  });
  const auto preview = window("preview");
  ASSERT_TRUE(preview.set_position({5, 5}));
  ASSERT_TRUE(preview.set_position({6, 6}));
  running.settle();
  // Each of the two moves tries a post of its own, since the failed first one cleared the mark: 2
  // + 2 = 4.
  EXPECT_EQ(posted.load(), 4);
  // The reason survives the failed posts, and only the preview's is left because the search
  // window's was taken.
  EXPECT_EQ(wake.reasons(), island::MaterialWake::kApplyPreview);
}

TEST_F(WindowEventsTest, SearchFocusLossCountsAsOutsideOnlyAfterTheDelay) {
  auto state = running.app().state<search_window::SearchWindow>();
  // Needed because the timer reports nothing while the search state is not visible.
  state->set_visible(true);
  const std::uint64_t session = state->next_session();
  const auto search = window("search");
  // Created hidden, so it doesn't take part until the test gives it the focus.
  const auto preview = window("preview", false);
  PageEvents page(running.app(), "search");
  page.listen("search-outside");

  // To another application: reported 150 ms later.
  ASSERT_TRUE(search.set_focus());
  ASSERT_TRUE(search.lose_focus());
  running.settle();
  // One millisecond short of the delay, to show that nothing is sent early; the next step
  // completes the 150.
  running.clock().advance(149ms);
  running.settle();
  EXPECT_EQ(page.count("search-outside"), 0U);
  running.clock().advance(1ms);
  running.settle();
  ASSERT_EQ(page.count("search-outside"), 1U);
  EXPECT_EQ(page.received().back().payload, R"({"focus":false,"session":)" + std::to_string(session) + "}");

  // To the preview window, back to the search window, or in a session that ended: nothing.
  ASSERT_TRUE(search.set_focus());
  // Giving the preview the focus takes it from the search window. The timer then finds the preview
  // focused and drops the loss.
  ASSERT_TRUE(preview.set_focus());
  running.settle();
  running.clock().advance(150ms);
  running.settle();
  ASSERT_TRUE(search.set_focus());
  ASSERT_TRUE(search.lose_focus());
  running.settle();
  // The focus is back before the delay ends, so the timer sees a focused search window and stays
  // silent.
  ASSERT_TRUE(search.set_focus());
  running.clock().advance(150ms);
  running.settle();
  ASSERT_TRUE(search.lose_focus());
  running.settle();
  // The pending timer holds the previous session number, so its comparison fails even though the
  // search window is still unfocused.
  state->next_session();
  running.clock().advance(150ms);
  running.settle();
  // Still the one event from the first part: none of the three cases added another.
  EXPECT_EQ(page.count("search-outside"), 1U);
}

island::MotionState expanded_island() {
  island::MotionState state;
  state.expanded = true;
  return state;
}

TEST_F(WindowEventsTest, ClosingAFocusedSettingsWindowReturnsTheFocusToTheExpandedIsland) {
  const auto main = window("main");
  // Without an expanded island the focus return stops early and the page would hear nothing.
  running.app().state<island::motion::Motion>()->set(expanded_island());
  PageEvents page(running.app(), "main");
  page.listen("shell-return-focus");
  const auto settings = window("settings");
  auto service = running.app().state<system_entry::Service>();
  // Set so that the close can be seen to end a recording as well as return the focus.
  service->set_recording(true);
  ASSERT_TRUE(settings.set_focus());
  running.settle();
  close(settings);
  EXPECT_FALSE(settings.is_open());
  EXPECT_FALSE(service->recording());
  EXPECT_EQ(page.count("shell-return-focus"), 1U);
  EXPECT_TRUE(main.is_focused().value());
}

TEST_F(WindowEventsTest, NoFocusReturnToACollapsedIslandOrFromAnUnfocusedWindow) {
  const auto main = window("main");
  PageEvents page(running.app(), "main");
  page.listen("shell-return-focus");
  const auto collapsed = window("settings");
  close(collapsed);  // focused, but the island is collapsed
  // The island is now expanded, so only the closing window's lack of focus can hold the event
  // back.
  running.app().state<island::motion::Motion>()->set(expanded_island());
  const auto unfocused = window("other");
  // Takes the focus away from the window about to close, which would otherwise trigger the return.
  ASSERT_TRUE(main.set_focus());
  close(unfocused);
  EXPECT_EQ(page.count("shell-return-focus"), 0U);
}

TEST_F(WindowEventsTest, SettingsFocusLossEndsShortcutRecording) {
  const auto settings = window("settings");
  auto service = running.app().state<system_entry::Service>();
  service->set_recording(true);
  // The window stays open, so the focus loss alone must end the recording.
  ASSERT_TRUE(settings.lose_focus());
  running.settle();
  EXPECT_FALSE(service->recording());
}

TEST_F(WindowEventsTest, MainFocusLossAsksThePageToCaptureTheFocus) {
  const auto main = window("main");
  PageEvents page(running.app(), "main");
  page.listen("shell-capture-focus");
  ASSERT_TRUE(main.lose_focus());
  running.settle();
  EXPECT_EQ(page.count("shell-capture-focus"), 1U);
}

TEST_F(WindowEventsTest, ADestroyedPreviewClearsItsBackdrop) {
  const auto preview = window("preview");
  // The record and the deadline are set first, so the checks below show them being cleared and not
  // merely absent.
  island::set_preview_press_record(running.app(), {"preview", 3});
  island::set_preview_material_deadline(running.app(), true);
  // Compared by difference, so resets made before this point don't matter.
  const auto resets = preview::preview_material_resets(running.app());
  // Destroyed and not just minimized, because only destruction drops the press record.
  ASSERT_TRUE(preview.destroy());
  running.settle();
  EXPECT_FALSE(island::preview_press_record(running.app()).window.has_value());
  EXPECT_FALSE(island::preview_material_deadline_pending(running.app()));
  EXPECT_EQ(preview::preview_material_resets(running.app()), resets + 1);
}

}  // namespace
}  // namespace quillet
