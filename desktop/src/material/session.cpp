// The material session: failure slots and retries, deadlines and timer 2, the fallback probe,
// the resets and the wake dispatch.
#include "material/session.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include "island/island.hpp"
#include "island/visibility.hpp"
#include "material/backdrop.hpp"
#include "material/popup.hpp"

namespace quillet::material {
namespace {

using SteadyTime = base::Clock::SteadyTime;

// Holds one thread's material state and turns failures, deadlines and environment changes into
// wakes. Failures and refresh deadlines are written to t_session, one timer is kept on the
// earliest of them, and when it fires the due ones become reason bits in the shared wake latch.
// dispatch_material_wake takes those bits, resets what a device or environment change made stale,
// and passes the rest to the windows. As t_session is thread-local, its users must all run on the
// UI thread; MaterialHost guards its own members with a mutex.
thread_local MaterialSession t_session;

std::size_t index(Kind kind) { return static_cast<std::size_t>(kind); }

void write_error(MaterialHost& host, const std::string& line) {
  const auto ports = host.ports();
  if (ports->write_error) {
    ports->write_error(line);
  } else {
    std::fputs(line.c_str(), stderr);
  }
}

// The first reason found wins, so the order decides which text is given. A failed power query
// counts as no battery saver, and a missing EnableTransparency value counts as on.
std::optional<std::string> probe(MaterialHost& host) {
  const auto ports = host.ports();
  if (ports->settings->remote_session()) return std::string(kRemoteSessionText);
  if (ports->settings->high_contrast()) return std::string(kHighContrastText);
  if (const auto power = ports->settings->power_status(); power && power->system_status_flag == 1) {
    return std::string(kBatterySaverText);
  }
  if (read_personalize_dword(host, "EnableTransparency", 1) == 0) return std::string(kTransparencyOffText);
  return std::nullopt;
}

enum class FailureClass { ordinary, device_lost, closed };

// Errors without a code, such as those from error_text, are ordinary and stay with their own kind;
// only the listed codes concern the device slot.
FailureClass classify(const MaterialError& error) {
  if (!error.code) return FailureClass::ordinary;
  switch (*error.code) {
    case kDeviceRemoved:
    case kDeviceHung:
    case kDeviceReset:
    case kDriverInternalError:
    case kAccessLost:
      return FailureClass::device_lost;
    case kObjectClosed:
      return FailureClass::closed;
    default:
      return FailureClass::ordinary;
  }
}

void schedule_retry(MaterialFailureSlot& slot, SteadyTime now, const MaterialError& error) {
  // The first failure waits kFirstRetry and the second kSecondRetry. The third sets no deadline
  // and stores its text, which stays until the slot is reset.
  if (slot.attempts < 2) {
    slot.retry_deadline = now + (slot.attempts == 0 ? kFirstRetry : kSecondRetry);
    slot.attempts += 1;
    return;
  }
  slot.text = error.text;
}

// Once a retry falls due its deadline is cleared, so the slot reports no failure and the new
// attempt is let through, while attempts still remembers the earlier ones.
bool holds_failure(const MaterialFailureSlot& slot) { return slot.retry_deadline || slot.text; }

void keep_earliest(std::optional<SteadyTime>& earliest, const std::optional<SteadyTime>& candidate) {
  if (candidate && (!earliest || *candidate < *earliest)) earliest = candidate;
}

// Clears a due deadline and answers whether it was due.
bool take_due(std::optional<SteadyTime>& deadline, SteadyTime now) {
  // A deadline equal to now is already due.
  if (!deadline || *deadline > now) return false;
  deadline.reset();
  return true;
}

std::uint16_t collect_due_material_deadlines(SteadyTime now) {
  auto& s = t_session;
  // The caller has killed the timer, so nothing is armed; a stale value here could make the next
  // rearm believe the timer was still running.
  s.armed_deadline.reset();
  std::uint16_t bits = 0;
  if (take_due(s.slots[kDeviceSlot].retry_deadline, now)) bits |= island::MaterialWake::kApplyAll;
  for (std::size_t kind = 0; kind < 4; ++kind) {
    // The low four bits ask for a refresh and the next four for an apply: for kind 1 these are
    // 0x02 and 0x20. Failure slots sit one past the kind, since the device has its own slot.
    if (take_due(s.refresh_deadlines[kind], now)) bits |= static_cast<std::uint16_t>(1U << kind);
    if (take_due(s.slots[kind + 1].retry_deadline, now)) bits |= static_cast<std::uint16_t>(0x10U << kind);
  }
  return bits;
}

void emit_preview_dirty(const framework::AppHandle& app, const framework::Window& window) {
  const auto visible = window.is_visible();
  const auto minimized = window.is_minimized();
  // A preview that is hidden, minimized or cannot be queried gets no event.
  if (!visible || !*visible || !minimized || *minimized) return;
  (void)app.emit_to(window.label(), kPreviewDirtyEvent, json::Value());
}

}  // namespace

MaterialError error_text(std::string text) { return MaterialError{std::nullopt, std::move(text)}; }

void MaterialHost::set_ports(MaterialPorts ports) {
  auto shared = std::make_shared<const MaterialPorts>(std::move(ports));
  std::lock_guard lock(mutex_);
  ports_ = std::move(shared);
}

// Callers get a snapshot that stays alive and unchanged even if set_ports swaps in another set
// meanwhile.
std::shared_ptr<const MaterialPorts> MaterialHost::ports() const {
  std::lock_guard lock(mutex_);
  return ports_;
}

void MaterialHost::set_liquid_factory(LiquidRendererFactory factory) {
  std::lock_guard lock(mutex_);
  liquid_factory_ = std::move(factory);
}

LiquidRendererFactory MaterialHost::liquid_factory() const {
  std::lock_guard lock(mutex_);
  return liquid_factory_;
}

std::shared_ptr<MaterialHost> material_host(const framework::AppHandle& app) {
  // Register-if-absent keeps the first instance, so racing first uses share one.
  if (auto found = app.try_state<MaterialHost>()) return found;
  (void)app.manage(std::make_shared<MaterialHost>());
  return app.state<MaterialHost>();
}

// Returns a copy, so changing it does not affect the session.
MaterialSession material_session() { return t_session; }

// Touches only the shared latch and not t_session, so it works from other threads too.
void request_material_refresh(Kind kind) {
  island::material_wake().request(static_cast<std::uint16_t>(0x10U << index(kind)));
}

std::optional<std::string> solid_colour_fallback_reason(MaterialHost& host) {
  // The outer optional tells whether the probe has run and the inner one whether it found a
  // reason, so "no reason" is cached as well.
  if (t_session.fallback_reason) return *t_session.fallback_reason;
  auto reason = probe(host);
  t_session.fallback_reason = reason;
  return reason;
}

bool refresh_solid_colour_fallback(MaterialHost& host) {
  auto reason = probe(host);
  const auto previous = std::exchange(t_session.fallback_reason, reason);
  // The first refresh has nothing to compare with and reports no change. Going from no reason to a
  // reason, or back, does count.
  const bool changed = previous.has_value() && *previous != reason;
  if (changed) island::material_wake().request(island::MaterialWake::kEnvironment);
  return changed;
}

void forget_solid_colour_fallback() { t_session.fallback_reason.reset(); }

void record_material_failure(MaterialHost& host, Kind kind, const MaterialError& error) {
  const auto failure = classify(error);
  auto& s = t_session;
  std::size_t slot = slot_of(kind);
  if (failure != FailureClass::ordinary) {
    s.device_state = failure == FailureClass::device_lost ? DeviceState::lost : DeviceState::closed;
    // Remembers which kind met the closed object, because only a success of that kind may end the
    // closed state.
    if (failure == FailureClass::closed) s.closed_kind = kind;
    slot = kDeviceSlot;
  }
  schedule_retry(s.slots[slot], host.ports()->clock->steady_now(), error);
  if (failure != FailureClass::ordinary) island::material_wake().request(island::MaterialWake::kDeviceFailed);
  rearm_material_deadline_timer(host);
}

void record_material_success(Kind kind, bool clear_device) {
  auto& s = t_session;
  // Resets the attempts along with the deadline and text, so a later failure starts again at the
  // first retry.
  s.slots[slot_of(kind)] = {};
  const bool closed_here = s.device_state == DeviceState::closed && s.closed_kind == kind;
  // A lost device ends only with a success that sets clear_device, whichever kind reports it.
  if (closed_here || (s.device_state == DeviceState::lost && clear_device)) {
    s.slots[kDeviceSlot] = {};
    s.device_state = DeviceState::none;
  }
}

bool has_material_failure(Kind kind) {
  return holds_failure(t_session.slots[kDeviceSlot]) || holds_failure(t_session.slots[slot_of(kind)]);
}

std::optional<std::string> material_failure_text(Kind kind) {
  if (t_session.slots[kDeviceSlot].text) return t_session.slots[kDeviceSlot].text;
  return t_session.slots[slot_of(kind)].text;
}

void set_refresh_deadline(MaterialHost& host, Kind kind, std::optional<SteadyTime> deadline) {
  t_session.refresh_deadlines[index(kind)] = deadline;
  rearm_material_deadline_timer(host);
}

void clear_window_backdrop_state(MaterialHost& host, Kind kind) { set_refresh_deadline(host, kind, std::nullopt); }

void clear_preview_material_deadline(MaterialHost& host) { set_refresh_deadline(host, Kind::preview, std::nullopt); }

void stop_preview_material_session(MaterialHost& host) {
  if (const auto ports = host.ports(); ports->reset_preview_state) ports->reset_preview_state();
  clear_preview_material_deadline(host);
}

void store_shared_renderer(std::shared_ptr<void> renderer) { t_session.shared_renderer = std::move(renderer); }

std::shared_ptr<void> shared_renderer() { return t_session.shared_renderer; }

void rearm_material_deadline_timer(MaterialHost& host) {
  const auto timer = island::material_wake().deadline_timer();
  // Without a timer the deadlines stay stored and are armed by a later rearm once one exists.
  if (!timer) return;
  auto& s = t_session;
  std::optional<SteadyTime> earliest;
  for (const auto& deadline : s.refresh_deadlines) keep_earliest(earliest, deadline);
  for (const auto& slot : s.slots) keep_earliest(earliest, slot.retry_deadline);
  if (!earliest) {
    if (s.armed_deadline) {
      timer->kill();
      s.armed_deadline.reset();
    }
    return;
  }
  // The timer already waits for this deadline, so setting it again would do nothing useful.
  if (s.armed_deadline == earliest) return;
  const auto now = host.ports()->clock->steady_now();
  // A deadline in the past gives a zero delay instead of a negative one, which would wrap in the
  // unsigned conversion below.
  const auto delay = *earliest > now ? *earliest - now : base::Clock::Duration::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(delay - seconds);
  // The fraction is cut off and 1 added, so the timer does not fire before its deadline: 250.5 ms
  // becomes 251 and exactly 400 ms becomes 401.
  const auto milliseconds =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds.count()) * 1000 + nanos.count() / 1'000'000 + 1);
  if (auto set = timer->set(milliseconds); !set) {
    write_error(host, std::string(kDeadlineErrorPrefix) + set.error() + "\n");
    // armed_deadline is left as it was, so the next rearm sees a difference and tries again.
    return;
  }
  s.armed_deadline = earliest;
}

