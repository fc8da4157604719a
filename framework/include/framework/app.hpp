// The application core: the builder (context, plugins in order, managed state, hooks), the
// running application with its UI thread, and the handle that commands, hooks and tasks use to
// reach state, windows, events, the UI thread and exit. Transports (the bridge) hand calls in
// through AppHandle::invoke and deliver events through the EventHub's window sinks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "base/clock.hpp"
#include "framework/acl.hpp"
#include "framework/events.hpp"
#include "framework/invoke.hpp"
#include "framework/state.hpp"
#include "framework/window.hpp"
#include "json/value.hpp"
#include "platform/ui_thread.hpp"

namespace framework {

class WebAssetTable;

// The static description of the application that start-up hands the builder.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Absent: every command is refused.
  std::shared_ptr<const PermissionAuthority> authority;
  json::Object plugin_config;  // one member per plugin name
  // The policy of the embedded pages before their script hashes are added, and their files:
  // the bridge answers every page request from these two.
  std::string security_policy{};
  std::shared_ptr<const WebAssetTable> assets{};
};

// Watches window lifetimes for a web-view backend. All run on the thread that made the change,
// after the window registry's lock is released, and must not block. Events of a window can
// arrive before `created` (the focus it takes when it opens). `shown_or_hidden` follows showing
// and hiding, which raise no window event.
struct WindowObserver {
  std::function<void(const Window&)> created;
  std::function<void(const Window&, const WindowEvent&)> changed;
  std::function<void(const Window&)> shown_or_hidden;
};

class AppHandle;

// Takes the call when it knows the command and returns true; it then answers the call exactly
// once (the resolver answers for it if it is dropped). False leaves the invoke untouched and
// the framework answers that the command does not exist.
using InvokeHandler = std::function<bool(const AppHandle&, Invoke&)>;

struct Plugin {
  std::string name;
  // Runs on the UI thread when the application starts, in plugin order, before setup. An error
  // ends the run with that error; an exit requested here ends it before setup.
  std::function<tl::expected<void, std::string>(const AppHandle&)> init;
  // Handles "plugin:NAME|COMMAND"; absent for a plugin without commands.
  InvokeHandler invoke;
};

class ExitRequest {
 public:
  explicit ExitRequest(int code) : code_(code) {}
  int code() const { return code_; }
  void prevent_exit() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  int code_;
  bool prevented_ = false;
};

// Runs on the UI thread after the plugins; an error ends the run with that error.
using SetupHook = std::function<tl::expected<void, std::string>(const AppHandle&)>;
// Every window event, always queued on the UI thread, never from inside the operation.
using WindowEventHook = std::function<void(const AppHandle&, const Window&, const WindowEvent&)>;
using ExitRequestedHook = std::function<void(const AppHandle&, ExitRequest&)>;

// "Command NAME not found".
std::string command_not_found(std::string_view command);

namespace detail {
struct AppCore;
}  // namespace detail

class AppHandle {
 public:
  // Managed state (see StateRegistry): "register if absent".
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return states().template manage<T>(std::move(value));
  }
  template <class T>
  bool manage(T value) const {
    return states().template manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return states().template try_state<T>();
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states().template state<T>();
  }
  StateRegistry& states() const;

  const Context& context() const;
  const std::string& package_version() const;

  // The transport's entry for a page's call, from any thread. The call is checked against the
  // permission authority, then routed on the UI thread: "plugin:FAMILY|COMMAND" to the
  // framework's families or the plugin of that name, every other name to the invoke handler.
  void invoke(Invoke call) const;
  // The origin of the application's own pages; a page from any other origin gets no command.
  void set_app_origin(std::string origin) const;
  std::string app_origin() const;
  OriginKind origin_kind(std::string_view page_origin) const;

  // Events to every window (and native listeners) or to the window of one label. Fails only
  // for an invalid event name.
  tl::expected<void, std::string> emit(std::string_view event, const json::Value& payload) const;
  tl::expected<void, std::string> emit_json(std::string_view event, std::string_view payload_json) const;
  tl::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                          const json::Value& payload) const;
  tl::expected<void, std::string> emit_to(const EventTarget& target, std::string_view event,
                                          std::string_view payload_json) const;
  // A native listener of every emit of `event` to all windows; the handler runs later on the UI
  // thread, so an emitter holding a lock is never re-entered.
  ListenerId listen_any(std::string event, NativeHandler handler) const;
  bool unlisten_any(ListenerId id) const;
  EventHub& events() const;

  tl::expected<Window, std::string> create_window(WindowConfig config) const;
  // Adds an observer of window creation and window events.
  void observe_windows(WindowObserver observer) const;
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;

  // Queues the closure on the UI thread; "UI thread unavailable" once the loop has ended.
  tl::expected<void, std::string> run_on_main_thread(std::function<void()> fn) const;
  platform::UiThread& ui_thread() const;

  // Ends the application with `code` once the exit-requested hook lets it; the first exit that
  // goes through decides the code, later ones are ignored. On the UI thread it is handled at
  // once, from other threads it is queued.
  void exit(int code) const;

  friend bool operator==(const AppHandle& a, const AppHandle& b) { return a.core_ == b.core_; }

 private:
  friend class App;
  friend class Builder;
  friend struct detail::AppCore;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::AppCore> core_;
};

class App {
 public:
  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;

  AppHandle handle() const { return AppHandle(core_); }

  // Runs the UI loop on the calling thread: plugin inits in order, then setup, then events
  // until exit. Answers the exit code, or the error of a plugin init, of setup, or of a loop
  // that cannot run (a second run). An exit requested before run() ends it at once.
  tl::expected<int, std::string> run();

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::AppCore> core_;
};

class Builder {
 public:
  // The clock drives the UI thread's timers; it must outlive the application.
  explicit Builder(Context context, base::Clock& clock = base::system_clock());

  Builder& plugin(Plugin plugin);
  // Register if absent: a second instance of a type is dropped and the first one stays.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (core_) handle().template manage<T>(std::move(value));
    return *this;
  }
  template <class T>
  Builder& manage(T value) {
    if (core_) handle().template manage<T>(std::move(value));
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_exit_requested(ExitRequestedHook hook);

  // Fails for a plugin without a name, with the name of another plugin or of a framework
  // command family. A builder builds once; later calls on it do nothing.
  tl::expected<App, std::string> build();

 private:
  AppHandle handle() const { return AppHandle(core_); }
  std::shared_ptr<detail::AppCore> core_;
  std::optional<std::string> error_;
};

}  // namespace framework
