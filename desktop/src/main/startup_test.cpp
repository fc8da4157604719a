// Start-up's small rules: the exact argument tests, the fresh-start decision, the
// single-instance callback and termination requests.
#include "main/startup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "main/host.hpp"
#include "main/run_mode.hpp"
#include "main/shell_test_support.hpp"
#include "main/termination.hpp"
#include "main/web_views.hpp"
#include "storage/test_fixtures.hpp"
#include "system_entry/system_entry.hpp"

namespace quillet {
namespace {

using test_support::PageEvents;
using test_support::RunningApp;

// handle_second_instance returns without a reveal on a match, so too loose a match would leave a
// user's second start with no visible effect.
TEST(AgentStartArgument, MatchesOnlyTheExactArgument) {
  using Arguments = std::vector<std::string>;
  EXPECT_TRUE(has_agent_start_argument(Arguments{"--autostart", "--agent-start"}));
  // Near misses: no arguments, a value added, the last letter cut, other case, one dash, a leading
  // space. Prefix matching, case folding or trimming would let one of them through.
  for (const Arguments& arguments : {Arguments{}, Arguments{"--agent-start=1"}, Arguments{"--agent-star"},
                                     Arguments{"--Agent-Start"}, Arguments{"-agent-start"}, Arguments{" --agent-start"}}) {
    // front() on an empty vector is undefined, so the empty case prints an empty string.
    EXPECT_FALSE(has_agent_start_argument(arguments)) << (arguments.empty() ? "" : arguments.front());
  }
}

TEST(RunNotice, SaysWhereTheDataIsHowToReachTheWindowsAndHowToStop) {
  framework::BrowserOptions shown;
  framework::BrowserOptions headless;
  headless.headless = true;
  // Copied from headless, so the port is the sole difference; 9333 rather than the hint's 9222
  // shows that the address is built from the option.
  framework::BrowserOptions with_port = headless;
  with_port.devtools_port = 9333;
  const struct {
    const framework::BrowserOptions* browser;
    std::string_view says;
  } cases[] = {
      {&shown, "windows shown on the display"},
      {&headless, "set QUILLET_DEVTOOLS_PORT=9222 to list its windows at http://127.0.0.1:9222/json"},
      {&with_port, "headless, windows listed at http://127.0.0.1:9333/json"},
      {nullptr, "no browser (QUILLET_WEBVIEW=none)"},
  };
  for (const auto& c : cases) {
    const std::string line = run_notice("/data/root", c.browser, "models");
    EXPECT_TRUE(line.starts_with("quillet: data in /data/root; desktop facilities: models; ")) << line;
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("; stop with Ctrl+C")) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  const std::string missing = run_notice("/data/root", nullptr, "models", "no Chromium-based browser found");
  EXPECT_NE(missing.find("no browser: no Chromium-based browser found; the windows stay closed, quillet-cli is served"),
            std::string::npos)
      << missing;
}

TEST(FreshStart, OnlyAFirstRunThatTheUserStarted) {
  storage::test_support::TempDir root;
  using Arguments = std::vector<std::string>;
  EXPECT_TRUE(decide_fresh_start(root.path(), parse_run_mode(Arguments{})));
  EXPECT_TRUE(decide_fresh_start(root.path(), parse_run_mode(Arguments{"--standard-load"})));
  EXPECT_FALSE(decide_fresh_start(root.path(), parse_run_mode(Arguments{"--autostart"})));
  EXPECT_FALSE(decide_fresh_start(root.path(), parse_run_mode(Arguments{"--agent-start"})));
  EXPECT_TRUE(decide_fresh_start(root.path() / "missing", parse_run_mode(Arguments{})));
  { std::ofstream(root.path() / "quillet.db") << ""; }
  // The arguments are those of the first check, so the file alone turns the answer. It holds no
  // bytes: its presence counts, not its content.
  EXPECT_FALSE(decide_fresh_start(root.path(), parse_run_mode(Arguments{})));
}

TEST(SecondInstance, RevealsTheIslandUnlessTheAgentClientStartedIt) {
  RunningApp running;
  const auto service = running.app().state<system_entry::Service>();
  // The silent case comes first, while the flag is still down; after a reveal it could show
  // nothing.
  handle_second_instance(running.app(), {"--agent-start"}, "/");
  EXPECT_FALSE(service->reveal_pending());
  handle_second_instance(running.app(), {"--agent-start-now"}, "/");
  EXPECT_TRUE(service->reveal_pending());
}

TEST(Termination, TheFirstRequestGoesThroughTheMainPageAndIsBounded) {
  RunningApp running;
  framework::WindowConfig config;
  config.label = "main";
  // The page has to exist and listen before the request, which reaches it as an event.
  ASSERT_TRUE(running.on_ui([&] { return running.app().create_window(config); }));
  PageEvents page(running.app(), "main");
  page.listen("storage-exit-request");
  running.on_ui([&] { handle_termination_request(running.app(), true); });
  running.settle();
  EXPECT_EQ(page.count("storage-exit-request"), 1U);
  EXPECT_FALSE(running.ended());
  // Nothing here answers the event, so the run stays up until the test clock moves by the whole
  // grace, then ends with status 0.
  running.clock().advance(kTerminationGrace);
  EXPECT_EQ(running.wait_exit(), 0);
}

// There is no main page and no clock step here: with false, the run ends without waiting out the
// grace.
TEST(Termination, ASecondRequestEndsAtOnce) {
  RunningApp running;
  running.on_ui([&] { handle_termination_request(running.app(), false); });
  EXPECT_EQ(running.wait_exit(), 0);
}

}  // namespace
}  // namespace quillet
