// The system entry: its managed state, the global shortcuts and the system actions they and
// the tray run, the start (`system_ready`) with the tray, the status and the entry settings,
// and start at log-on. Hot keys, the tray, the registry and start at log-on are the platform
// layer's facilities, held here so that tests can give each Service its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "base/clock.hpp"
#include "base/poisonable.hpp"
#include "base/semaphore.hpp"
#include "framework/app.hpp"
#include "platform/autostart.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/registry.hpp"
#include "platform/runtime_profile.hpp"
#include "platform/tray.hpp"
#include "records/system.hpp"
#include "system_entry/bindings.hpp"

namespace quillet::system_entry {

inline constexpr std::string_view kUnavailableText = "系统入口不可用";
inline constexpr std::string_view kShortcutTakenText = "这个快捷键已被占用，请换一个";
inline constexpr std::string_view kShortcutUsedTwiceText = "这个快捷键已用于另一项操作，请换一个";
inline constexpr std::string_view kShortcutsMustDifferText = "各组快捷键必须不同";
inline constexpr std::string_view kRecordOnlyInSettingsText = "只能在设置窗口录制快捷键";
inline constexpr std::string_view kActivateSettingsText = "请先激活设置窗口再录制";
inline constexpr std::string_view kMainOnlyText = "Only the main window may mutate the sample";
inline constexpr std::string_view kEntryWindowsText = "此窗口不能访问系统入口";
inline constexpr std::string_view kInvalidActionText = "无效系统动作";
inline constexpr std::string_view kFocusFailedText = "未能自动聚焦，请点击便笺继续编辑。";
inline constexpr std::string_view kInstalledCopyOnlyText = "请在安装后的正式程序中配置开机启动";
inline constexpr std::string_view kAutostartNotAppliedText = "开机启动注册未生效，请重试";
inline constexpr std::string_view kTrayUnavailablePrefix = "托盘不可用：";
inline constexpr std::string_view kTrayUnavailableHint = "；可用 Ctrl+, 打开设置、Alt+F4 保存退出";
inline constexpr std::string_view kShowNoteText = "显示便笺";
inline constexpr std::string_view kHideNoteText = "收起便笺";

inline constexpr std::string_view kTrayId = "quillet-system";
inline constexpr std::string_view kTrayTooltip = "Quillet";
inline constexpr std::string_view kProductName = "Quillet";
inline constexpr std::string_view kAutostartArgument = "--autostart";
// The installed program's file in its install location.
#ifdef _WIN32
inline constexpr std::string_view kInstalledExecutableName = "quillet.exe";
#else
inline constexpr std::string_view kInstalledExecutableName = "quillet";
#endif

struct Facilities {
  std::shared_ptr<platform::GlobalShortcuts> shortcuts;
  std::shared_ptr<platform::Tray> tray;
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<platform::Autostart> autostart;
  std::function<tl::expected<std::filesystem::path, std::string>()> executable;
  // The desktop session bus the tray icon is also shown on; none keeps the tray alone.
  std::optional<std::string> session_bus;
};

// These hot keys, tray and registry, with start at log-on writing its entry under `config_home`.
Facilities make_facilities(std::filesystem::path config_home, std::shared_ptr<platform::GlobalShortcuts> shortcuts,
                           std::shared_ptr<platform::Tray> tray, std::shared_ptr<platform::Registry> registry);
// Hot keys and a tray of the entry's own, the process's registry and this user's configuration
// folder (a temporary one when it is unknown).
Facilities default_facilities();

// The fields behind the Service mutex.
struct EntryState {
  Bindings bindings;
  std::vector<Shortcut> registered;
  std::vector<std::string> errors;
  bool toggle_item = false;  // the tray's "toggle" item exists
  std::uint64_t collections = 0;
  bool started = false;
  bool reveal_pending = false;
  bool island_expanded = false;
  bool island_hidden = false;
  bool recording = false;
};

// What the shell knows of this process and hands the entry.
struct ProcessFacts {
  std::filesystem::path data_root;
  bool started_by_agent = false;   // by the agent client, to reach the pipe
  bool started_at_log_on = false;  // by the autostart entry
  bool uses_sqlite_storage = true;
  bool fresh_start = false;
  platform::RuntimeProfile profile = platform::RuntimeProfile::production;
};

// Work the entry asks of other subsystems, set by the shell at start-up. Unset: nothing is done,
// and the island reads as collapsed and shown.
struct Seams {
  // The island's reveal (forced for a toggle); runs on the UI thread.
  std::function<tl::expected<void, std::string>(const framework::AppHandle&, bool forced)> reveal_island;
  // The settings window's "appearance" section, opened in the main window's name.
  std::function<asio::awaitable<tl::expected<void, std::string>>(framework::AppHandle)> open_settings;
  // Starts a task on the asynchronous runtime.
  std::function<void(asio::awaitable<void>)> spawn;
  std::function<bool(const framework::AppHandle&)> island_expanded;
  std::function<bool()> island_hidden;
  // Resumes the main web view before an event goes to it; runs on the UI thread.
  std::function<tl::expected<void, std::string>()> wake_webview;
};

// Managed state: registered at start-up with the default bindings, not started.
class Service {
 public:
  explicit Service(Bindings bindings, Facilities facilities = default_facilities(),
                   base::Clock& clock = base::system_clock());

