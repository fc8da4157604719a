// Window plans by label and mode, and the opener's steps over the framework's windows.
#include "main/window_opener.hpp"

#include <map>
#include <optional>
#include <mutex>

#include "appearance/store.hpp"
#include "base/try.hpp"
#include "island/island.hpp"
#include "links/navigation.hpp"
#include "main/host.hpp"
#include "platform/files.hpp"
#include "platform/native_window.hpp"
#include "storage/storage.hpp"
#include "updates/updates.hpp"

namespace quillet {

const std::string_view kSettingsInitializationScript = R"js((() => {
  if (window.top !== window) return;
  const mark = (root) => {
    root.dataset.window = "settings";
    root.dataset.theme = "light";
  };
  if (document.documentElement) {
    mark(document.documentElement);
    return;
  }
  const watch = new MutationObserver(() => {
    if (!document.documentElement) return;
    mark(document.documentElement);
    watch.disconnect();
  });
  watch.observe(document, { childList: true });
})();)js";

namespace {

using framework::Rgba;
using framework::Size;

constexpr Rgba kTransparent{0, 0, 0, 0};
constexpr Rgba kSettingsBackground{0xF8, 0xF8, 0xFA, 0xFF};

bool is_island_main(const RunMode& mode, std::string_view label) { return label == "main" && mode.island_shell; }

std::string island_title(const RunMode& mode) {
  // The product shell always runs the lifecycle, whose prototype title it keeps.
  const std::string_view number = mode.notes_database() ? std::string_view("06") : mode.island_page;
  return "Quillet · POC-" + std::string(number);
}

std::string window_title(const RunMode& mode, std::string_view label) {
  if (label == "main") return mode.island_shell ? island_title(mode) : "Quillet · 工程样例";
  if (label == "settings") return "Quillet · 设置";
  if (label == "search") return "Quillet · 搜索";
  if (label == "clipboard") return "Quillet · 剪贴板历史";
  return mode.notes_database() ? "Quillet · 图片预览" : "Quillet · 预览权限实验";
}

// Not resizable, undecorated, transparent, always on top, without the system shadow.
void apply_popup_style(framework::WindowConfig& config, bool taskbar_button) {
  config.resizable = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  config.always_on_bottom = false;
  config.shadow = false;
  config.background_color = kTransparent;
  config.skip_taskbar = !taskbar_button;
  config.min_inner_size = Size{1, 1};
}

}  // namespace

std::string app_window_url(const RunMode& mode, std::string_view label, std::string_view section) {
  std::string extra;
  std::string load;
  if (is_island_main(mode, label)) {
    extra = "&poc=" + std::string(mode.island_page);
    if (mode.island_lifecycle && mode.standard_load) load = "&load=standard";
  } else if (label == "preview" && mode.notes_database()) {
    extra = "&preview=1";
  }
  std::string url = "index.html?window=";
  url.append(label).append(extra).append("&section=").append(section).append(load);
  return url;
}

WindowPlan plan_app_window(const RunMode& mode, std::string_view label, std::string_view section) {
  WindowPlan plan;
  framework::WindowConfig& config = plan.config;
  config.label = std::string(label);
  config.url = app_window_url(mode, label, section);
  // The island's close control is drawn by the native side in the solid material; where that
  // picture reaches no screen, the page draws it in every material.
  if (is_island_main(mode, label) && !platform::system_windows().shows_window_pictures()) config.url += "&close=page";
  config.title = window_title(mode, label);
  if (label == "settings") {
    config.inner_size = Size{900, 650};
  } else if (label == "preview") {
    config.inner_size = Size{800, 600};
  } else {
    config.inner_size = Size{520, 520};
  }
  config.min_inner_size = Size{420, 400};
  config.visible = false;
  config.center = true;
  // The agent client starts the program to reach the pipe, not to show the island.
  config.focused = !(label == "main" && mode.started_by_agent);
  config.drag_drop_enabled = false;

  if (label == "settings") {
    config.decorations = false;
    config.shadow = true;
    config.skip_taskbar = false;
    config.background_color = kSettingsBackground;
    config.initialization_scripts.emplace_back(kSettingsInitializationScript);
  } else if (label == "preview" && mode.notes_database()) {
    apply_popup_style(config, true);
  } else if (label == "search" || label == "clipboard") {
    apply_popup_style(config, false);
    config.inner_size = Size{500, 380};
    plan.owned_by_main = label == "search";
  } else if (is_island_main(mode, label)) {
    apply_popup_style(config, false);
    config.inner_size = Size{280, 48};
  }

  plan.island_main = is_island_main(mode, label);
  plan.register_web_messages = label == "main" && mode.notes_database();
  config.web_messages = plan.register_web_messages;
  const bool shown_by_owner = label == "search" || label == "clipboard" ||
                              (label == "preview" && mode.notes_database()) || (plan.island_main && mode.island_motion);
  plan.show = !shown_by_owner;
  return plan;
}

