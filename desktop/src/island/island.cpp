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


}  // namespace

// A lock that cannot be taken and a layout not yet stored both come back as none, so callers
// cannot tell the two apart.
std::optional<IslandLayout> Island::layout() {
  auto guard = layout_.lock();
  if (!guard) return std::nullopt;
  return **guard;
}

tl::expected<void, std::string> init_motion(const framework::AppHandle& app, const framework::Window& window,
                                            const MotionSwitches& switches, base::Clock& clock) {
  // Without the motion model the island is the static prototype: top, collapsed.
  if (const auto island = app.try_state<Island>(); island && island->switches().island && !island->switches().motion) {
    // The layout is computed on the UI thread while this thread waits. The result is nested: the
    // outer error is that of the call itself, the inner one that of the layout, and both are
    // handed on.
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
  startup.hidden = is_lifecycle_hidden(app);
  startup.now = clock.steady_now();
  startup.system_light_theme = system_uses_light_theme(*motion_host(app));
  // Remembered values are read only for the first record; a re-creation carries over its
  // predecessor's instead. Without a registered storage the window memory stays empty, but the
  // appearance is still passed on.
  if (!previous && switches.sqlite_storage) {
    if (const auto storage = app.try_state<storage::Storage>()) startup.memory = storage->startup_settings().window;
    startup.appearance = switches.appearance;
  }
  const auto origin = window.outer_position();
  if (!origin) return tl::unexpected(origin.error());
  auto state = create_motion_state(previous, startup, platform::system_monitors(), {origin->x, origin->y});
  if (!state) return tl::unexpected(state.error());
  // A record created hidden must leave nothing drawn around its window, so the shadow and the main
  // backdrop go before the record is stored.
  if (state->hidden) {
    release_motion_shadow();
    hide_window_backdrop(app, BackdropSlot::main);
  }
  // The record can become poisoned between the two holds, so this lock is checked as well; on
  // failure the new record is dropped.
  auto guard = motion->lock();
  if (!guard) return tl::unexpected(guard.error());
  **guard = std::move(*state);
  return {};
}

// Waits for the Motion lock. No managed state, a poisoned one and an absent record all count as
// not expanded.
bool is_island_expanded(const framework::AppHandle& app) {
  const auto motion = app.try_state<motion::Motion>();
  if (!motion) return false;
  const auto guard = motion->lock();
  return guard && **guard && (**guard)->expanded;
}

// The order matters: the window is shown, takes the native focus, then the page takes the keyboard
// focus, and only then is the event sent. The first failure ends the sequence, so a page that
// receives the event really has the focus.
tl::expected<void, std::string> focus_webview_and_emit(const framework::AppHandle& app, const framework::Window& window,
                                                       std::string_view event) {
  if (auto shown = window.show(); !shown) return shown;
  // Refused by the desktop: the page is not told it has the focus.
  if (auto focused = window.set_focus(); !focused) return base::fail(kFocusRefusedText);
  // Only "main" has a page to focus here; for other labels, or with no focus step set, the window
  // focus is enough and the event follows.
  if (const auto page = app.try_state<MainWebView>(); page && page->focus && window.label() == "main") {
    if (auto moved = page->focus(); !moved) return base::fail(std::string(kCannotFocusEditorText) + moved.error());
  }
  return app.emit_to(window.label(), event, json::Value());
}

// Serves the static prototype only. The refresh is posted to the UI thread, and a failed post is
// ignored.
void schedule_island_refresh(const framework::AppHandle& app, const framework::Window& window) {
  const auto island = app.try_state<Island>();
  if (!island || !island->switches().island || window.label() != "main") return;
  // The motion model refreshes through its own frame step once it has one.
  if (island->switches().motion) return;
  (void)app.run_on_main_thread([app] { refresh_island_layout(app); });
}

void release_motion_shadow() { island_shape::release_motion_shadow(); }

void hide_window_backdrop(const framework::AppHandle& app, BackdropSlot slot) {
  if (slot == BackdropSlot::preview) return;
  // The hooks arrive as a copy, so the callback runs without the records' mutex held and may
  // itself use the records.
  if (const auto hooks = material_hooks(app); hooks.hide_backdrop) hooks.hide_backdrop(static_cast<std::uint8_t>(slot));
}

// Reasons gather as bits while at most one wake message is outstanding: request(1) posts,
// request(4) before it is handled only adds its bit, and take_reasons then returns 5. Without a
// lifecycle window the bits are kept, and a later request, even request(0), posts for them.
void MaterialWake::request(std::uint16_t bits) {
  reasons_.fetch_or(bits);
  if (!has_lifecycle_window() || reasons_.load() == 0 || !mark_posted()) return;
  // After a failed post the mark is taken back, otherwise no later request would post again; the
  // reasons stay recorded.
  if (!post(kMaterialWakeMessage)) clear_posted();
}

// The mark is cleared before the bits are taken. A request arriving in between posts a new
// message, which at worst finds 0. The other way round, its bits could be left behind with no
// message on its way.
std::uint16_t MaterialWake::take_reasons() {
  clear_posted();
  return reasons_.exchange(0);
}

// Both are replaced under one hold, so a reader never pairs a new poster with an old timer.
void MaterialWake::set_lifecycle_window(Poster poster, DeadlineTimer timer) {
  std::lock_guard lock(mutex_);
  poster_ = std::move(poster);
  timer_ = std::move(timer);
}

// Recorded reasons survive this and wait for the next window.
void MaterialWake::clear_lifecycle_window() {
  std::lock_guard lock(mutex_);
  poster_ = nullptr;
  timer_ = {};
}

bool MaterialWake::has_lifecycle_window() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(poster_);
}

