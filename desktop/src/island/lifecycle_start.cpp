// The lifecycle's start and the ports bound to the real main window and the desktop.
#include "island/lifecycle_start.hpp"

#include <utility>
#include <variant>

#include "island/island_exit.hpp"
#include "island/motion_action.hpp"
#include "island/presentation.hpp"
#include "island/visibility.hpp"
#include "island/webview_suspend.hpp"
#include "json/codec.hpp"

namespace quillet::island {

// Connects the lifecycle to the real window, desktop and event channel, and starts it on the first
// Ready action. lifecycle_verdict is the outer step: it passes each action to start_lifecycle,
// which installs the record if needed and then lets refresh_lifecycle_state decide whether the
// action is consumed. main_window_ports supplies the functions through which the record acts;
// registration must fill their handles before the ports are moved into it.
void set_search_window_hider(const framework::AppHandle& app, std::function<LifecycleResult()> hide) {
  lifecycle_of(app)->set_search_window_hider(std::move(hide));
}

LifecyclePorts main_window_ports(const framework::AppHandle& app, const framework::Window& main, bool product_shell) {
  LifecyclePorts p;
  p.product_shell = product_shell;
  const auto host = motion_host(app);
  p.foreground = [host] { return desktop_foreground(*host->desktop); };
  // The point selects the island's monitor for the full-screen test. It stays empty when neither a
  // presented centre nor a window position is known.
  p.detect_fullscreen = [app, host, main](WindowId window) {
    // The island's monitor: where it was last presented, else where its window is.
    std::optional<platform::PixelPoint> island_point;
    if (const auto centre = island_hover_context(app).monitor_centre) {
      island_point = platform::PixelPoint{centre->first, centre->second};
    } else if (const auto origin = main.outer_position()) {
      island_point = platform::PixelPoint{origin->x, origin->y};
    }
    return desktop_fullscreen(*host->desktop, *host->monitors, window, island_point);
  };
  p.main_visible = [main] {
    const auto visible = main.is_visible();
    // A failed query therefore makes acknowledge_lifecycle_save refuse the suspension, rather than
    // suspend a page that may be on screen.
    return !visible || *visible;  // unknown counts as visible
  };
  p.set_island_hidden = [app, main](bool hide) { return set_island_hidden(app, main, hide); };
  // The hider captures the application; the lifecycle is reached through it, never held.
  p.hide_search_window = [app]() -> LifecycleResult {
    // Looked up at each call, so a hider set after the start is still used. Having none counts as
    // success.
    const auto hide = lifecycle_of(app)->search_window_hider();
    return hide ? hide() : LifecycleResult{};
  };
  p.present_pending_link_prompt = [host] {
    if (host->present_pending_link_prompt) host->present_pending_link_prompt();
  };
  p.clone_motion_state = [app] { return clone_motion_state(app); };
  p.restore_motion = [app, main](const MotionState& saved) { return restore_motion_state(app, main, saved); };
  p.handle_motion_gesture = [app, main](const MotionAction& action) { return handle_motion_gesture(app, main, action); };
  p.island_expanded = [app] { return is_island_expanded(app); };
  p.expanded_token = [app] { return island_hover_context(app).expanded_token; };
  p.resume_webview = [app] { return resume_main_webview(app); };
  p.request_suspend = [app](std::uint64_t token) { request_webview_suspend(app, token); };
  p.focus_webview = [app, main] { return focus_webview_and_emit(app, main, kLifecycleFocusEvent); };
  p.emit_state = [app](const LifecycleStatus& status) -> LifecycleResult {
    // The status goes through its JSON text because the event takes a parsed value; a parse
    // failure is returned like a failed emit.
    auto payload = json::parse(json::to_json(status));
    if (!payload) return tl::unexpected(payload.error());
    return app.emit(kLifecycleStateEvent, *payload);
  };
  // The result is dropped because this is already the route for reporting errors.
  p.emit_error = [app](const std::string& text) { (void)app.emit(kIslandErrorEvent, json::Value(text)); };
  return p;
}

tl::expected<bool, std::string> start_lifecycle(const framework::AppHandle& app, const framework::Window& main,
                                                const MotionAction& action, bool product_shell) {
  const auto lifecycle = lifecycle_of(app);
  // Only Ready creates the record, and only once. Earlier actions fall through to the refresh,
  // which answers false without a record.
  if (std::holds_alternative<motion_action::Ready>(action) && !has_lifecycle(*lifecycle)) {
    auto ports = main_window_ports(app, main, product_shell);
    // Fills the handles inside ports, so even a partial registration can be released through them.
    auto registered = register_lifecycle_window(app, product_shell, ports.handles);
    if (!registered) {
      // Dropping the half-built record releases what was registered; the island then opens
      // as if it had no lifecycle.
      install_lifecycle(*lifecycle, std::move(ports));
      shutdown_lifecycle(*lifecycle);
      // The island is opened first and Ready passed on afterwards. An error from either step is
      // returned in place of the registration error.
      if (auto opened = handle_motion_gesture(app, main, motion_action::Target{true, std::nullopt}); !opened) {
        return tl::unexpected(opened.error());
      }
      if (auto ready = handle_motion_gesture(app, main, motion_action::Ready{}); !ready) {
        return tl::unexpected(ready.error());
      }
      // Returned even though the island has opened, so the caller still learns that it runs
      // without a lifecycle.
      return tl::unexpected(std::move(registered.error()));
    }
    install_lifecycle(*lifecycle, std::move(ports));
    const auto host = motion_host(app);
    // Both services are optional host functions and start only after a successful registration,
    // once per installed record.
    if (host->start_link_prompt_service) host->start_link_prompt_service(main);
    // The island works on without clipboard capture.
    if (host->start_clipboard_service) {
      if (auto started = host->start_clipboard_service(); !started) {
        (void)app.emit(kIslandErrorEvent, json::Value(std::string(kClipboardStartFailedText)));
      }
    }
  }
  // The Ready that created the record is also refreshed here, which makes the first full-screen
  // check and announces the first state.
  return refresh_lifecycle_state(*lifecycle, action);
}

LifecycleVerdict lifecycle_verdict(const framework::AppHandle& app, const framework::Window& main,
                                   const MotionAction& action, bool product_shell) {
  // After the island's exit nothing starts again and nothing is consumed.
  if (island_exit_done(app)) return std::monostate{};
  auto verdict = start_lifecycle(app, main, action, product_shell);
  if (!verdict) return tl::unexpected(std::move(verdict.error()));
  if (*verdict) return ActionConsumed{};
  return std::monostate{};
}

}  // namespace quillet::island
