// The shared core behind App, AppHandle and Builder. Private to the framework.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace framework::detail {

struct AppCore {
  AppCore(Context c, base::Clock& clock) : context(std::move(c)), ui(clock) {}

  AppHandle handle() { return AppHandle(self.lock()); }
  // A copy, so observers run without the lock.
  std::vector<std::shared_ptr<const WindowObserver>> observers() {
    std::lock_guard lock(mutex);
    return window_observers;
  }

  Context context;
  platform::UiThread ui;
  StateRegistry states;
  EventHub events;
  WindowRegistry windows;

  // Fixed once built.
  std::vector<Plugin> plugins;
  SetupHook setup;
  WindowEventHook on_window_event;
  InvokeHandler invoke_handler;
  ExitRequestedHook on_exit_requested;
  std::weak_ptr<AppCore> self;

  std::mutex mutex;  // guards the fields below
  std::string app_origin;
  std::vector<std::shared_ptr<const WindowObserver>> window_observers;
  std::optional<int> exit_code;
  bool run_started = false;
};

// The framework's own command families ("event", "app", "window"); false for any other family
// or a command the family does not have.
bool handle_builtin(const AppHandle& app, std::string_view family, std::string_view command, Invoke& call);
bool is_builtin_family(std::string_view family);

}  // namespace framework::detail
