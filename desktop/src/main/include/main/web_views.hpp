// The pages of the program's windows: the bridge that serves them and carries their calls and
// events, opened before the application context (whose policy names its origin), and the web
// views that show each window's page (Chromium, or none with QUILLET_WEBVIEW=none).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/webviews.hpp"
#include "platform/tray.hpp"

namespace quillet {

// The one line a started program writes on standard error: where its data lives, whether its
// windows are shown or headless and how to reach them then, and how to stop it. `browser` is
// nullptr when no browser runs; `browser_problem` says why when one was wanted.
std::string run_notice(const std::filesystem::path& data_root, const framework::BrowserOptions* browser,
                       std::string_view facilities, std::string_view browser_problem = {});

// The latest reason the browser could not show the pages, under the data root's logs.
inline constexpr std::string_view kBrowserErrorFileName = "browser-error.txt";
// The tray icon's text when no browser can show the pages.
inline constexpr std::string_view kBrowserMissingText =
    "Quillet 的窗口需要基于 Chromium 的浏览器（如 Microsoft Edge）才能显示；未能启动浏览器，笔记仍可通过 quillet-cli 使用";

class WebViews {
 public:
  // Binds the bridge. The browser profile is the data root's web-view folder.
  static tl::expected<std::unique_ptr<WebViews>, std::string> open(const std::filesystem::path& data_root);
  ~WebViews();
  WebViews(const WebViews&) = delete;
  WebViews& operator=(const WebViews&) = delete;

  std::string origin() const;

  // Serves the application's pages and opens a page for every window it creates. Fails when
  // the browser cannot be found or started.
  tl::expected<void, std::string> attach(const framework::AppHandle& app);

  // Writes the run notice on standard error, once the program's setup has succeeded.
  void announce() const;

  // Closes the browser and the bridge.
  void stop();

 private:
  WebViews(std::shared_ptr<framework::Bridge> bridge, std::filesystem::path data_root);
  // Lets the island's lifecycle freeze and resume the main page.
  void attach_main_webview(const framework::AppHandle& app) const;
  // A tray icon that says the pages need a browser, with a way to quit.
  void show_browser_missing(const framework::AppHandle& app);

  std::shared_ptr<framework::Bridge> bridge_;
  std::filesystem::path data_root_;
  std::shared_ptr<framework::WebViews> views_;
  std::shared_ptr<platform::Tray> tray_;
};

}  // namespace quillet
