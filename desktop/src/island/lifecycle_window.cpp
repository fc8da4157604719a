// The lifecycle window's handlers. They run where the desktop delivers (the UI thread) and never
// let an error out: a failed post is dropped, and the pump runs again at the next check.
#include "island/lifecycle_window.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "island/fullscreen_rule.hpp"
#include "island/island.hpp"
#include "island/motion_host.hpp"
#include "island/presentation.hpp"
#include "island/visibility.hpp"
#include "base/try.hpp"

namespace quillet::island {
namespace {

bool is_button_down(platform::MouseMessage message) {
  using platform::MouseMessage;
  return message == MouseMessage::left_down || message == MouseMessage::right_down ||
         message == MouseMessage::middle_down || message == MouseMessage::x_down;
}

// The flag is cleared before the pump runs, so an event arriving during the pump posts another
// check. Cleared afterwards, such an event would find the flag still set and its check would be
// lost.
void run_check(Lifecycle& lifecycle) {
  lifecycle.check_posted.store(false);
  run_lifecycle_pump(lifecycle);
}

// Joins bursts of events into one queued check: the first caller turns the flag from false to true
// and posts, later callers return until run_check clears it. When the post fails the flag is taken
// back, or no later event could post again.
void post_check(const framework::AppHandle& app) {
  const auto lifecycle = lifecycle_of(app);
  if (lifecycle->check_posted.exchange(true)) return;
  if (!app.ui_thread().post([app] { run_check(*lifecycle_of(app)); })) lifecycle->check_posted.store(false);
}

// A display, composition or power change: the solid-colour reason is probed afresh and every
// material rebuilt.
void wake_material(const framework::AppHandle& app) {
  // The remembered reason is dropped at once, while the request only leads to a posted message.
  // Two wakes in a row therefore forget twice but are dispatched once, with their reasons
  // combined.
  if (const auto hooks = material_hooks(app); hooks.forget_fallback_reason) hooks.forget_fallback_reason();
  material_wake().request(kEnvironmentChanged);
}

// True when the solid-colour reason changed (the material host then woke every material).
bool refresh_solid_colour_fallback(const framework::AppHandle& app) {
  // Without the hook the answer is false, so callers act as if the reason had not changed.
  const auto hooks = material_hooks(app);
  return hooks.refresh_solid_colour_fallback && hooks.refresh_solid_colour_fallback();
}

void call(const std::function<void()>& step) {
  // Host callbacks are optional, and calling an empty std::function would throw.
  if (step) step();
}

// Cases that break out of the switch end in a lifecycle check; those that return have nothing the
// pump needs to look at.
void on_broadcast(const framework::AppHandle& app, platform::Broadcast what) {
  using platform::Broadcast;
  const auto host = motion_host(app);
  switch (what) {
    case Broadcast::setting_change:
      // A changed reason has already woken every material, so the separate motion refresh is
      // posted only when it stayed the same.
      if (!refresh_solid_colour_fallback(app)) post_motion_refresh(app);
      break;
    case Broadcast::display_change:
      call(host->hide_current_clipboard_window);
      wake_material(app);
      break;
    case Broadcast::power_setting_change:
      // Only a changed solid-colour reason matters here.
      if (!refresh_solid_colour_fallback(app)) return;
      call(host->present_pending_link_prompt);
      break;
    case Broadcast::power_resume:
      call(host->hide_current_clipboard_window);
      wake_material(app);
      call(host->present_pending_link_prompt);
      break;
    case Broadcast::power_other:
      call(host->hide_current_clipboard_window);
      call(host->present_pending_link_prompt);
      break;
    case Broadcast::composition_changed:
      wake_material(app);
      break;
    case Broadcast::colorization_changed:
      // Switching transparency effects off comes this way: only a changed reason matters.
      (void)refresh_solid_colour_fallback(app);
      return;
    case Broadcast::clipboard_update:
      if (has_lifecycle(app)) call(host->clipboard_update);
      return;
  }
  post_check(app);
}

// Another window's event: only the foreground window and the session's window matter.
void on_window_event(const framework::AppHandle& app, const platform::Desktop& desktop,
                     platform::WindowEvent event, platform::DesktopWindowId window, std::int32_t object) {
  // A foreground change skips the filters below, since whichever window comes to the front can
  // start or end a full-screen session. The other events arrive for every window on the desktop
  // and must be narrowed first.
  if (event != platform::WindowEvent::foreground) {
    if (object != platform::kWholeWindowObject) return;
    auto& lifecycle = *lifecycle_of(app);
    const auto session_window = lifecycle_fullscreen_window(lifecycle);
    if (window != session_window && window != desktop.foreground()) return;
    // Recorded before the check is posted, so the pump that runs later already knows the session's
    // window is gone.
    if (event == platform::WindowEvent::destroy && window == session_window) note_window_destroyed(lifecycle, window);
  }
  post_check(app);
}

// An id the desktop no longer knows counts as not own.
bool is_own_window(const platform::Desktop& desktop, platform::DesktopWindowId id) {
  const auto w = desktop.window(id);
  return w && w->process == desktop.own_process();
}

// Whether the point lies on the shown framework window of `label`: the desktop does not
// list the program's own web-view windows.
bool lands_on_window(const framework::AppHandle& app, std::string_view label, platform::PixelPoint point) {
  // A missing window is turned into a failed state, so one test below covers no window, an
  // unreadable state, a hidden window and a minimized one.
  const auto window = app.get_window(label);
  const auto state = window ? window->state() : tl::expected<framework::WindowState, std::string>(tl::unexpect, "");
  if (!state || !state->visible || state->minimized) return false;
  // Subtracting in 64 bits keeps points and windows at far ends of the 32-bit range from
  // overflowing.
  const std::int64_t x = point.x - std::int64_t{state->outer_position.x};
  const std::int64_t y = point.y - std::int64_t{state->outer_position.y};
  // The left and top edges are inside, the right and bottom ones outside. For a 400 x 300 window
  // at (100, 100), the point (150, 120) gives (50, 20) and is inside; x = 500 gives 400 and is
  // outside.
  return x >= 0 && y >= 0 && x < state->inner_size.width && y < state->inner_size.height;
}

// Left presses on the recorded preview window.
void note_preview_press(const framework::AppHandle& app, platform::MouseMessage message, platform::PixelPoint point) {
  using platform::MouseMessage;
  if (message != MouseMessage::left_down && message != MouseMessage::left_up) return;
  const auto record = preview_press_record(app);
  if (!record.window) return;
  // A release is passed on wherever it happens, with on_preview false and no window lookup, so a
  // press that began on the preview can end outside it.
  const bool on_preview = message == MouseMessage::left_down && lands_on_window(app, *record.window, point);
  note_preview_mouse(app, message == MouseMessage::left_down, on_preview, point.x, point.y);
}

// A press outside the recorded clipboard window; every press counts while none is recorded.
bool outside_clipboard_window(const framework::AppHandle& app, const ClipboardClickRecord& record,
                              platform::DesktopWindowId root, platform::PixelPoint point) {
  if (record.window == 0) return true;
  // Both tests are needed: the root id covers a window the desktop lists, the label covers the
  // web-view window it does not.
  return root != record.window && !lands_on_window(app, "clipboard", point);
}

// Runs inside the mouse hook, so it only gathers facts and posts; the host's outside-click
// callbacks run later from the UI thread's queue.
void on_mouse(const framework::AppHandle& app, const platform::Desktop& desktop, platform::MouseMessage message,
              platform::PixelPoint point) {
  // Comes before the button filter because the preview also needs left_up, which is_button_down
  // rejects.
  note_preview_press(app, message, point);
  if (!is_button_down(message)) return;
  const auto w = desktop.window_from_point(point);
  const auto facts = desktop.window(w);
  // A zero root falls back to the window itself, and a zero root owner to the root, so the checks
  // below always have a usable id.
  const auto root = facts && facts->root != 0 ? facts->root : w;
  const auto owner = facts && facts->root_owner != 0 ? facts->root_owner : root;

  const auto clipboard = clipboard_click_record(app);
  // Session 0 means no clipboard window is being watched.
  if (clipboard.session != 0 && outside_clipboard_window(app, clipboard, root, point)) {
    (void)app.ui_thread().post([app, session = clipboard.session] {
      // The session may have closed or been replaced while the post was queued; a click meant for
      // session 3 must not reach session 4.
      if (!has_lifecycle(app) || clipboard_click_record(app).session != session) return;
      const auto host = motion_host(app);
      if (host->clipboard_outside_click) host->clipboard_outside_click(session);
    });
  }

  // The token is 0 while the island is not expanded. Otherwise it ties the click to this one
  // expansion and is compared again when the post runs.
  const std::uint64_t token = island_hover_context(app).expanded_token;
  if (token == 0) return;
  // A press is inside the program if the window, its root or its root owner belongs to it, which
  // also covers popups owned by one of its windows.
  if (is_own_window(desktop, w) || is_own_window(desktop, root) || is_own_window(desktop, owner)) return;
  (void)app.ui_thread().post([app, token] {
    // Collapsed or hidden meanwhile: a stale click.
    if (token != island_hover_context(app).expanded_token || is_lifecycle_hidden(app)) return;
    const auto host = motion_host(app);
    if (host->note_search_outside_click) host->note_search_outside_click(token);
  });
}

// Packs the monitor's top-left corner into one number, x in the high half and y in the low. The
// casts to 32 bits stop a negative y from spilling into x: (1920, -1080) becomes
// 0x00000780FFFFFBC8.
std::uint64_t monitor_key(const platform::MonitorInfo& m) {
  return (std::uint64_t{static_cast<std::uint32_t>(m.bounds.x)} << 32U) | static_cast<std::uint32_t>(m.bounds.y);
}

}  // namespace

void set_clipboard_click_record(const framework::AppHandle& app, ClipboardClickRecord record) {
  lifecycle_of(app)->set_clipboard_click_record(record);
}

ClipboardClickRecord clipboard_click_record(const framework::AppHandle& app) {
  return lifecycle_of(app)->clipboard_click_record();
}

// One counter for the whole process. Readers compare it with a value they kept earlier; it only
// grows by one per change, so a different value means own windows changed in between.
std::atomic<std::uint64_t>& own_window_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

namespace {

struct OwnWindowListener {
  std::mutex mutex;
  std::function<void()> listener;
};

OwnWindowListener& own_window_listener() {
  static auto* held = new OwnWindowListener();  // hooks may still run while statics go away
  return *held;
}

}  // namespace

// Passing nullptr removes the listener. A notification already under way holds its own copy, so
// the old listener can still run once after this returns.
void set_own_window_listener(std::function<void()> listener) {
  auto& held = own_window_listener();
  std::lock_guard lock(held.mutex);
  held.listener = std::move(listener);
}

void note_own_window_change() {
  // Raised before the listener is called, so whoever it wakes already reads the new generation.
  own_window_generation().fetch_add(1);
  std::function<void()> listener;
  {
    auto& held = own_window_listener();
    std::lock_guard lock(held.mutex);
    // Copied under the lock and called outside it, so the listener may itself replace the listener
    // without deadlocking on the mutex.
    listener = held.listener;
  }
  if (listener) listener();
}

// Each step that succeeds leaves its undo function in handles before the next is tried. On an
// error nothing is undone here: the caller must run whatever handles holds by then. A new step has
// to keep this pattern, or a later refusal would leak its registration.
tl::expected<void, std::string> register_lifecycle_window(const framework::AppHandle& app, bool product_shell,
                                                          LifecycleHandles& handles) {
  const auto host = motion_host(app);
  platform::Desktop* desktop = host->desktop;
  auto remember = [desktop](platform::HookId id) { return [desktop, id] { (void)desktop->release(id); }; };

  // Created first because the power notification is registered against the receiver's id.
  auto receiver = desktop->create_receiver([app](platform::Broadcast what) { on_broadcast(app, what); });
  if (!receiver) return base::fail(kReceiverRefusedText);
  handles.destroy_window = remember(*receiver);

  if (auto power = desktop->register_power_notification(*receiver)) {
    handles.unregister_power = remember(*power);
  } else {
    std::fprintf(stderr, "%s%s\n", kPowerNotificationPrefix.data(), power.error().c_str());
  }

  // The own windows' changes only move the sampler's generation; a refusal is not fatal.
  if (auto own = desktop->hook_window_events(platform::WindowEvent::create, platform::WindowEvent::hide, true,
                                             [](platform::WindowEvent, platform::DesktopWindowId, std::int32_t object,
                                                std::int32_t child) {
                                               // Events about parts or children of a window are
                                               // skipped. A window that is created, shown and later
                                               // hidden moves the generation by three.
                                               if (object == platform::kWholeWindowObject &&
                                                   child == platform::kWholeWindowObject) {
                                                 note_own_window_change();
                                               }
                                             })) {
    handles.unhook_win_events.push_back(remember(*own));
  }

  // The prototype shells toggle with Ctrl+Alt+F9; the product shell has the system entry's.
  const platform::Shortcut hot_key{platform::modifier::kControl | platform::modifier::kAlt, "F9"};
  const auto hot_keys = host->hot_keys;
  if (!product_shell && hot_keys) {
    auto registered = hot_keys->register_shortcut(hot_key, [app](const platform::Shortcut&, platform::KeyState state) {
      // The release of the keys is reported too; without this test one press would toggle twice.
      if (state != platform::KeyState::pressed) return;
      (void)app.ui_thread().post([app] {
        const auto lifecycle = lifecycle_of(app);
        // Cleared as in run_check, so events arriving from here on can post a check again.
        lifecycle->check_posted.store(false);
        request_lifecycle_toggle(*lifecycle);
      });
    });
    if (!registered) return base::fail(kHotkeyTakenText);
  }
  if (hot_keys) handles.unregister_hotkey = [hot_keys, hot_key] { (void)hot_keys->unregister(hot_key); };

  using platform::WindowEvent;
  // Three narrow hooks, so the event kinds lying between these ranges are never delivered. They
  // cover all programs, unlike the hook above, and a refusal of any one ends the registration with
  // an error.
  const std::pair<WindowEvent, WindowEvent> ranges[] = {{WindowEvent::foreground, WindowEvent::foreground},
                                                        {WindowEvent::destroy, WindowEvent::hide},
                                                        {WindowEvent::location, WindowEvent::location}};
  for (const auto& [first, last] : ranges) {
    auto hook = desktop->hook_window_events(
        first, last, false, [app, desktop](WindowEvent event, platform::DesktopWindowId w, std::int32_t object,
                                           std::int32_t) { on_window_event(app, *desktop, event, w, object); });
    if (!hook) return base::fail(kWindowEventsRefusedText);
    handles.unhook_win_events.push_back(remember(*hook));
  }

  auto& ui = app.ui_thread();
  // The timer lives in the application's UI thread, so it holds its lifecycle weakly.
  const auto timer = ui.set_repeating_timer(kLifecycleCheckInterval, [weak = std::weak_ptr(lifecycle_of(app))] {
    // The timer already fires on the UI thread, so it runs the check directly instead of posting
    // it.
    if (const auto lifecycle = weak.lock()) run_check(*lifecycle);
  });
  if (!timer) return base::fail(kCheckTimerRefusedText);
  // Holds the UI thread by reference, so it must run while the application still exists.
  handles.kill_check_timer = [&ui, id = *timer] { (void)ui.cancel_timer(id); };

  if (product_shell) {
    auto mouse = desktop->hook_mouse([app, desktop](platform::MouseMessage message, platform::PixelPoint point) {
      on_mouse(app, *desktop, message, point);
    });
    if (!mouse) return base::fail(kOutsideClicksRefusedText);
    handles.unhook_mouse = remember(*mouse);
  }

  // The wake message and the deadline timer reach the material host from the window's queue,
  // never from inside the setter.
  auto poster = [app](std::uint32_t message) {
    // False tells the wake that nothing was queued, either for an unknown message or for a refused
    // post.
    if (message != kMaterialWakeMessage) return false;
    return app.ui_thread()
        .post([app] {
          // An installed dispatch hook takes the reasons itself. They must not be taken before
          // calling it, or it would find none.
          if (const auto hooks = material_hooks(app); hooks.dispatch) {
            hooks.dispatch(app);
            return;
          }
          const auto reasons = material_wake().take_reasons();
          const auto main = app.get_window("main");
          if (reasons == 0 || !main) return;
          refresh_and_present_motion(app, *main, (reasons & kEnvironmentChanged) != 0, true);
        })
        .has_value();
  };
  // One timer for every material deadline: setting it again replaces it.
  auto armed = std::make_shared<std::optional<platform::UiThread::TimerId>>();
  MaterialWake::DeadlineTimer deadline;
  // The timer lives in the application's UI thread, so it holds the records weakly.
  deadline.set = [&ui, armed, weak = std::weak_ptr(island_records(app))](
                     std::uint32_t milliseconds) -> tl::expected<void, std::string> {
    // The old timer is cancelled and its id forgotten before the new one is requested, so a
    // failure below leaves no stale id. Setting 400 ms and then 1500 ms fires once, at 1500.
    if (*armed) (void)ui.cancel_timer(**armed);
    armed->reset();
    auto id = ui.set_timer(std::chrono::milliseconds(milliseconds), [weak] {
      const auto records = weak.lock();
      // If the records are gone, empty hooks take their place and the expiry does nothing.
      if (const auto hooks = records ? records->hooks() : MaterialHooks{}; hooks.deadline_expired) {
        hooks.deadline_expired();
      }
    });
    if (!id) return tl::unexpected(std::move(id.error()));
    *armed = *id;
    return {};
  };
  deadline.kill = [&ui, armed] {
    if (*armed) (void)ui.cancel_timer(**armed);
    armed->reset();
  };
  auto& wake = material_wake();
  // The poster and timer go in first: the request and the rearm below both work through them.
  wake.set_lifecycle_window(std::move(poster), deadline);
  wake.clear_posted();
  // What accumulated before the window existed is posted now, and the deadlines armed.
  wake.request(0);
  if (const auto hooks = material_hooks(app); hooks.rearm) hooks.rearm();
  // The wake is detached before the timer is killed, so no deadline can be armed through it after
  // the kill.
  handles.clear_material_wake = [kill = deadline.kill] {
    material_wake().clear_lifecycle_window();
    material_wake().clear_posted();
    kill();
  };
  return {};
}

ForegroundWindow desktop_foreground(const platform::Desktop& desktop) {
  const auto id = desktop.foreground();
  // Id 0 means no window is in front, and that is never reported as an own window.
  return ForegroundWindow{id, id != 0 && is_own_window(desktop, id)};
}

// Collects what the desktop knows about the window and leaves the verdict to
// detect_fullscreen_foreground. A window that no longer exists gives no match.
std::optional<FullscreenMatch> desktop_fullscreen(const platform::Desktop& desktop,
                                                  const platform::Monitors& monitors, WindowId window,
                                                  std::optional<platform::PixelPoint> island_point) {
  const auto w = desktop.window(window);
  if (!w) return std::nullopt;
  DesktopWindowFacts facts;
  facts.window = w->id;
  facts.process = w->process;
  facts.thread = w->thread;
  facts.visible = w->visible;
  facts.iconic = w->iconic;
  facts.zoomed = w->zoomed;
  facts.cloaked = w->cloaked;
  facts.class_name = w->class_name;
  facts.style = w->style;
  // The frame bounds are preferred; the plain window rectangle serves when the desktop reports
  // none.
  facts.frame = w->frame_bounds.value_or(w->rect);
  // The window's centre decides its monitor: a 1920 x 1080 window at (0, 0) is looked up at (960,
  // 540).
  const platform::PixelPoint centre{static_cast<std::int32_t>(w->rect.x + w->rect.width / 2),
                                    static_cast<std::int32_t>(w->rect.y + w->rect.height / 2)};
  // The lookup can fail or find no monitor, hence the two tests; in either case the monitor facts
  // keep their defaults.
  if (const auto nearest = monitors.monitor_from_point(centre); nearest && *nearest) {
    facts.monitor = monitor_key(**nearest);
    facts.monitor_rect = (*nearest)->bounds;
  }
  // Stays empty without an island point or a monitor for it, and the rule receives it that way.
  // The key is built as for the window, so the two can be compared.
  std::optional<std::uint64_t> island_monitor;
  if (island_point) {
    if (const auto nearest = monitors.monitor_from_point(*island_point); nearest && *nearest) {
      island_monitor = monitor_key(**nearest);
    }
  }
  return detect_fullscreen_foreground(facts, desktop.own_process(), island_monitor);
}

}  // namespace quillet::island
