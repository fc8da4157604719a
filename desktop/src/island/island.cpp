// The island's services: switches, motion record, backdrop wake, the UI-thread records and
// the exit.
#include "island/island.hpp"

#include "island/layout.hpp"
#include "island/motion_host.hpp"
#include "island/motion_init.hpp"
#include "island/visibility.hpp"
#include "island/webview_suspend.hpp"
#include "island_shape/native_shadow.hpp"
#include "platform/monitors.hpp"
#include "storage/storage.hpp"
#include "base/try.hpp"

namespace quillet::island {
namespace {

std::mutex g_records_mutex;
PreviewPressRecord g_preview_press;
bool g_preview_deadline = false;
MaterialHooks g_material_hooks;

}  // namespace

std::optional<IslandLayout> Island::layout() {
  auto guard = layout_.lock();
  if (!guard) return std::nullopt;
  return **guard;
}

tl::expected<void, std::string> init_motion(const framework::AppHandle& app, const framework::Window& window,
                                            const MotionSwitches& switches, base::Clock& clock) {
  // Without the motion model the island is the static prototype: top, collapsed.
  if (const auto island = app.try_state<Island>(); island && island->switches().island && !island->switches().motion) {
    auto laid_out = app.ui_thread().call(
        [&] { return compute_island_layout(app, window, json::Edge::top, false, std::nullopt); });
    if (!laid_out) return tl::unexpected(laid_out.error());
    if (!*laid_out) return tl::unexpected(laid_out->error());
    return {};
  }
  const auto motion = app.try_state<motion::Motion>();
  if (!motion) return base::fail(kMotionUnavailableText);
  // The lock is taken for the decision, then again to store: never across the platform calls.
  std::optional<MotionState> previous;
  {
    auto guard = motion->lock();
    if (!guard) return tl::unexpected(guard.error());
    previous = **guard;
  }
  MotionStartup startup;
  startup.glass_argument = switches.glass;
  startup.agent_start = switches.agent_start;
  startup.hidden = is_lifecycle_hidden();
  startup.now = clock.steady_now();
  startup.system_light_theme = system_uses_light_theme(*motion_host(app));
  if (!previous && switches.sqlite_storage) {
    if (const auto storage = app.try_state<storage::Storage>()) startup.memory = storage->startup_settings().window;
    startup.appearance = switches.appearance;
  }
  const auto origin = window.outer_position();
  if (!origin) return tl::unexpected(origin.error());
  auto state = create_motion_state(previous, startup, platform::system_monitors(), {origin->x, origin->y});
  if (!state) return tl::unexpected(state.error());
  if (state->hidden) {
    release_motion_shadow();
    hide_window_backdrop(BackdropSlot::main);
  }
  auto guard = motion->lock();
  if (!guard) return tl::unexpected(guard.error());
  **guard = std::move(*state);
  return {};
}

bool is_island_expanded(const framework::AppHandle& app) {
  const auto motion = app.try_state<motion::Motion>();
  if (!motion) return false;
  const auto guard = motion->lock();
  return guard && **guard && (**guard)->expanded;
}

tl::expected<void, std::string> focus_webview_and_emit(const framework::AppHandle& app, const framework::Window& window,
                                                       std::string_view event) {
  if (auto shown = window.show(); !shown) return shown;
  // Refused by the desktop: the page is not told it has the focus.
  if (auto focused = window.set_focus(); !focused) return base::fail(kFocusRefusedText);
  if (const auto page = app.try_state<MainWebView>(); page && page->focus && window.label() == "main") {
    if (auto moved = page->focus(); !moved) return base::fail(std::string(kCannotFocusEditorText) + moved.error());
  }
  return app.emit_to(window.label(), event, json::Value());
}

void schedule_island_refresh(const framework::AppHandle& app, const framework::Window& window) {
  const auto island = app.try_state<Island>();
  if (!island || !island->switches().island || window.label() != "main") return;
  // The motion model refreshes through its own frame step once it has one.
  if (island->switches().motion) return;
  (void)app.run_on_main_thread([app] { refresh_island_layout(app); });
}

void release_motion_shadow() { island_shape::release_motion_shadow(); }

void hide_window_backdrop(BackdropSlot slot) {
  if (slot == BackdropSlot::preview) return;
  if (const auto hooks = material_hooks(); hooks.hide_backdrop) hooks.hide_backdrop(static_cast<std::uint8_t>(slot));
}

void MaterialWake::request(std::uint16_t bits) {
  reasons_.fetch_or(bits);
  if (!has_lifecycle_window() || reasons_.load() == 0 || !mark_posted()) return;
  if (!post(kMaterialWakeMessage)) clear_posted();
}

std::uint16_t MaterialWake::take_reasons() {
  clear_posted();
  return reasons_.exchange(0);
}

void MaterialWake::set_lifecycle_window(Poster poster, DeadlineTimer timer) {
  std::lock_guard lock(mutex_);
  poster_ = std::move(poster);
  timer_ = std::move(timer);
}

void MaterialWake::clear_lifecycle_window() {
  std::lock_guard lock(mutex_);
  poster_ = nullptr;
  timer_ = {};
}

bool MaterialWake::has_lifecycle_window() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(poster_);
}

bool MaterialWake::post(std::uint32_t message) const {
  Poster poster;
  {
    std::lock_guard lock(mutex_);
    poster = poster_;
  }
  return poster && poster(message);
}

std::optional<MaterialWake::DeadlineTimer> MaterialWake::deadline_timer() const {
  std::lock_guard lock(mutex_);
  if (!poster_ || !timer_.set) return std::nullopt;
  return timer_;
}

MaterialWake& material_wake() {
  static MaterialWake wake;
  return wake;
}

PreviewPressRecord preview_press_record() {
  std::lock_guard lock(g_records_mutex);
  return g_preview_press;
}

void set_preview_press_record(PreviewPressRecord record) {
  std::lock_guard lock(g_records_mutex);
  g_preview_press = std::move(record);
}

void clear_preview_press_record() {
  std::lock_guard lock(g_records_mutex);
  g_preview_press.window.reset();
  g_preview_press.pressed = false;
}

void note_preview_mouse(bool left_down, bool on_preview, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(g_records_mutex);
  if (!g_preview_press.window) return;
  if (left_down && on_preview) {
    g_preview_press.presses += 1;
    g_preview_press.pressed = true;
    g_preview_press.x = x;
    g_preview_press.y = y;
    return;
  }
  g_preview_press.pressed = false;
}

void set_preview_material_deadline(bool pending) {
  {
    std::lock_guard lock(g_records_mutex);
    g_preview_deadline = pending;
  }
  if (const auto hooks = material_hooks(); !pending && hooks.clear_preview_deadline) hooks.clear_preview_deadline();
}

bool preview_material_deadline_pending() {
  std::lock_guard lock(g_records_mutex);
  return g_preview_deadline;
}

void rearm_material_deadline_timer() {
  if (const auto hooks = material_hooks(); hooks.rearm) hooks.rearm();
}

void set_material_hooks(MaterialHooks hooks) {
  std::lock_guard lock(g_records_mutex);
  g_material_hooks = std::move(hooks);
}

MaterialHooks material_hooks() {
  std::lock_guard lock(g_records_mutex);
  return g_material_hooks;
}

}  // namespace quillet::island
