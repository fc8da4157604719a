// What the shell uses of the system entry, in its least form until it lands: the managed state,
// the shortcut-recording flag, the system actions, the main-window event post and the framework
// plugins of start-up. The system entry keeps these names and fills them in.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "framework/app.hpp"
#include "records/system.hpp"

namespace quillet::system_entry {

// Managed state: registered at start-up with the default bindings, not started.
class Service {
 public:
  explicit Service(Bindings bindings) : bindings_(std::move(bindings)) {}

  Bindings bindings() const;
  bool started() const;
  bool recording() const;
  void set_recording(bool recording);
  // A "reveal" asked for before the system entry started; taken once when it starts.
  bool reveal_pending() const;
  void remember_reveal();
  bool take_pending_reveal();

 private:
  mutable std::mutex mutex_;
  Bindings bindings_;
  bool started_ = false;
  bool recording_ = false;
  bool reveal_pending_ = false;
};

// Clears the shortcut-recording flag.
void cancel_shortcut_recording(Service& service);

// "reveal", "toggle", "collect" or "clipboard"; before the system entry started only a
// "reveal" is remembered.
void run_system_action(const framework::AppHandle& app, std::string_view action);

// The handler of every registered global shortcut (key pressed only).
void on_global_shortcut(const framework::AppHandle& app, std::string_view shortcut);

// Posts to the UI thread the emit of `event` to the main window; a failed emit there becomes
// "island-error" to the main window. The post's own failure is answered.
tl::expected<void, std::string> post_main_event(const framework::AppHandle& app, std::string event);

// The start-up plugins after single instance, in their order.
framework::Plugin global_shortcut_plugin();
framework::Plugin updater_plugin();
// Start at log-on, launching the program with `launch_arguments`.
framework::Plugin autostart_plugin(std::vector<std::string> launch_arguments);
// The launch arguments the start-at-log-on plugin was given (empty before it was made).
std::vector<std::string> autostart_launch_arguments();

}  // namespace quillet::system_entry
