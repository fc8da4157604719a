// The framework's own command families as pages call them: events (listen, unlisten, emit),
// the application's identity, and operations on the calling window.
#include <algorithm>
#include <cstdint>
#include <string>

#include "app_core.hpp"
#include "framework/families.hpp"
#include "json/write.hpp"

namespace framework::detail {
namespace {

// The call was taken and is answered with this error.
bool refuse(Invoke& call, const std::string& text) {
  // True means that the command is known and answered, even with an error. False is kept for
  // unknown commands, whose resolver stays untouched.
  call.resolver.reject(text);
  return true;
}

bool answer(Invoke& call, const json::Value& value) {
  call.resolver.resolve(value);
  return true;
}

// Arguments are read one at a time, and the first that is missing or of the wrong type answers the
// call with its error.
bool event_command(const AppHandle& app, std::string_view command, Invoke& call) {
  const auto args = call.arguments();
  if (command == "listen") {
    auto event = args.get<std::string>("event");
    if (!event) return refuse(call, event.error());
    // Two layers: the outer one fails on an id of the wrong type, the inner one is empty when the
    // page gave no id.
    auto id = args.get<std::optional<std::uint64_t>>("id");
    if (!id) return refuse(call, id.error());
    // A call without a JSON body, like one without a target, passes null on, and read_event_target
    // decides what that means.
    const auto* body = call.json_body();
    auto target = read_event_target(body ? body->find("target") : nullptr);
    if (!target) return refuse(call, target.error());
    // This tests whether an id was given, not its value: an id of 0 is still the page's own
    // choice.
    if (*id) {
      // The listener is filed under the calling window, which comes from the call itself and not
      // from an argument, so a page cannot listen in another's name.
      auto done = app.events().listen(call.window, std::move(*event), std::move(*target), **id);
      if (!done) return refuse(call, done.error());
      call.resolver.resolve(json::Value(**id));
    } else {
      auto assigned = app.events().listen(call.window, std::move(*event), std::move(*target));
      if (!assigned) return refuse(call, assigned.error());
      // The page needs the assigned id to unlisten later.
      call.resolver.resolve(json::Value(*assigned));
    }
    return true;
  }
  if (command == "unlisten") {
    auto event = args.get<std::string>("event");
    if (!event) return refuse(call, event.error());
    // Unlike in listen, the id is required here.
    auto id = args.get<std::uint64_t>("id");
    if (!id) return refuse(call, id.error());
    app.events().unlisten(call.window, *event, *id);
    // The answer is null whether or not such a listener existed.
    call.resolver.resolve(json::Value());
    return true;
  }
  if (command == "emit" || command == "emit_to") {
    auto event = args.get<std::string>("event");
    if (!event) return refuse(call, event.error());
    const auto* body = call.json_body();
    const auto* payload = body ? body->find("payload") : nullptr;
    // A missing payload and an explicit null both become the text null. The value is written out
    // once, here, and handed on as text.
    const std::string text = payload ? json::to_text(*payload) : std::string("null");
    // Plain emit keeps this default target; only emit_to reads one from the body, and it fails if
    // that cannot be read.
    EventTarget target;
    if (command == "emit_to") {
      auto read = read_event_target(body ? body->find("target") : nullptr);
      if (!read) return refuse(call, read.error());
      target = std::move(*read);
    }
    // On success map turns the empty result into JSON null; an error passes through it unchanged
    // and rejects the call.
    call.resolver.respond(app.emit_to(target, *event, text).map([] { return json::Value(); }));
    return true;
  }
  return false;
}

// These commands take no arguments and answer from the application's context, so they work
// whatever the state of the calling window.
bool app_command(const AppHandle& app, std::string_view command, Invoke& call) {
  const auto& context = app.context();
  if (command == "version") return answer(call, context.version);
  if (command == "name") return answer(call, context.product_name);
  if (command == "identifier") return answer(call, context.identifier);
  return false;
}

json::Value size_value(Size s) { return json::Object{{"height", s.height}, {"width", s.width}}; }

// Brings results of different types to the one type that window_command answers with: an error is
// passed on as it is, and to_value runs only on success.
template <class T, class F>
tl::expected<json::Value, std::string> query(const tl::expected<T, std::string>& result, F&& to_value) {
  if (!result) return tl::unexpected(result.error());
  return to_value(*result);
}

// The counterpart of query for operations that return nothing: success becomes JSON null.
tl::expected<json::Value, std::string> done(const tl::expected<void, std::string>& result) {
  if (!result) return tl::unexpected(result.error());
  return json::Value();
}

bool window_command(const AppHandle& app, std::string_view command, Invoke& call) {
  // Every operation acts on the calling window.
  const auto window = app.get_window(call.window);
  const auto flag = [](bool b) { return json::Value(b); };
  // The window may be gone by the time its call is handled.
  if (!window) {
    // An unknown command must give false here as well, so that it is reported the same way with or
    // without a window. A command added below therefore has to be in the family's list too.
    const auto& known = find_family("window")->commands;
    if (std::find(known.begin(), known.end(), command) == known.end()) return false;
    return refuse(call, std::string(kWindowNotFound));
  }
  tl::expected<json::Value, std::string> result;
  const Window& w = *window;
  if (command == "start_dragging") {
    result = done(w.start_dragging());
  } else if (command == "minimize") {
    result = done(w.minimize());
  } else if (command == "unminimize") {
    result = done(w.unminimize());
  } else if (command == "maximize") {
    result = done(w.maximize());
  } else if (command == "unmaximize") {
    result = done(w.unmaximize());
  } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    result = done(w.toggle_maximize());
  } else if (command == "show") {
    result = done(w.show());
  } else if (command == "hide") {
    result = done(w.hide());
  } else if (command == "set_focus") {
    result = done(w.set_focus());
  } else if (command == "close") {
    result = done(w.close());
  } else if (command == "is_maximized") {
    result = query(w.is_maximized(), flag);
  } else if (command == "is_minimized") {
    result = query(w.is_minimized(), flag);
  } else if (command == "is_visible") {
    result = query(w.is_visible(), flag);
  } else if (command == "is_focused") {
    result = query(w.is_focused(), flag);
  } else if (command == "outer_position") {
    result = query(w.outer_position(), [](Position p) { return json::Value(json::Object{{"x", p.x}, {"y", p.y}}); });
  } else if (command == "inner_size" || command == "outer_size") {
    result = query(w.inner_size(), size_value);
  } else if (command == "scale_factor") {
    result = query(w.scale_factor(), [](double s) { return json::Value(s); });
  } else if (command == "title") {
    // The title is taken out of the window's whole state.
    result = query(w.state(), [](const WindowState& s) { return json::Value(s.title); });
  } else {
    // Leaves before the respond below, so the call is still unanswered and the caller can report
    // the unknown command.
    return false;
  }
  // The only answer for all the branches above, which just set the result; one that answered by
  // itself would answer twice.
  call.resolver.respond(result);
  return true;
}

}  // namespace

// Must name the same families as handle_builtin: one listed only here would be claimed as built in
// and then have each command come back as unknown.
bool is_builtin_family(std::string_view family) { return family == "event" || family == "app" || family == "window"; }

// False, for an unknown family or command, means that nothing was answered and the caller still
// has to do it.
bool handle_builtin(const AppHandle& app, std::string_view family, std::string_view command, Invoke& call) {
  if (family == "event") return event_command(app, command, call);
  if (family == "app") return app_command(app, command, call);
  if (family == "window") return window_command(app, command, call);
  return false;
}

}  // namespace framework::detail
