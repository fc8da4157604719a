// The system entry's managed state, the global shortcuts' press handler and recording, the
// system actions, and the start-up plugins.
#include "system_entry/system_entry.hpp"

#include <chrono>
#include <limits>
#include <utility>

#include "clipboard/window_opening.hpp"
#include "json/value.hpp"
#include "links/prompt_session.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/input.hpp"
#include "platform/process.hpp"
#include "platform/ui_thread_await.hpp"
#include "search_window/search_window.hpp"
#include "base/try.hpp"

namespace quillet::system_entry {
namespace {

// Every event to the main page goes out on the UI thread: the link prompt is withdrawn first
// (a collect is counted instead, so that copies raise no prompt until the page reports it
// done), then the main web view is woken; a failed wake is reported to the main window.
tl::expected<void, std::string> deliver_system_request(const framework::AppHandle& app, std::string event,
                                                       json::Value payload) {
  // The closure answers nothing, so a failed emit inside it does not reach the caller; the result
  // covers the hand-over to the UI thread. Event and payload are moved in because the job may run
  // after this function has returned.
  return app.run_on_main_thread([app, event = std::move(event), payload = std::move(payload)] {
    const bool collect = event == "system-collect-request";
    // Without a prompt state there is no session to withdraw or count.
    const auto prompt = app.try_state<links::LinkPrompt>();
    if (prompt && collect) {
      links::begin_link_collection(*prompt);
    } else if (prompt) {
      links::withdraw_link_prompt(*prompt);
    }
    // A failed wake is reported, and the request still goes out: an exit request that never
    // reached the page would end the program without its last save.
    if (const auto service = app.try_state<Service>(); service && service->seams().wake_webview) {
      if (auto woken = service->seams().wake_webview(); !woken) {
        (void)app.emit_to("main", "island-error", json::Value(woken.error()));
      }
    }
    // A collect request that was not sent will never be reported done by the page, so the
    // collection begun above is ended here. Otherwise copies would go on raising no link prompt.
    if (auto emitted = app.emit_to("main", event, payload); !emitted && collect && prompt) {
      links::finish_link_collection(*prompt);
    }
  });
}

}  // namespace

Facilities make_facilities(std::filesystem::path config_home, std::shared_ptr<platform::GlobalShortcuts> shortcuts,
                           std::shared_ptr<platform::Tray> tray, std::shared_ptr<platform::Registry> registry) {
  Facilities f;
  f.shortcuts = std::move(shortcuts);
  f.tray = std::move(tray);
  f.registry = std::move(registry);
  f.executable = [] { return platform::current_executable_path(); };
  // Comes after registry and executable are set, because the settings copy both. Autostart then
  // works on the same registry and program path that the status functions check it against.
  f.autostart = std::make_shared<platform::Autostart>(platform::AutostartSettings{
      std::string(kProductName), {std::string(kAutostartArgument)}, std::move(config_home), f.registry, f.executable});
  return f;
}

Facilities default_facilities() {
  auto home = platform::config_home();
  // The process's own registry, which lives as long as the process.
  std::shared_ptr<platform::Registry> registry(&platform::system_registry(), [](platform::Registry*) {});
  auto facilities = make_facilities(home ? *home : std::filesystem::temp_directory_path(),
                                    platform::make_global_shortcuts(), platform::make_tray(), std::move(registry));
#ifdef _WIN32
  // The shell's notification area is always there and takes no address.
  facilities.session_bus = std::string();
#else
  facilities.session_bus = platform::get_environment("DBUS_SESSION_BUS_ADDRESS");
  // A variable that is set but empty counts as no bus, so show_on_session_bus returns without
  // trying to connect.
  if (facilities.session_bus && facilities.session_bus->empty()) facilities.session_bus.reset();
#endif
  return facilities;
}

// The clock is kept by reference and must outlive the Service. The bindings are only stored here;
// their shortcuts are registered by start_system_entry.
Service::Service(Bindings bindings, Facilities facilities, base::Clock& clock)
    : facilities_(std::move(facilities)), clock_(clock) {
  (*state_.lock())->bindings = std::move(bindings);
}

Bindings Service::bindings() const {
  auto state = state_.lock();
  return state ? (*state)->bindings : default_system_bindings();
}

bool Service::started() const {
  auto state = state_.lock();
  return state && (*state)->started;
}

bool Service::recording() const {
  auto state = state_.lock();
  return state && (*state)->recording;
}

// With a poisoned mutex the request is dropped without a word, and recording() then reads as false
// anyway.
void Service::set_recording(bool recording) {
  if (auto state = state_.lock()) (*state)->recording = recording;
}

bool Service::reveal_pending() const {
  auto state = state_.lock();
  return state && (*state)->reveal_pending;
}

tl::expected<void, std::string> register_shortcut(const framework::AppHandle& app, const Service& service,
                                                  const Shortcut& shortcut, std::string action) {
  // The handler outlives this call, so it owns its handle and action name and keeps no reference
  // to the Service, which on_global_shortcut looks up again at each press.
  auto handler = [app, action = std::move(action)](const Shortcut& pressed, platform::KeyState state) {
    on_global_shortcut(app, action, pressed, state);
  };
  if (!service.facilities().shortcuts->register_shortcut(shortcut, std::move(handler))) {
    return base::fail(kShortcutTakenText);
  }
  return {};
}

void on_global_shortcut(const framework::AppHandle& app, std::string_view action, const Shortcut& shortcut,
                        platform::KeyState key_state) {
  // Only the press counts. Acting on the release as well would run a toggle twice for one stroke
  // and undo it.
  if (key_state == platform::KeyState::released) return;
  const auto service = app.try_state<Service>();
  if (!service) return;
  bool recording = false;
  // The flag is copied and the lock let go at once, because run_system_action below takes the same
  // mutex.
  if (auto state = service->state().lock()) recording = (*state)->recording;
  if (recording) {
    // A press is recorded only while the settings window exists and has the focus. If recording is
    // still on but the user has moved to another window, the shortcut runs its action as usual.
    if (const auto settings = app.get_window("settings")) {
      if (const auto focused = settings->is_focused(); focused && *focused) {
        (void)app.emit("system-shortcut-recorded", json::Value(platform::shortcut_display_text(shortcut)));
        return;
      }
    }
  }
  run_system_action(app, action);
}

tl::expected<void, std::string> system_shortcut_recording(const framework::AppHandle& app, std::string_view window,
                                                          bool recording) {
  if (window != "settings") return base::fail(kRecordOnlyInSettingsText);
  // Focus is required only to begin. Ending must also work once the settings window has lost the
  // focus, or recording could stay on.
  if (recording) {
    const auto caller = app.get_window(window);
    if (!caller) return base::fail(kActivateSettingsText);
    const auto focused = caller->is_focused();
    if (!focused) return tl::unexpected(focused.error());
    if (!*focused) return base::fail(kActivateSettingsText);
  }
  const auto service = app.try_state<Service>();
  if (!service) return base::fail(kUnavailableText);
  auto state = service->state().lock_or(kUnavailableText);
  if (!state) return tl::unexpected(state.error());
  (*state)->recording = recording;
  return {};
}

// Skips the window and focus checks of system_shortcut_recording, so it can end a recording when
// no settings window is there to ask.
void cancel_shortcut_recording(Service& service) { service.set_recording(false); }

void run_system_action(const framework::AppHandle& app, std::string_view action) {
  const auto service = app.try_state<Service>();
  if (!service) return;
  // Handled before the started check, so the clipboard window can be toggled even before
  // start_system_entry has finished.
  if (action == "clipboard") {
    clipboard_history::window::toggle_clipboard_window(app);
    return;
  }
  {
    auto state = service->state().lock();
    if (!state) return;
    if (!(*state)->started) {
      // Before the start only a reveal is kept, for the start to make.
      if (action == "reveal") (*state)->reveal_pending = true;
      return;
    }
  }
  // The state's lock has ended with the block above, as post_collect_request locks again to count.
  // What is neither clipboard nor collect goes to the page as the payload of "system-request".
  if (action == "collect") {
    post_collect_request(app);
    return;
  }
  (void)deliver_system_request(app, "system-request", json::Value(std::string(action)));
}

void post_collect_request(const framework::AppHandle& app) {
  // Read at the moment of the request, not in the UI thread job, so that the number sent belongs
  // to the clipboard as it was when the user asked.
  const std::uint32_t sequence = platform::system_clipboard().sequence_number();
  if (const auto service = app.try_state<Service>()) {
    // Counts requests, not finished collections: it goes up before delivery and is not taken back
    // if the delivery fails.
    if (auto state = service->state().lock()) ++(*state)->collections;
  }
  (void)deliver_system_request(app, "system-collect-request", json::Value(sequence));
}

tl::expected<void, std::string> post_main_event(const framework::AppHandle& app, std::string event) {
  return deliver_system_request(app, std::move(event), json::Value());
}

asio::awaitable<tl::expected<bool, std::string>> system_action(framework::AppHandle app, std::string window,
                                                               std::string action, bool best_effort_focus) {
  if (window != "main") co_return base::fail(kMainOnlyText);
  // Answers true once the request is posted; whether the page received it is not reported here.
  if (action == "collect") {
    post_collect_request(app);
    co_return true;
  }
  if (action != "toggle" && action != "reveal") co_return base::fail(kInvalidActionText);
  if (action == "toggle") {
    // While the search window is visible a toggle goes to its current session and the island is
    // left alone. A reveal is not diverted.
    if (const auto search = app.try_state<search_window::SearchWindow>(); search && search->visible()) {
      if (auto sent = search_window::emit_search_outside(app, true, search_window::current_search_session(*search));
          !sent) {
        co_return base::fail(sent.error());
      }
      co_return true;
    }
  }
  const auto service = app.try_state<Service>();
  if (!service) co_return base::fail(kUnavailableText);
  // Copied so that the job owns the function it calls on the UI thread. With no reveal set the job
  // succeeds without doing anything, and the action answers true.
  auto reveal = service->seams().reveal_island;
  const bool forced = action == "toggle";
  auto job = [app, reveal, forced]() -> tl::expected<void, std::string> {
    if (!reveal) return {};
    return reveal(app, forced);
  };
  auto replied = co_await platform::async_call(app.ui_thread(), std::move(job));
  // Two layers can fail: this one when the call to the UI thread did not go through, the next when
  // the reveal itself answered an error.
  if (!replied) co_return base::fail(replied.error());
  if (!*replied) {
    // The error is recognised by its exact text, so the reveal has to answer with kFocusFailedText
    // itself. With best_effort_focus that text gives false for "reveal", but an error for
    // "toggle".
    if (action == "reveal" && best_effort_focus && replied->error() == kFocusFailedText) co_return false;
    co_return base::fail(replied->error());
  }
  co_return true;
}

// Carries a name and no start function; the shortcuts themselves are registered later by
// start_system_entry and system_configure.
framework::Plugin global_shortcut_plugin() { return framework::Plugin{"global-shortcut", nullptr, nullptr}; }

framework::Plugin updater_plugin() { return framework::Plugin{"updater", nullptr, nullptr}; }

framework::Plugin autostart_plugin(std::vector<std::string> launch_arguments) {
  // Only makes the arguments available to autostart_launch_arguments. The command line in the Run
  // entry takes its argument from kAutostartArgument, so a change to one does not reach the other.
  auto init = [arguments = std::move(launch_arguments)](const framework::AppHandle& app)
      -> tl::expected<void, std::string> {
    (void)app.manage(AutostartLaunch{arguments});
    return {};
  };
  return framework::Plugin{"autostart", std::move(init), nullptr};
}

std::vector<std::string> autostart_launch_arguments(const framework::AppHandle& app) {
  const auto launch = app.try_state<AutostartLaunch>();
  return launch ? launch->arguments : std::vector<std::string>{};
}

}  // namespace quillet::system_entry
