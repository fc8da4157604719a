// Opening and closing the bridge and the web views around the application's run.
#include "main/web_views.hpp"

#include <cstdio>
#include <utility>

#include "base/try.hpp"
#include "island/webview_suspend.hpp"
#include "main/hosted_windows.hpp"
#include "main/window_opener.hpp"
#include "platform/facilities.hpp"
#include "platform/files.hpp"

namespace quillet {

// Ties the bridge and the browser's views to one application run and words the start-up notice.
// Opening creates only the bridge; attaching then starts the views on it, registers the main web
// view's controls as application state and records or clears a browser problem. The notice treats
// views that are not started like an absent browser. Stopping takes everything down in reverse,
// and the destructor repeats it.
std::string run_notice(const std::filesystem::path& data_root, const framework::BrowserOptions* browser,
                       std::string_view facilities, std::string_view browser_problem) {
  std::string line = "quillet: data in " + data_root.string() + "; desktop facilities: " + std::string(facilities) + "; ";
  // A problem text means the browser was wanted but could not be had; a missing browser without
  // one is reported as switched off. This case must come first, since the next would take both.
  if (!browser && !browser_problem.empty()) {
    line += "no browser: " + std::string(browser_problem) + "; the windows stay closed, quillet-cli is served";
  } else if (!browser) {
    line += "no browser (QUILLET_WEBVIEW=none), page addresses on standard output";
  } else if (!browser->headless) {
    line += "windows shown on the display";
  } else if (browser->devtools_port) {
    line += "headless, windows listed at http://127.0.0.1:" + std::to_string(*browser->devtools_port) + "/json";
  } else {
    line += "headless (no DISPLAY or WAYLAND_DISPLAY), set QUILLET_DEVTOOLS_PORT=9222 to list its windows at "
            "http://127.0.0.1:9222/json";
  }
  return line + "; stop with Ctrl+C";
}

tl::expected<std::unique_ptr<WebViews>, std::string> WebViews::open(const std::filesystem::path& data_root) {
  auto bridge = QUILLET_TRY(framework::Bridge::open());
  return std::unique_ptr<WebViews>(new WebViews(std::move(bridge), data_root));
}

WebViews::WebViews(std::shared_ptr<framework::Bridge> bridge, std::filesystem::path data_root)
    : bridge_(std::move(bridge)), data_root_(std::move(data_root)) {}

// After an earlier stop the tray and the views are already null, so this one reaches only the
// bridge.
WebViews::~WebViews() { stop(); }

std::string WebViews::origin() const { return bridge_->origin(); }

tl::expected<void, std::string> WebViews::attach(const framework::AppHandle& app) {
  // Serving the bridge is part of starting the views.
  framework::WebViewOptions options;
  options.profile_dir = data_root_ / kWebViewFolderName;
  views_ = QUILLET_TRY(framework::WebViews::start(app, bridge_, std::move(options)));
  // Must follow the assignment of the views: the callbacks copy a weak pointer from that member,
  // which would be empty before it.
  attach_main_webview(app);
  host_settings_window(app);
  // A missing browser does not fail the attach: the problem goes to a log file and a tray icon
  // takes the place of the windows. A run without a problem removes the file an earlier run left.
  if (const auto& problem = views_->browser_problem(); !problem.empty()) {
    (void)platform::write_file_atomic(data_root_ / "logs" / kBrowserErrorFileName, problem);
    show_browser_missing(app);
  } else {
    (void)platform::remove_file(data_root_ / "logs" / kBrowserErrorFileName);
  }
  return {};
}

void WebViews::show_browser_missing(const framework::AppHandle& app) {
  // The main page starts the system entry's tray; with no page, this icon alone says why.
  tray_ = platform::make_tray();
  platform::TrayIconSpec icon;
  icon.id = "browser-missing";
  icon.icon = tray_->default_window_icon().value_or("");
  icon.tooltip = std::string(kBrowserMissingText);
  icon.menu = {{"quit", "退出 Quillet", true}};
  icon.on_menu = [app](std::string_view item) {
    if (item == "quit") app.exit(0);
  };
  // A failed tray icon is only printed; the program runs on without it.
  if (auto shown = tray_->create(std::move(icon)); !shown) {
    std::fprintf(stderr, "quillet: no tray icon for the missing browser: %s\n", shown.error().c_str());
  }
}

void WebViews::announce() const {
  std::fprintf(stderr, "%s\n",
               run_notice(data_root_, views_ ? views_->browser_setup() : nullptr, platform::installed_facilities().name,
                          views_ ? std::string_view(views_->browser_problem()) : std::string_view())
                   .c_str());
}

void WebViews::attach_main_webview(const framework::AppHandle& app) const {
  // Held weakly: the views stop before the app's states go.
  const std::weak_ptr<framework::WebViews> views = views_;
  auto main = std::make_shared<island::MainWebView>();
  main->suspend = [views](std::function<void(bool)> done) {
    if (const auto held = views.lock()) {
      held->suspend("main", std::move(done));
    } else {
      // The caller still gets its answer when the views are gone: false, for not suspended.
      done(false);
    }
  };
  // With the views gone there is nothing to resume, which counts as success; focus below does the
  // same.
  main->resume = [views]() -> tl::expected<void, std::string> {
    if (const auto held = views.lock()) return held->resume("main");
    return {};
  };
  main->focus = [views]() -> tl::expected<void, std::string> {
    if (const auto held = views.lock()) held->focus("main");
    return {};
  };
  (void)app.manage(std::move(main));
}

void WebViews::stop() {
  // The bridge stops last because the views were started on it. The null check lets this run when
  // attach never succeeded.
  tray_.reset();
  if (views_) views_->stop();
  views_.reset();
  if (bridge_) bridge_->stop();
}

}  // namespace quillet
