// The window opener: page URLs and window plans by label and shell, and the opener's steps
// over a running application (update refusal, parent, data folder, navigation filter, focus,
// the island's stored appearance).
#include "main/window_opener.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "appearance/store.hpp"
#include "appearance/validation.hpp"
#include "island/island.hpp"
#include "main/shell_test_support.hpp"
#include "storage/storage.hpp"
#include "updates/updates.hpp"

namespace quillet {
namespace {

using test_support::RunningApp;

RunMode mode_of(std::vector<std::string> arguments) { return parse_run_mode(arguments); }

TEST(WindowUrl, FollowsLabelShellAndSwitches) {
  struct Case {
    std::vector<std::string> arguments;
    std::string label;
    std::string section;
    std::string url;
  };
  const std::vector<Case> cases = {
      {{}, "main", "appearance", "index.html?window=main&poc=09&section=appearance"},
      {{"--standard-load"}, "main", "appearance", "index.html?window=main&poc=09&section=appearance&load=standard"},
      {{"--poc-06"}, "main", "appearance", "index.html?window=main&poc=06&section=appearance"},
      {{"--task-10"}, "main", "appearance", "index.html?window=main&poc=09&section=appearance"},
      {{"--poc-05", "--standard-load"}, "main", "appearance",
       "index.html?window=main&poc=05&section=appearance&load=standard"},
      {{"--poc-04", "--standard-load"}, "main", "appearance", "index.html?window=main&poc=04&section=appearance"},
      {{"--poc-03"}, "main", "appearance", "index.html?window=main&poc=03&section=appearance"},
      {{"--poc-02"}, "main", "appearance", "index.html?window=main&poc=02&section=appearance"},
      {{"--poc-01"}, "main", "appearance", "index.html?window=main&poc=01&section=appearance"},
      {{"--lab-shell"}, "main", "appearance", "index.html?window=main&section=appearance"},
      {{}, "preview", "appearance", "index.html?window=preview&preview=1&section=appearance"},
      {{"--lab-shell"}, "preview", "appearance", "index.html?window=preview&section=appearance"},
      {{}, "settings", "archived&page=p-1", "index.html?window=settings&section=archived&page=p-1"},
      {{"--standard-load"}, "search", "appearance", "index.html?window=search&section=appearance"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_window_url(mode_of(c.arguments), c.label, c.section), c.url)
        << c.label << " " << (c.arguments.empty() ? "" : c.arguments.front());
  }
}

TEST(WindowPlan, TitlesSizesAndStylesByLabel) {
  struct Case {
    std::vector<std::string> arguments;
    std::string label;
    std::string title;
    framework::Size inner;
    framework::Size minimum;
    bool popup;
    bool taskbar;
    bool shown_by_opener;
  };
  const std::vector<Case> cases = {
      {{}, "main", "Quillet · POC-06", {280, 48}, {1, 1}, true, false, false},
      {{"--lab-shell"}, "main", "Quillet · 工程样例", {520, 520}, {420, 400}, false, true, true},
      {{"--poc-05"}, "main", "Quillet · POC-05", {280, 48}, {1, 1}, true, false, true},
      {{"--poc-04"}, "main", "Quillet · POC-04", {280, 48}, {1, 1}, true, false, false},
      {{"--poc-01"}, "main", "Quillet · POC-01", {280, 48}, {1, 1}, true, false, true},
      {{}, "settings", "Quillet · 设置", {900, 650}, {420, 400}, false, true, true},
      {{}, "search", "Quillet · 搜索", {500, 380}, {1, 1}, true, false, false},
      {{}, "clipboard", "Quillet · 剪贴板历史", {500, 380}, {1, 1}, true, false, false},
      {{}, "preview", "Quillet · 图片预览", {800, 600}, {1, 1}, true, true, false},
      {{"--lab-shell"}, "preview", "Quillet · 预览权限实验", {800, 600}, {420, 400}, false, true, true},
      {{}, "other", "Quillet · 图片预览", {520, 520}, {420, 400}, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + (c.arguments.empty() ? "" : c.arguments.front()));
    const WindowPlan plan = plan_app_window(mode_of(c.arguments), c.label, "appearance");
    const auto& config = plan.config;
    EXPECT_EQ(config.title, c.title);
    EXPECT_EQ(config.inner_size, c.inner);
    EXPECT_EQ(config.min_inner_size, c.minimum);
    EXPECT_EQ(plan.show, c.shown_by_opener);
    EXPECT_FALSE(config.visible);
    EXPECT_TRUE(config.center);
    EXPECT_FALSE(config.drag_drop_enabled);
    EXPECT_EQ(config.skip_taskbar, !c.taskbar);
    if (c.popup) {
      EXPECT_FALSE(config.resizable);
      EXPECT_FALSE(config.decorations);
      EXPECT_TRUE(config.transparent);
      EXPECT_TRUE(config.always_on_top);
      EXPECT_FALSE(config.shadow);
      EXPECT_EQ(config.background_color, (framework::Rgba{0, 0, 0, 0}));
    } else if (c.label != "settings") {
      EXPECT_TRUE(config.decorations);
      EXPECT_FALSE(config.background_color.has_value());
    }
  }
}

TEST(WindowPlan, SettingsHasItsOwnFrameAndLightScript) {
  const WindowPlan plan = plan_app_window(mode_of({}), "settings", "general");
  EXPECT_FALSE(plan.config.decorations);
  EXPECT_TRUE(plan.config.shadow);
  EXPECT_EQ(plan.config.background_color, (framework::Rgba{0xF8, 0xF8, 0xFA, 0xFF}));
  ASSERT_EQ(plan.config.initialization_scripts.size(), 1U);
  const std::string& script = plan.config.initialization_scripts.front();
  EXPECT_NE(script.find("dataset.window = \"settings\""), std::string::npos);
  EXPECT_NE(script.find("dataset.theme = \"light\""), std::string::npos);
  EXPECT_NE(script.find("MutationObserver"), std::string::npos);
}

TEST(WindowPlan, AgentStartKeepsOnlyTheMainWindowUnfocused) {
  const RunMode mode = mode_of({"--agent-start"});
  EXPECT_FALSE(plan_app_window(mode, "main", "appearance").config.focused);
  EXPECT_TRUE(plan_app_window(mode, "settings", "appearance").config.focused);
  EXPECT_TRUE(plan_app_window(mode_of({"--agent-start-x"}), "main", "appearance").config.focused);
}

TEST(WindowPlan, MainStepsFollowTheShell) {
  const WindowPlan product = plan_app_window(mode_of({}), "main", "appearance");
  EXPECT_TRUE(product.island_main);
  EXPECT_TRUE(product.register_web_messages);
  EXPECT_TRUE(product.config.web_messages);
  EXPECT_FALSE(plan_app_window(mode_of({}), "settings", "appearance").config.web_messages);
  const WindowPlan lab = plan_app_window(mode_of({"--poc-01"}), "main", "appearance");
  EXPECT_TRUE(lab.island_main);
  EXPECT_FALSE(lab.register_web_messages);
  EXPECT_FALSE(lab.config.web_messages);
  EXPECT_TRUE(plan_app_window(mode_of({}), "search", "appearance").owned_by_main);
  EXPECT_FALSE(plan_app_window(mode_of({}), "clipboard", "appearance").owned_by_main);
}

class OpenerTest : public ::testing::Test {
 protected:
  tl::expected<framework::Window, std::string> open(const std::string& label) {
    return running.on_ui([this, label] { return open_app_window(running.app(), label, "appearance"); });
  }

