// Building and running the application, routing calls, and the handle's services.
#include "framework/app.hpp"

#include <utility>

#include "app_core.hpp"
#include "base/try.hpp"
#include "framework/families.hpp"
#include "json/write.hpp"

namespace framework {

using detail::AppCore;

std::string command_not_found(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not found");
  return text;
}

namespace {

// Exceptions from hooks must not unwind the UI loop. False when `fn` threw.
template <class F>
bool guarded(F&& fn) noexcept {
  // The result of `fn` is dropped: false means that it threw, not that it returned a failure.
  try {
    fn();
    return true;
  } catch (...) {
    return false;
  }
}

// Settles one call on the UI thread. The order matters: permission comes first, then a faulty
// body, then the handler, so a page without permission hears neither about its arguments nor
// whether the command exists.
void route(const std::shared_ptr<AppCore>& core, Invoke call) {
  const AppHandle app = core->handle();
  // The origin is judged when the call is routed, not when it was made. origin_kind() takes the
  // core's mutex and releases it again, so no handler below runs under that lock.
  const auto origin = app.origin_kind(call.origin);
  const auto* authority = core->context.authority.get();
  // A context without an authority permits nothing, rather than everything.
  if (authority == nullptr) {
    call.resolver.reject(not_allowed_by_acl(call.command));
    return;
  }
  if (auto allowed = authority->check(call.command, call.window, origin); !allowed) {
    call.resolver.reject(std::move(allowed.error()));
    return;
  }
  if (call.body_error) {
    call.resolver.reject(std::move(*call.body_error));
    return;
  }

  // Stays false until somebody claims the command, so each path below that finds no taker ends as
  // "not found".
  bool handled = false;
  const bool finished = guarded([&] {
    PluginCommand split;
    // A command of the form "plugin:notes|ping" goes to its family alone. If no plugin takes it,
    // the early return keeps it from falling through to the application's invoke handler.
    if (split_plugin_command(call.command, split)) {
      if (detail::is_builtin_family(split.family)) {
        handled = detail::handle_builtin(app, split.family, split.command, call);
        return;
      }
      for (const auto& plugin : core->plugins) {
        // A plugin registered without an invoke function is passed over, so its commands end as
        // not found.
        if (plugin.name == split.family && plugin.invoke) {
          handled = plugin.invoke(app, call);
          return;
        }
      }
      return;
    }
    if (core->invoke_handler) handled = core->invoke_handler(app, call);
  });
  // A handler that threw knew the command; a resolver it took along answers when dropped.
  if (!finished) call.resolver.reject(ended_without_answer(call.command));
  // After a throw `handled` is still false, so this reject follows the one above. The page must
  // get one answer only, which relies on the resolver keeping the first and ignoring later ones.
  if (!handled) call.resolver.reject(command_not_found(call.command));
}

// A call queued for the UI thread; when the loop drops it unrun, the page hears why.
struct QueuedCall {
  QueuedCall(std::shared_ptr<AppCore> c, Invoke i) : core(std::move(c)), call(std::move(i)) {}
  // Declaring the destructor suppresses the implicit move, so it is asked for here. The moved-from
  // object still has `ran` false and rejects through its emptied resolver when destroyed, so that
  // reject must have no effect.
  QueuedCall(QueuedCall&& other) noexcept = default;
  ~QueuedCall() {
    if (!ran) call.resolver.reject(std::string(platform::kUiThreadUnavailable));
  }
  void operator()() {
    // Set before routing, because route() moves the call away and the destructor must then leave
    // the answer to the resolver's new holder.
    ran = true;
    route(core, std::move(call));
  }
  std::shared_ptr<AppCore> core;
  Invoke call;
  bool ran = false;
};

// Asks the exit hook, then records the code and ends the loop. The mutex is not held while the
// hook runs, because the hook may use handle methods that take the same non-recursive mutex.
void finish_exit(const std::shared_ptr<AppCore>& core, int code) {
  ExitRequest request(code);
  {
    std::lock_guard lock(core->mutex);
    // Once a code is recorded the hook is not asked again.
    if (core->exit_code) return;
  }
  // A hook that throws before calling prevent_exit() does not hold the exit back.
  if (core->on_exit_requested) guarded([&] { core->on_exit_requested(core->handle(), request); });
  if (request.prevented()) return;
  {
    std::lock_guard lock(core->mutex);
    // Checked again because the hook ran without the lock and may itself have called exit(). If
    // the hook for code 1 exits with 2 and that goes through, 2 is already recorded and 1 is
    // dropped here.
    if (core->exit_code) return;
    core->exit_code = code;
  }
  core->ui.quit();
}

// What a window's own page hears of the event: its blur, its new outer position or inner size
// (physical pixels), as the page's window handle listens for them.
std::optional<std::pair<std::string_view, std::string>> page_window_event(const WindowEvent& event) {
  // Only the loss of focus reaches the page; a gain falls through to the empty result at the end.
  if (const auto* focus = std::get_if<window_event::Focused>(&event); focus && !focus->focused) {
    return std::pair<std::string_view, std::string>{"window://blur", "null"};
  }
  if (const auto* moved = std::get_if<window_event::Moved>(&event)) {
    return std::pair<std::string_view, std::string>{
        "window://moved",
        "{\"x\":" + std::to_string(moved->position.x) + ",\"y\":" + std::to_string(moved->position.y) + "}"};
  }
  if (const auto* resized = std::get_if<window_event::Resized>(&event)) {
    return std::pair<std::string_view, std::string>{
        "window://resized", "{\"width\":" + std::to_string(resized->size.width) +
                                ",\"height\":" + std::to_string(resized->size.height) + "}"};
  }
  return std::nullopt;
}

// Connects the window registry to observers, pages and the window hook. The handlers belong to a
// registry that lives inside the core, so they hold it weakly; a shared pointer would form a cycle
// and the core would never be freed.
void install_window_hooks(const std::shared_ptr<AppCore>& core) {
  const std::weak_ptr<AppCore> weak = core;
  core->windows.set_event_handler([weak](const Window& window, WindowEvent event) {
    const auto core = weak.lock();
    if (!core) return;
    // The page of a destroyed window is gone at once, so no later emit reaches its sink.
    if (std::holds_alternative<window_event::Destroyed>(event)) core->events.detach(window.label());
    // Observers run at once on the thread that raised the event, in the order they were
    // registered, while the application's hook further down is queued for the UI thread.
    for (const auto& observer : core->observers()) {
      if (observer->changed) guarded([&] { observer->changed(window, event); });
    }
    if (const auto own = page_window_event(event)) {
      core->events.emit_to(EventTarget::window(window.label()), own->first, own->second);
    }
    if (!core->on_window_event) return;
    (void)core->ui.post([weak, window, event = std::move(event)] {
      // The core is looked up again when the task runs, since the queue holds no claim on it. If
      // the post fails, the hook just misses this event.
      if (const auto core = weak.lock()) guarded([&] { core->on_window_event(core->handle(), window, event); });
    });
  });
  core->windows.set_visibility_handler([weak](const Window& window) {
    const auto core = weak.lock();
    if (!core) return;
    for (const auto& observer : core->observers()) {
      if (observer->shown_or_hidden) guarded([&] { observer->shown_or_hidden(window); });
    }
  });
  // Success means only that the request was queued. The window stays open until the UI thread has
  // asked the hook.
  core->windows.set_close_handler([weak](const Window& window) -> tl::expected<void, std::string> {
    const auto core = weak.lock();
    if (!core) return base::fail(kWindowNotFound);
    return core->ui.post([weak, window] {
      const auto core = weak.lock();
      // The window may have been destroyed between the request and this task, for instance by an
      // earlier close request.
      if (!core || !window.is_open()) return;
      const window_event::CloseRequested request;
      if (core->on_window_event) {
        // The hook gets a copy of `request` inside the WindowEvent, yet prevented() is read from
        // the original, so both must share one flag.
        guarded([&] { core->on_window_event(core->handle(), window, WindowEvent(request)); });
      }
      if (!request.prevented()) (void)window.destroy();
    });
  });
}

}  // namespace

// ---- AppHandle ----

StateRegistry& AppHandle::states() const { return core_->states; }
const Context& AppHandle::context() const { return core_->context; }
const std::string& AppHandle::package_version() const { return core_->context.version; }

// On the UI thread the call is routed before this returns; from other threads it is queued. If the
// queue refuses it, the dropped QueuedCall rejects it, so the page is still answered.
void AppHandle::invoke(Invoke call) const {
  if (core_->ui.is_ui_thread()) {
    route(core_, std::move(call));
    return;
  }
  (void)core_->ui.post(QueuedCall(core_, std::move(call)));
}

void AppHandle::set_app_origin(std::string origin) const {
  std::lock_guard lock(core_->mutex);
  core_->app_origin = std::move(origin);
}

// Returns a copy, because the lock ends with the function.
std::string AppHandle::app_origin() const {
  std::lock_guard lock(core_->mutex);
  return core_->app_origin;
}

OriginKind AppHandle::origin_kind(std::string_view page_origin) const {
  std::lock_guard lock(core_->mutex);
  // Before the pages have an origin, none is local.
  if (!core_->app_origin.empty() && page_origin == core_->app_origin) return OriginKind::local;
  return OriginKind::remote;
}

tl::expected<void, std::string> AppHandle::emit(std::string_view event, const json::Value& payload) const {
  return emit_to(EventTarget::any(), event, json::to_text(payload));
}

// The payload must already be JSON text; it is passed on here without being parsed.
tl::expected<void, std::string> AppHandle::emit_json(std::string_view event, std::string_view payload_json) const {
  return emit_to(EventTarget::any(), event, payload_json);
}

tl::expected<void, std::string> AppHandle::emit_to(std::string_view label, std::string_view event,
                                                   const json::Value& payload) const {
  return emit_to(EventTarget::any_label(std::string(label)), event, json::to_text(payload));
}

tl::expected<void, std::string> AppHandle::emit_to(const EventTarget& target, std::string_view event,
                                                   std::string_view payload_json) const {
  // The emit methods all end up here, so this is the one check of the event name. Having no
  // listener is not an error.
  if (!is_valid_event_name(event)) return tl::unexpected(invalid_event_name(event));
  core_->events.emit_to(target, event, payload_json);
  return {};
}

// The handler is shared by the queued tasks instead of being copied into each, and the message is
// copied because it is read later. A task queued before unlisten_any() can still run after it.
ListenerId AppHandle::listen_any(std::string event, NativeHandler handler) const {
  auto shared = std::make_shared<NativeHandler>(std::move(handler));
  const std::weak_ptr<AppCore> weak = core_;
  return core_->events.listen_native(std::move(event), EventTarget::any(), [weak, shared](const EventMessage& m) {
    if (const auto core = weak.lock()) (void)core->ui.post([shared, m] { guarded([&] { (*shared)(m); }); });
  });
}

bool AppHandle::unlisten_any(ListenerId id) const { return core_->events.unlisten_native(id); }

EventHub& AppHandle::events() const { return core_->events; }

tl::expected<Window, std::string> AppHandle::create_window(WindowConfig config) const {
  auto window = QUILLET_TRY(core_->windows.create(std::move(config)));
  for (const auto& observer : core_->observers()) {
    if (observer->created) guarded([&] { observer->created(window); });
  }
  return window;
}

// Observers are stored as shared constants, so a walk over the copied list stays valid while
// another is added; the new one is heard from the next event on.
void AppHandle::observe_windows(WindowObserver observer) const {
  std::lock_guard lock(core_->mutex);
  core_->window_observers.push_back(std::make_shared<const WindowObserver>(std::move(observer)));
}

std::optional<Window> AppHandle::get_window(std::string_view label) const { return core_->windows.get(label); }

std::vector<Window> AppHandle::windows() const { return core_->windows.windows(); }

// An exception from `fn` is swallowed, and the caller learns only whether the task was queued.
tl::expected<void, std::string> AppHandle::run_on_main_thread(std::function<void()> fn) const {
  return core_->ui.post([fn = std::move(fn)] { guarded(fn); });
}

platform::UiThread& AppHandle::ui_thread() const { return core_->ui; }

void AppHandle::exit(int code) const {
  // On the UI thread the exit is decided before this returns, so of two calls in a row the first
  // one's code stands.
  if (core_->ui.is_ui_thread()) {
    finish_exit(core_, code);
    return;
  }
  const auto posted = core_->ui.post([core = core_, code] { finish_exit(core, code); });
  if (posted) return;
  // No loop to ask: an exit before run() ends the run at once; after the loop it changes nothing.
  std::lock_guard lock(core_->mutex);
  if (!core_->run_started && !core_->exit_code) core_->exit_code = code;
}

// ---- App ----

tl::expected<int, std::string> App::run() {
  // A reference of its own keeps the core alive until the loop has ended.
  const auto core = core_;
  {
    std::lock_guard lock(core->mutex);
    if (core->run_started) return base::fail(platform::kUiThreadUnavailable);
    core->run_started = true;
    // An exit requested before the run returns its code without starting the loop, a plugin or
    // setup.
    if (core->exit_code) return *core->exit_code;
  }
  std::optional<std::string> failure;
  const auto exiting = [&core] {
    std::lock_guard lock(core->mutex);
    return core->exit_code.has_value();
  };
  auto ran = core->ui.run([&] {
    const AppHandle app = core->handle();
    // Plugins start in registration order, and the first failure or exit stops the rest as well as
    // setup.
    for (const auto& plugin : core->plugins) {
      if (!plugin.init) continue;
      tl::expected<void, std::string> done;
      // Exceptions become a plain error naming the plugin; their own text is not passed on.
      try {
        done = plugin.init(app);
      } catch (...) {
        done = tl::unexpected("plugin " + plugin.name + " failed to start");
      }
      if (!done) failure = std::move(done.error());
      if (failure || exiting()) {
        core->ui.quit();
        return;
      }
    }
    if (!core->setup) return;
    tl::expected<void, std::string> done;
    try {
      done = core->setup(app);
    } catch (...) {
      done = base::fail("setup failed");
    }
    if (!done) {
      failure = std::move(done.error());
      core->ui.quit();
    }
  });
  QUILLET_TRY(std::move(ran));
  // A failed start outranks any exit code recorded along the way.
  if (failure) return base::fail(std::move(*failure));
  std::lock_guard lock(core->mutex);
  // Zero stands for a loop that ended without a recorded code.
  return core->exit_code.value_or(0);
}

// ---- Builder ----

Builder::Builder(Context context, base::Clock& clock) : core_(std::make_shared<AppCore>(std::move(context), clock)) {
  // handle() locks this pointer, so it must be set before any handle is made. AppCore's
  // constructor could not do it, since no shared_ptr owns the object yet.
  core_->self = core_;
  install_window_hooks(core_);
}

// The first error sticks: later plugins are ignored and build() reports it, which lets calls be
// chained without checks in between.
Builder& Builder::plugin(Plugin plugin) {
  if (error_ || !core_) return *this;
  if (plugin.name.empty()) {
    error_ = "a plugin needs a name";
  } else if (detail::is_builtin_family(plugin.name)) {
    error_ = "plugin name " + plugin.name + " is a framework command family";
  } else {
    // Names must be unique because route() stops at the first plugin whose name matches.
    for (const auto& p : core_->plugins) {
      if (p.name == plugin.name) error_ = "plugin " + plugin.name + " registered twice";
    }
  }
  if (!error_) core_->plugins.push_back(std::move(plugin));
  return *this;
}

// A later call replaces the earlier hook. After a successful build() the builder has no core left
// and the call does nothing.
Builder& Builder::setup(SetupHook hook) {
  if (core_) core_->setup = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
  if (core_) core_->on_window_event = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  if (core_) core_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::on_exit_requested(ExitRequestedHook hook) {
  if (core_) core_->on_exit_requested = std::move(hook);
  return *this;
}

tl::expected<App, std::string> Builder::build() {
  if (!core_) return base::fail("builder already used");
  if (error_) return tl::unexpected(*error_);
  // Moving the core out is what marks the builder as used. After an error it stays in place, so
  // build() reports the same error again.
  return App(std::move(core_));
}

}  // namespace framework
