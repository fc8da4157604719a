// The web views of the application's windows: every window gets a page URL with its own token
// from the bridge and a page in the one Chromium process, whose window follows the window
// model (bounds, minimized and maximized, focus). A page can be frozen and resumed (a
// suspended web view). With QUILLET_WEBVIEW=none no browser runs: tests attach their own page
// to the URL of a window (page_url), which is also printed as "webview LABEL URL" on stdout.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/chromium.hpp"
#include "platform/environment.hpp"

namespace framework {

struct WebViewOptions {
  std::filesystem::path profile_dir;  // the browser profile, e.g. <data root>/webview
  platform::EnvironmentLookup environment = platform::get_environment;
  // A last word on the browser's options before it starts (tests shorten its start limit).
  std::function<void(BrowserOptions&)> adjust = [](BrowserOptions&) {};
};

class WebViews {
 public:
  // Opens pages for the windows that exist and for every window created later. A browser that
  // cannot be found or started leaves the views without one (browser_problem says why); fails
  // only without the bridge.
  static tl::expected<std::shared_ptr<WebViews>, std::string> start(const AppHandle& app,
                                                                    std::shared_ptr<Bridge> bridge,
                                                                    WebViewOptions options);
  ~WebViews();
  WebViews(const WebViews&) = delete;
  WebViews& operator=(const WebViews&) = delete;

  // The browser, or nullptr with QUILLET_WEBVIEW=none.
  std::shared_ptr<Browser> browser() const;
  // Why no browser runs although one was wanted; empty otherwise.
  const std::string& browser_problem() const;
  // The options the browser was started with, or nullptr with QUILLET_WEBVIEW=none.
  const BrowserOptions* browser_setup() const;
  // The URL the window's page was opened with (its token included).
  std::optional<std::string> page_url(std::string_view label) const;

  // Freezes the window's page (timers and tasks stop); `done` hears whether the browser froze
  // it (false at once without a browser or page).
  void suspend(std::string_view label, std::function<void(bool frozen)> done = {});
  // Makes the page active again and waits for the browser to confirm it; ok without a
  // browser or page (nothing is frozen then).
  tl::expected<void, std::string> resume(std::string_view label);
  // Moves the keyboard focus into the window's page.
  void focus(std::string_view label);
  // Applies the window model's bounds and state to the browser's window now (window events do
  // this by themselves; showing and hiding send none).
  void sync(std::string_view label);

  // Closes the browser; the bridge forgets the pages. Also done by the destructor.
  void stop();

  struct Impl;

 private:
  explicit WebViews(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace framework
