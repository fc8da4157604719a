// The one routine that creates the program's windows: each window's title, size, style, page
// URL and web-view settings follow from its label, the shell's mode and the section asked for.
// Also the three web-view routines the island and the preview run on the UI thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "files/file_request.hpp"
#include "framework/app.hpp"
#include "main/run_mode.hpp"

namespace quillet {

inline constexpr std::string_view kUpdatePreparingOpenText = "正在保存并准备更新";
inline constexpr std::string_view kWebViewFolderName = "webview";

// Sets data-window="settings" and data-theme="light" on the root element at document
// creation, in the main frame only, so the settings window is light from the first paint.
extern const std::string_view kSettingsInitializationScript;

// What the opener does with a label: the window's configuration (without its data folder and
// navigation filter, which need the running program) and the steps after creating it.
struct WindowPlan {
  framework::WindowConfig config;
  bool island_main = false;           // runs init_motion on the new window
  bool register_web_messages = false;  // the product main window's file messages
  bool owned_by_main = false;         // made a child of "main" when that exists
  bool show = true;                   // false: the owning subsystem shows it
};

// "index.html?window=" + label + extra + "&section=" + section + load, unescaped.
std::string app_window_url(const RunMode& mode, std::string_view label, std::string_view section);

WindowPlan plan_app_window(const RunMode& mode, std::string_view label, std::string_view section);

// Opens the window of `label` showing `section`. Fails with "正在保存并准备更新" while an update
// installation is being prepared, else with the first failing step's text (a window created
// before that step stays open). On the UI thread or from a command.
tl::expected<framework::Window, std::string> open_app_window(const framework::AppHandle& app, std::string_view label,
                                                             std::string_view section);

// The web view's own settings as the island and the preview set them.
struct WebViewSettings {
  bool monitor_scale_detection = true;
  bool raw_pixel_bounds = false;
  double rasterization_scale = 1.0;
};

// On the UI thread: switches off monitor-scale detection, sets raw-pixel bounds and then the
// rasterization scale. The first failure's text, e.g. for a window that has gone.
tl::expected<void, std::string> configure_webview_settings(const framework::AppHandle& app,
                                                           const framework::Window& window, double scale);
// The settings last applied to the window's web view (defaults when none were).
WebViewSettings webview_settings(const framework::AppHandle& app, std::string_view label);

// Managed state: the settings applied to each window's web view, by label.
class WebViewRecords {
 public:
  void set(const std::string& label, WebViewSettings settings);
  WebViewSettings get(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, WebViewSettings, std::less<>> settings_;
};

// On the UI thread: tells the web view that its parent window moved. Errors are ignored.
void attach_webview_handler(const framework::Window& window);

// On the UI thread: registers the main web view's handler of page messages carrying files;
// each file request is answered with one "file-input" event.
void register_webview_event_handler(const framework::AppHandle& app, const framework::Window& main);

// The answer to one file request: its intake behind the gate and the guard, then "file-input".
void start_file_request_task(const framework::AppHandle& app, files::FileRequest request);

}  // namespace quillet