  RunningApp running;
};

TEST_F(OpenerTest, MainOpensHiddenWithMotionStateAndSharedProfile) {
  running.app().set_app_origin("http://127.0.0.1:4100");
  auto main = open("main");
  ASSERT_TRUE(main) << main.error();
  // The models show no native picture: the page draws the close control.
  EXPECT_EQ(main->config().url, "index.html?window=main&poc=09&section=appearance&close=page");
  EXPECT_EQ(main->config().data_directory, (running.data_root() / "webview").string());
  EXPECT_TRUE(std::filesystem::is_directory(running.data_root() / "webview"));
  EXPECT_FALSE(main->is_visible().value());
  EXPECT_TRUE(running.app().state<island::motion::Motion>()->snapshot().has_value());
  // A second main window is the framework's refusal.
  EXPECT_FALSE(open("main"));
}

TEST_F(OpenerTest, TheIslandStartsWithTheStoredAppearance) {
  auto storage = std::make_shared<storage::Storage>(storage::open_notes_database(running.data_root() / "notes"));
  Appearance stored = appearance::default_appearance();
  stored.opacity = 0.85;
  stored.compact_width = 300;
  ASSERT_TRUE(storage->run([&](storage::OpenStore& store) { return appearance::save_appearance(store, stored); }));
  running.app().manage(storage);
  ASSERT_TRUE(open("main"));
  const auto motion = running.app().state<island::motion::Motion>()->snapshot();
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->opacity, 0.85);
  EXPECT_EQ(motion->compact_width, 300);
}

TEST_F(OpenerTest, NavigationStaysOnTheApplicationsPage) {
  running.app().set_app_origin("http://127.0.0.1:4100");
  auto settings = open("settings");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_TRUE(settings->is_visible().value());
  EXPECT_TRUE(settings->navigate("http://127.0.0.1:4100/index.html?window=settings#token=ab"));
  EXPECT_TRUE(settings->navigate("http://127.0.0.1:4100/"));
  for (const std::string url : {"http://127.0.0.1:41000/index.html", "http://127.0.0.1:4100/other.html",
                                "https://example.com/", "http://127.0.0.1:4100@evil.test/", "file:///etc/passwd",
                                "http://127.0.0.1:1420/"}) {
    EXPECT_FALSE(settings->navigate(url)) << url;
  }
}

TEST_F(OpenerTest, SearchIsOwnedByMainOnlyWhenMainExists) {
  auto alone = open("search");
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_FALSE(alone->config().parent.has_value());
  EXPECT_FALSE(alone->is_visible().value());
  running.on_ui([&] { return alone->destroy(); });
  ASSERT_TRUE(open("main"));
  auto owned = open("search");
  ASSERT_TRUE(owned) << owned.error();
  EXPECT_EQ(owned->config().parent, "main");
}

TEST_F(OpenerTest, EveryOpenFailsWhileAnUpdateIsBeingPrepared) {
  running.app().state<updates::Updates>()->set_install_pending(true);
  for (const std::string label : {"main", "settings", "search", "clipboard", "preview"}) {
    const auto opened = open(label);
    ASSERT_FALSE(opened) << label;
    EXPECT_EQ(opened.error(), "正在保存并准备更新");
  }
  EXPECT_TRUE(running.app().windows().empty());
}

TEST_F(OpenerTest, AnUnusableProfileFolderFailsTheOpen) {
  std::filesystem::create_directories(running.data_root());
  { std::ofstream(running.data_root() / "webview") << "not a folder"; }
  const auto opened = open("main");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("Cannot create web view data directory: ")) << opened.error();
  EXPECT_TRUE(running.app().windows().empty());
}

TEST(WebViewSettings, ConfiguredInOrderForAnOpenWindow) {
  RunningApp running;
  framework::WindowConfig config;
  config.label = "preview";
  auto window = running.on_ui([&] { return running.app().create_window(config); });
  ASSERT_TRUE(window);
  ASSERT_TRUE(running.on_ui([&] { return configure_webview_settings(running.app(), *window, 1.5); }));
  const WebViewSettings settings = webview_settings(running.app(), "preview");
  EXPECT_FALSE(settings.monitor_scale_detection);
  EXPECT_TRUE(settings.raw_pixel_bounds);
  EXPECT_EQ(settings.rasterization_scale, 1.5);
  running.on_ui([&] { return window->destroy(); });
  EXPECT_FALSE(running.on_ui([&] { return configure_webview_settings(running.app(), *window, 2.0); }));
}

}  // namespace
}  // namespace quillet