void on_material_deadline_timer(MaterialHost& host) {
  // Killing first stops a repeating timer from firing again. Collecting then clears the due
  // deadlines, so the rearm sees only those still ahead.
  if (const auto timer = island::material_wake().deadline_timer()) timer->kill();
  const auto bits = collect_due_material_deadlines(host.ports()->clock->steady_now());
  rearm_material_deadline_timer(host);
  island::material_wake().request(bits);
}

void reset_material_session(bool environment) {
  auto& s = t_session;
  s.shared_renderer.reset();
  s.refresh_deadlines = {};
  // After a device failure the slots are kept, so the count of attempts carries over; emptying
  // them would let a broken device be retried without end.
  if (environment) {
    s.slots = {};
    s.device_state = DeviceState::none;
  }
}

void reset_material_backdrops(MaterialHost& host, bool environment) {
  drop_backdrop_slots();
  if (const auto ports = host.ports(); ports->reset_preview_state) ports->reset_preview_state();
  t_session.refresh_deadlines[index(Kind::preview)].reset();
  rearm_material_deadline_timer(host);
  reset_material_session(environment);
  // The session reset has just dropped the refresh deadlines, and for an environment change the
  // retries too, so the timer has to be moved or killed once more.
  rearm_material_deadline_timer(host);
}

