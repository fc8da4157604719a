// The system entry's services and the start-up plugins in their least form.
#include "system_entry/system_entry.hpp"

#include <utility>

#include "json/value.hpp"

namespace quillet::system_entry {
namespace {

std::mutex g_autostart_mutex;
std::vector<std::string> g_autostart_arguments;

}  // namespace

Bindings Service::bindings() const {
  std::lock_guard lock(mutex_);
  return bindings_;
}

bool Service::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool Service::recording() const {
  std::lock_guard lock(mutex_);
  return recording_;
}

void Service::set_recording(bool recording) {
  std::lock_guard lock(mutex_);
  recording_ = recording;
}

bool Service::reveal_pending() const {
  std::lock_guard lock(mutex_);
  return reveal_pending_;
}

void Service::remember_reveal() {
  std::lock_guard lock(mutex_);
  reveal_pending_ = true;
}

bool Service::take_pending_reveal() {
  std::lock_guard lock(mutex_);
  return std::exchange(reveal_pending_, false);
}

void cancel_shortcut_recording(Service& service) { service.set_recording(false); }

void run_system_action(const framework::AppHandle& app, std::string_view action) {
  const auto service = app.try_state<Service>();
  if (!service) return;
  // The system entry starts with the main page's system_ready; until then only a reveal is
  // kept, for the moment it does.
  if (!service->started() && action == "reveal") service->remember_reveal();
}

void on_global_shortcut(const framework::AppHandle&, std::string_view) {}

tl::expected<void, std::string> post_main_event(const framework::AppHandle& app, std::string event) {
  return app.run_on_main_thread([app, event = std::move(event)] {
    if (auto emitted = app.emit_to("main", event, json::Value()); !emitted) {
      (void)app.emit_to("main", "island-error", json::Value(emitted.error()));
    }
  });
}

framework::Plugin global_shortcut_plugin() { return framework::Plugin{"global-shortcut", nullptr, nullptr}; }

framework::Plugin updater_plugin() { return framework::Plugin{"updater", nullptr, nullptr}; }

framework::Plugin autostart_plugin(std::vector<std::string> launch_arguments) {
  {
    std::lock_guard lock(g_autostart_mutex);
    g_autostart_arguments = std::move(launch_arguments);
  }
  return framework::Plugin{"autostart", nullptr, nullptr};
}

std::vector<std::string> autostart_launch_arguments() {
  std::lock_guard lock(g_autostart_mutex);
  return g_autostart_arguments;
}

}  // namespace quillet::system_entry
