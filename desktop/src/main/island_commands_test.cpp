// The island's layout commands through the grants and the router: the prototype's switches,
// the stored layout and a configuration on the UI thread.
#include <gtest/gtest.h>

#include "island/island.hpp"
#include "island/layout.hpp"
#include "main/router_harness.hpp"
#include "platform/monitors.hpp"
#include "platform/native_window.hpp"
#include "platform/testing/gdi_model.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/testing/native_window_model.hpp"

namespace quillet {
namespace {

using test_support::RouterHarness;

// Windows are created on the UI thread, so the call goes through it. The result has two layers to
// check: whether the call ran at all, and whether the window was made.
void open_main(RouterHarness& h) {
  const auto app = h.app();
  auto made = app.ui_thread().call([app] {
    framework::WindowConfig config;
    config.label = "main";
    return app.create_window(config);
  });
  ASSERT_TRUE(made && *made);
}

TEST(IslandCommands, PrototypeLayoutThroughTheRouter) {
  platform::window_model().reset();
  platform::gdi_model().reset();
  // The single monitor at scale 1.0 is what yields "A · 100%" and index 0 in the layout below.
  platform::monitor_model().set_monitors(
      {{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
  RouterHarness h;
  h.app().manage(std::make_shared<island::Island>(island::IslandSwitches{true, false}));
  open_main(h);

  // The island switch is on here, but nothing has been configured yet, so reading the layout still
  // answers with the start text.
  auto r = h.invoke("main", "island_layout");
  EXPECT_EQ(r.text, "Start with --poc-01 to use the island prototype");
  // Past the grants, the router's gate refuses every window but "main".
  r = h.invoke_direct("settings", "configure_island", R"({"edge":"left","expanded":true})");
  EXPECT_EQ(r.text, "Only the main window may mutate the sample");

  r = h.invoke("main", "configure_island", R"({"edge":"left","expanded":true})");
  ASSERT_EQ(r.kind, framework::Response::Kind::json) << r.text;
  // Generation 1 shows that the refused call from "settings" above did not count as a
  // configuration. The left edge gives x 0.
  EXPECT_NE(r.text.find(R"("scale":1.0,"x":0,"y":266,"monitor":0,"monitors":["A · 100%"],"generation":1})"),
            std::string::npos)
      << r.text;
  r = h.invoke("main", "island_layout");
  ASSERT_EQ(r.kind, framework::Response::Kind::json) << r.text;
  EXPECT_NE(r.text.find(R"("generation":1)"), std::string::npos);
  EXPECT_EQ(r.text.find(R"("motion")"), std::string::npos);

  // One monitor is attached, with index 0, so index 5 is refused by the layout itself after the
  // switches have passed.
  r = h.invoke("main", "configure_island", R"({"edge":"top","expanded":false,"monitor":5})");
  EXPECT_EQ(r.text, "Monitor unavailable; select an attached monitor");
}

TEST(IslandCommands, PrototypeSwitches) {
  struct Case {
    island::IslandSwitches switches;
    const char* text;
  };
  // The command tests the island switch before the motion switch: the first case stops at the
  // first test, the second passes it and stops at the next. Neither reaches the UI thread, so no
  // window is opened.
  const Case cases[] = {
      {{false, false}, "Island prototype not enabled"},
      {{true, true}, "Use motion_action in POC-02"},
  };
  for (const auto& c : cases) {
    RouterHarness h;
    h.app().manage(std::make_shared<island::Island>(c.switches));
    EXPECT_EQ(h.invoke("main", "configure_island", R"({"edge":"top","expanded":false})").text, c.text);
  }
}

}  // namespace
}  // namespace quillet