void reset_after_appearance_change(MaterialHost& host) {
  reset_material_backdrops(host, true);
  forget_solid_colour_fallback();
  island::material_wake().request(island::MaterialWake::kApplyPopups);
}

std::uint32_t read_personalize_dword(MaterialHost& host, std::string_view name, std::uint32_t fallback) {
  return host.ports()->registry->read_dword(platform::kPersonalizeKey, name).value_or(fallback);
}

// Glass is always dark and liquid always light, whatever the setting. Otherwise an explicit
// setting wins, and the system setting follows the registry, where a missing value means dark.
json::Theme resolve_motion_theme(MaterialHost& host, json::Theme setting, json::MaterialKind material) {
  if (material == json::MaterialKind::glass) return json::Theme::dark;
  if (material == json::MaterialKind::liquid) return json::Theme::light;
  if (setting == json::Theme::light || setting == json::Theme::dark) return setting;
  return read_personalize_dword(host, "AppsUseLightTheme", 0) == 0 ? json::Theme::dark : json::Theme::light;
}

void spawn_material_dispatch(const framework::AppHandle& app) {
  // Queued behind the window's own message, never run inside it; a refused post is dropped.
  (void)app.run_on_main_thread([app] { dispatch_material_wake(app); });
}

void dispatch_material_wake(const framework::AppHandle& app) {
  auto& wake = island::material_wake();
  // The reasons are taken before the window check, which empties the latch even when there is no
  // window to serve.
  std::uint16_t bits = wake.take_reasons();
  if (!wake.has_lifecycle_window()) return;
  const bool environment = (bits & island::MaterialWake::kEnvironment) != 0;
  if ((bits & (island::MaterialWake::kDeviceFailed | island::MaterialWake::kEnvironment)) != 0) {
    reset_material_backdrops(*material_host(app), environment);
    // The reset dropped the backdrops, so every kind needs an apply and not just those whose bits
    // were set.
    bits |= island::MaterialWake::kApplyAll;
  }
  for (std::size_t kind = 0; kind < 4; ++kind) {
    const bool refresh = (bits & (1U << kind)) != 0;
    const bool apply = (bits & (0x10U << kind)) != 0;
    if (!refresh && !apply) continue;
    const auto window = app.get_window(kKindLabels[kind]);
    if (!window) continue;
    switch (static_cast<Kind>(kind)) {
      case Kind::main:
        island::refresh_and_present_motion(app, *window, environment, apply);
        break;
      case Kind::search:
      case Kind::clipboard:
        publish_window_material(app, *window, static_cast<Kind>(kind), apply);
        break;
      case Kind::preview:
        emit_preview_dirty(app, *window);
        break;
    }
  }
}

}  // namespace quillet::material