// The poster is copied and called outside the lock, so it may call back into this object without
// deadlock. False means there was no poster or the poster refused.
bool MaterialWake::post(std::uint32_t message) const {
  Poster poster;
  {
    std::lock_guard lock(mutex_);
    poster = poster_;
  }
  return poster && poster(message);
}

// A timer counts only together with a poster and with its set step present.
std::optional<MaterialWake::DeadlineTimer> MaterialWake::deadline_timer() const {
  std::lock_guard lock(mutex_);
  if (!poster_ || !timer_.set) return std::nullopt;
  return timer_;
}

MaterialWake& material_wake() {
  static MaterialWake wake;
  return wake;
}

MaterialHooks IslandRecords::hooks() const {
  std::lock_guard lock(mutex_);
  return hooks_;
}

void IslandRecords::set_hooks(MaterialHooks hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = std::move(hooks);
}

PreviewPressRecord IslandRecords::preview_press() const {
  std::lock_guard lock(mutex_);
  return preview_press_;
}

void IslandRecords::set_preview_press(PreviewPressRecord record) {
  std::lock_guard lock(mutex_);
  preview_press_ = std::move(record);
}

// Ends the tracking but keeps the press count and the last position.
void IslandRecords::clear_preview_press() {
  std::lock_guard lock(mutex_);
  preview_press_.window.reset();
  preview_press_.pressed = false;
}

// Ignored while no preview window is recorded. Each call with the button down on the preview adds
// one press and moves the position; a release or a press elsewhere only drops the pressed flag, so
// after one press and its release the count is still 1.
void IslandRecords::note_preview_mouse(bool left_down, bool on_preview, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mutex_);
  if (!preview_press_.window) return;
  if (left_down && on_preview) {
    preview_press_.presses += 1;
    preview_press_.pressed = true;
    preview_press_.x = x;
    preview_press_.y = y;
    return;
  }
  preview_press_.pressed = false;
}

bool IslandRecords::preview_deadline() const {
  std::lock_guard lock(mutex_);
  return preview_deadline_;
}

void IslandRecords::set_preview_deadline(bool pending) {
  std::lock_guard lock(mutex_);
  preview_deadline_ = pending;
}

std::shared_ptr<IslandRecords> island_records(const framework::AppHandle& app) {
  // Register-if-absent keeps the first instance, so racing first uses share one.
  if (auto found = app.try_state<IslandRecords>()) return found;
  (void)app.manage(std::make_shared<IslandRecords>());
  return app.state<IslandRecords>();
}

PreviewPressRecord preview_press_record(const framework::AppHandle& app) { return island_records(app)->preview_press(); }

void set_preview_press_record(const framework::AppHandle& app, PreviewPressRecord record) {
  island_records(app)->set_preview_press(std::move(record));
}

void clear_preview_press_record(const framework::AppHandle& app) { island_records(app)->clear_preview_press(); }

void note_preview_mouse(const framework::AppHandle& app, bool left_down, bool on_preview, std::int32_t x,
                        std::int32_t y) {
  island_records(app)->note_preview_mouse(left_down, on_preview, x, y);
}

// The flag is stored before the hook runs, so the hook already reads it as cleared. Setting it to
// pending starts no timer here.
void set_preview_material_deadline(const framework::AppHandle& app, bool pending) {
  island_records(app)->set_preview_deadline(pending);
  if (const auto hooks = material_hooks(app); !pending && hooks.clear_preview_deadline) hooks.clear_preview_deadline();
}

bool preview_material_deadline_pending(const framework::AppHandle& app) {
  return island_records(app)->preview_deadline();
}

void rearm_material_deadline_timer(const framework::AppHandle& app) {
  if (const auto hooks = material_hooks(app); hooks.rearm) hooks.rearm();
}

// Replaces the whole set; a hook left empty turns its step into nothing.
void set_material_hooks(const framework::AppHandle& app, MaterialHooks hooks) {
  island_records(app)->set_hooks(std::move(hooks));
}

MaterialHooks material_hooks(const framework::AppHandle& app) { return island_records(app)->hooks(); }

}  // namespace quillet::island