namespace {

// The stored appearance the island starts with: none without the notes database or when it
// cannot be read (the island keeps its defaults; the pages hear the reason from appearance_get).
std::optional<Appearance> startup_appearance(const framework::AppHandle& app, bool sqlite_storage) {
  if (!sqlite_storage) return std::nullopt;
  const auto storage = app.try_state<storage::Storage>();
  if (!storage) return std::nullopt;
  auto loaded = storage->run([](storage::OpenStore& store) { return appearance::load_appearance(store); });
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

}  // namespace

tl::expected<framework::Window, std::string> open_app_window(const framework::AppHandle& app, std::string_view label,
                                                             std::string_view section) {
  if (const auto updates = app.try_state<updates::Updates>(); updates && updates->install_pending()) {
    return base::fail(kUpdatePreparingOpenText);
  }
  const auto host = app.state<Host>();
  const RunMode& mode = host->mode;
  WindowPlan plan = plan_app_window(mode, label, section);

  // One web-view profile for every window, so that the pages share their storage and channels.
  const auto folder = host->data_root / kWebViewFolderName;
  if (auto made = platform::create_folders(folder); !made) {
    return tl::unexpected("Cannot create web view data directory: " + made.error());
  }
  plan.config.data_directory = folder.string();
  plan.config.on_navigation = [origin = app.app_origin()](std::string_view url) {
    return links::allow_app_navigation(url, origin, false);
  };
  if (plan.owned_by_main && app.get_window("main")) plan.config.parent = "main";

  auto window = QUILLET_TRY(app.create_window(std::move(plan.config)));

  if (plan.register_web_messages) {
    QUILLET_TRY(app.run_on_main_thread([app, main = window] { register_webview_event_handler(app, main); }));
  }
  if (plan.island_main) {
    const island::MotionSwitches switches{mode.notes_database(), mode.glass, mode.started_by_agent,
                                          startup_appearance(app, mode.notes_database())};
    QUILLET_TRY(island::init_motion(app, window, switches));
  }
  if (plan.show) QUILLET_TRY(window.show());
  return window;
}

void WebViewRecords::set(const std::string& label, WebViewSettings settings) {
  std::lock_guard lock(mutex_);
  settings_[label] = settings;
}

WebViewSettings WebViewRecords::get(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto found = settings_.find(label);
  return found == settings_.end() ? WebViewSettings{} : found->second;
}

namespace {

std::shared_ptr<WebViewRecords> webview_records(const framework::AppHandle& app) {
  // Register-if-absent keeps the first instance, so racing first uses share one.
  if (auto found = app.try_state<WebViewRecords>()) return found;
  (void)app.manage(std::make_shared<WebViewRecords>());
  return app.state<WebViewRecords>();
}

}  // namespace

tl::expected<void, std::string> configure_webview_settings(const framework::AppHandle& app,
                                                           const framework::Window& window, double scale) {
  if (!window.is_open()) return base::fail(framework::kWindowNotFound);
  WebViewSettings settings;
  settings.monitor_scale_detection = false;
  settings.raw_pixel_bounds = true;
  settings.rasterization_scale = scale;
  webview_records(app)->set(window.label(), settings);
  return {};
}

WebViewSettings webview_settings(const framework::AppHandle& app, std::string_view label) {
  return webview_records(app)->get(label);
}

void attach_webview_handler(const framework::Window&) {}

void register_webview_event_handler(const framework::AppHandle& app, const framework::Window& main) {
  (void)main.on_web_message([app](const framework::WebMessage& message) {
    auto request = files::read_file_request({message.json, message.source, message.objects}, app.app_origin());
    if (request) start_file_request_task(app, std::move(*request));
  });
}

}  // namespace quillet
