// Opening windows while an update installation is being prepared: the running program has no
// way into that state yet (the installer sets it), so its two openers are driven here — a
// page's `settings_open` through the grants and the router, and the setup step's main window.
#include <gtest/gtest.h>

#include <memory>

#include "base/clock.hpp"
#include "main/host.hpp"
#include "main/router_harness.hpp"
#include "main/setup.hpp"
#include "main/shell_test_support.hpp"
#include "storage/storage.hpp"
#include "updates/updates.hpp"

namespace quillet {
namespace {

using framework::Response;
using test_support::RouterHarness;

constexpr std::string_view kPreparingText = "正在保存并准备更新";

TEST(UpdatePending, APagesSettingsOpenIsRefusedAndOpensNothingUntilItEnds) {
  RouterHarness h;
  h.app().manage(std::make_shared<Host>(h.notes().root(), base::Clock::SteadyTime{}, false,
                                        platform::RuntimeProfile::production));
  h.updates().set_install_pending(true);
  for (const auto section : {R"({"section":"general"})", R"({"section":"about","pageId":null})"}) {
    const Response refused = h.invoke("main", "settings_open", section);
    EXPECT_EQ(refused.kind, Response::Kind::error) << section;
    EXPECT_EQ(refused.text, kPreparingText) << section;
  }
  // The exit waits for the installation too, and the program keeps running.
  EXPECT_EQ(h.invoke("main", "storage_finish_exit").text, "正在准备更新");
  EXPECT_TRUE(h.app().windows().empty());

  h.updates().set_install_pending(false);
  const Response opened = h.invoke("main", "settings_open", R"({"section":"general"})");
  ASSERT_EQ(opened.kind, Response::Kind::json) << opened.text;
  EXPECT_EQ(opened.text, "null");
  const auto settings = h.app().get_window("settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->config().url, "index.html?window=settings&section=general");
}

TEST(UpdatePending, TheInstallCommandsAnswerThroughTheRouter) {
  RouterHarness h;
  // No install is under way, and there is no package to install.
  EXPECT_EQ(h.invoke("main", "update_saved", R"({"id":1,"saved":true})").text, "保存请求已结束");
  EXPECT_EQ(h.invoke("settings", "update_install").text, "请先下载更新");
  EXPECT_EQ(h.invoke("settings", "update_download").text, "请先检查更新");
  EXPECT_FALSE(h.updates().install_pending());
}

TEST(UpdatePending, TheSetupStepFailsWithTheTextAndOpensNoWindow) {
  test_support::RunningApp running;
  running.app().state<updates::Updates>()->set_install_pending(true);
  const auto setup = running.on_ui([&] { return setup_application(running.app()); });
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error(), kPreparingText);
  EXPECT_TRUE(running.app().windows().empty());
  // The storage is registered before the main window is asked for.
  EXPECT_TRUE(running.app().try_state<storage::Storage>());
}

}  // namespace
}  // namespace quillet
