// The lifecycle commands through the grants and the router: the texts without a lifecycle, and a
// save acknowledgement that reaches the record on the UI thread.
#include <gtest/gtest.h>

#include "island/lifecycle.hpp"
#include "main/router_harness.hpp"

namespace quillet {
namespace {

using test_support::RouterHarness;

TEST(LifecycleCommands, AnswerThroughTheRouter) {
  RouterHarness h;
  // Without installed ports, status and drag answer an error text, while idle and saved answer
  // "null". For saved that says no more than that its step was posted to the UI thread.
  EXPECT_EQ(h.invoke("main", "lifecycle_status").text, "Start with --poc-05 and wait for ready");
  EXPECT_EQ(h.invoke("main", "lifecycle_drag", R"({"active":true})").text, "Lifecycle not initialized");
  EXPECT_EQ(h.invoke("main", "lifecycle_idle").text, "null");
  EXPECT_EQ(h.invoke("main", "lifecycle_saved", R"({"token":3})").text, "null");
  EXPECT_EQ(h.invoke_direct("settings", "lifecycle_status").text, "Only the main window may mutate the sample");

  // A record hidden by a full-screen program: the page's acknowledgement requests the suspension.
  std::vector<std::uint64_t> requests;
  // This is the same record the commands look up through the app, so ports installed on it take
  // effect for the invocations below.
  const auto lifecycle = island::lifecycle_of(h.app());
  (void)h.app().ui_thread().call([&requests, &lifecycle] {
    island::LifecyclePorts ports;
    ports.product_shell = true;
    ports.foreground = [] { return island::ForegroundWindow{9, false}; };
    // Whatever window is in front counts as full-screen, and the main window reports itself
    // hidden. Together these let one pump bring the record to the hidden phase.
    ports.detect_fullscreen = [](island::WindowId w) { return std::optional<island::FullscreenMatch>({w, 1, 2}); };
    ports.main_visible = [] { return false; };
    ports.set_island_hidden = [](bool) -> island::LifecycleResult { return {}; };
    ports.hide_search_window = []() -> island::LifecycleResult { return {}; };
    ports.present_pending_link_prompt = [] {};
    ports.clone_motion_state = []() -> tl::expected<island::MotionState, std::string> { return island::MotionState{}; };
    ports.resume_webview = []() -> island::LifecycleResult { return {}; };
    // The token is recorded instead of suspending anything, so the test can compare it with the
    // hide token at the end.
    ports.request_suspend = [&requests](std::uint64_t token) { requests.push_back(token); };
    ports.emit_state = [](const LifecycleStatus&) -> island::LifecycleResult { return {}; };
    ports.emit_error = [](const std::string&) {};
    island::install_lifecycle(*lifecycle, std::move(ports));
    island::run_lifecycle_pump(*lifecycle);
    return true;
  });
  // After one pump the record is hidden but waits for the page to save. Hide token 2 is the number
  // the page has to send back.
  EXPECT_EQ(h.invoke("main", "lifecycle_status").text,
            R"({"revision":1,"session":1,"phase":"hidden","hotkey":"Ctrl+Alt+F9","retention":"waiting-save","hideToken":2})");
  EXPECT_EQ(h.invoke("main", "lifecycle_saved", R"({"token":2})").text, "null");
  // The status read is queued behind the posted acknowledgement, so it sees its effect: retention
  // moves from waiting-save to suspending, while revision, session and token stay as they were.
  EXPECT_EQ(h.invoke("main", "lifecycle_status").text,
            R"({"revision":1,"session":1,"phase":"hidden","hotkey":"Ctrl+Alt+F9","retention":"suspending","hideToken":2})");
  (void)h.app().ui_thread().call([&lifecycle] {
    island::shutdown_lifecycle(*lifecycle);
    return true;
  });
  // The call above has returned from the UI thread, which wrote this list, so it can be read here.
  // One acknowledgement gave exactly one request, with token 2.
  EXPECT_EQ(requests, (std::vector<std::uint64_t>{2}));
}

}  // namespace
}  // namespace quillet