  base::Poisonable<EntryState>& state() const { return state_; }
  base::FifoLock& configure_lock() const { return configure_lock_; }
  const Facilities& facilities() const { return facilities_; }
  base::Clock& clock() const { return clock_; }
  Seams& seams() { return seams_; }
  const Seams& seams() const { return seams_; }

  // Copies under the mutex; a poisoned mutex reads as the defaults.
  Bindings bindings() const;
  bool started() const;
  bool recording() const;
  void set_recording(bool recording);
  bool reveal_pending() const;

 private:
  mutable base::Poisonable<EntryState> state_;
  mutable base::FifoLock configure_lock_;
  Facilities facilities_;
  base::Clock& clock_;
  Seams seams_;
};

// --- shortcuts and actions ---

// Registers with a handler that runs on_global_shortcut(action); any refusal is
// "这个快捷键已被占用，请换一个".
tl::expected<void, std::string> register_shortcut(const framework::AppHandle& app, const Service& service,
                                                  const Shortcut& shortcut, std::string action);
void on_global_shortcut(const framework::AppHandle& app, std::string_view action, const Shortcut& shortcut,
                        platform::KeyState state);
tl::expected<void, std::string> system_shortcut_recording(const framework::AppHandle& app, std::string_view window,
                                                          bool recording);
void cancel_shortcut_recording(Service& service);
void run_system_action(const framework::AppHandle& app, std::string_view action);
void post_collect_request(const framework::AppHandle& app);
// Posts the event to the main window (payload null); the post's own failure is answered.
tl::expected<void, std::string> post_main_event(const framework::AppHandle& app, std::string event);
// Body of `system_action`, on a runtime worker: true, false (a best-effort reveal whose only
// problem was the focus) or the error text.
asio::awaitable<tl::expected<bool, std::string>> system_action(framework::AppHandle app, std::string window,
                                                               std::string action, bool best_effort_focus);

// --- start and tray ---

// Body of `system_ready`, on the UI thread.
tl::expected<void, std::string> start_system_entry(const framework::AppHandle& app, std::string_view window,
                                                   const ProcessFacts& facts);
void handle_tray_menu_event(const framework::AppHandle& app, std::string_view item);
// Each argument: the new value, or none for unchanged.
void update_tray_toggle(Service& service, std::optional<bool> expanded, std::optional<bool> hidden);
void on_island_layout_event(Service& service, std::string_view payload);
void on_lifecycle_state_event(Service& service, std::string_view payload);

// --- status, settings and start at log-on ---

tl::expected<SystemStatus, std::string> read_system_status(const framework::AppHandle& app, std::string_view window,
                                                           const ProcessFacts& facts);
// Saves the bindings file's bytes on the blocking pool.
using BindingsSaver = std::function<asio::awaitable<tl::expected<void, std::string>>(std::string bytes)>;
// Body of `system_configure` after the window gate and the update guard.
asio::awaitable<tl::expected<SystemStatus, std::string>> system_configure(framework::AppHandle app, std::string window,
                                                                          ProcessFacts facts, std::string reveal,
                                                                          std::string collect,
                                                                          std::optional<std::string> clipboard,
                                                                          BindingsSaver save);
// Body of `system_autostart` after the window gate and the update guard.
asio::awaitable<tl::expected<SystemStatus, std::string>> system_autostart(framework::AppHandle app, std::string window,
                                                                          ProcessFacts facts, bool enabled);

tl::expected<void, std::string> apply_autostart(const Service& service, platform::RuntimeProfile profile, bool enabled);
tl::expected<std::string, std::string> autostart_command_line(const Service& service);
tl::expected<bool, std::string> read_autostart_state(const Service& service, platform::RuntimeProfile profile);
bool is_installed_copy(const Service& service, platform::RuntimeProfile profile);

// --- start-up plugins ---

framework::Plugin global_shortcut_plugin();
framework::Plugin updater_plugin();
// Start at log-on, launching the program with `launch_arguments`; the plugin's start
// registers them with the application.
struct AutostartLaunch {
  std::vector<std::string> arguments;
};
framework::Plugin autostart_plugin(std::vector<std::string> launch_arguments);
// Empty until the plugin has started.
std::vector<std::string> autostart_launch_arguments(const framework::AppHandle& app);

}  // namespace quillet::system_entry
