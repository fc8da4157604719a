// What the shell uses of the island window: the switches the run mode hands it, the
// managed states, `init_motion` for the main window, the backdrop wake, the UI-thread records
// the window events clear, and the island's exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "base/poisonable.hpp"
#include "framework/app.hpp"
#include "island/motion_state.hpp"
#include "records/appearance.hpp"
#include "records/island.hpp"

namespace quillet::island {

// What the run mode says of the island.
struct IslandSwitches {
  bool island = false;  // the main window is the island
  bool motion = false;  // the island runs the motion model
};

// Managed state: registered at start-up with no layout. A holder that leaves by an exception
// poisons the layout.
class Island {
 public:
  using Guard = base::Poisonable<std::optional<IslandLayout>>::Guard;

  explicit Island(IslandSwitches switches = {}) : switches_(switches) {}

  tl::expected<Guard, base::Poisoned> lock() { return layout_.lock(); }
  // A copy of the stored layout; none when absent or poisoned.
  std::optional<IslandLayout> layout();
  const IslandSwitches& switches() const { return switches_; }

 private:
  IslandSwitches switches_;
  base::Poisonable<std::optional<IslandLayout>> layout_;
};

// What the run mode says to motion creation.
struct MotionSwitches {
  bool sqlite_storage = false;  // the notes database holds the window memory
  bool glass = false;           // started with the glass material
  bool agent_start = false;     // started for the command-line agent
  // The stored appearance the island starts with; none keeps the defaults.
  std::optional<Appearance> appearance;
};

// Creates the motion record of the island main window right after the opener made it, on the
// window's monitor (the platform's monitors), replacing any previous record. "Motion
// unavailable" without the managed state or when its lock is poisoned. In the island prototype
// (the island without the motion model) it lays the window out at the top, collapsed, instead.
tl::expected<void, std::string> init_motion(const framework::AppHandle& app, const framework::Window& window,
                                            const MotionSwitches& switches,
                                            base::Clock& clock = base::system_clock());

// True when the motion state says the island is expanded; false without one.
bool is_island_expanded(const framework::AppHandle& app);

// The lifecycle's hidden flag: true while the island is hidden by its lifecycle.
bool is_lifecycle_hidden(const framework::AppHandle& app);

// Brings the window to the front, gives it the keyboard focus, then emits `event` to it.
tl::expected<void, std::string> focus_webview_and_emit(const framework::AppHandle& app, const framework::Window& window,
                                                       std::string_view event);

// On a scale change of the main window: the prototype's layout is recomputed on the UI thread
// (the motion model's refresh is its own); never fails.
void schedule_island_refresh(const framework::AppHandle& app, const framework::Window& window);

// Frees the island's shadow and hides the shadow window.
void release_motion_shadow();

enum class BackdropSlot { main, search, clipboard, preview };

// Hides the slot's backdrop (the preview has none); nothing before the material host is installed.
void hide_window_backdrop(const framework::AppHandle& app, BackdropSlot slot);

inline constexpr std::uint32_t kMaterialWakeMessage = 0x8037;  // WM_APP + 0x37

// The backdrop wake: reason bits, the lifecycle window (absent until the lifecycle runs) and
// whether a wake message is already on its way to it. Set from any thread; the window and its
// deadline timer are set and cleared on the UI thread.
class MaterialWake {
 public:
  static constexpr std::uint16_t kRefreshMain = 0x01;
  static constexpr std::uint16_t kApplyMain = 0x10;
  static constexpr std::uint16_t kApplySearch = 0x20;
  static constexpr std::uint16_t kApplyClipboard = 0x40;
  static constexpr std::uint16_t kApplyPreview = 0x80;
  static constexpr std::uint16_t kApplyAll = 0xF0;
  static constexpr std::uint16_t kApplyPopups = 0xE0;
  static constexpr std::uint16_t kDeviceFailed = 0x100;
  static constexpr std::uint16_t kEnvironment = 0x200;

  // Posts a message to the lifecycle window; false when posting failed.
  using Poster = std::function<bool(std::uint32_t message)>;
  // The lifecycle window's single material deadline timer: (re)armed for a count of
  // milliseconds (the system's error text when refused), or killed.
  struct DeadlineTimer {
    std::function<tl::expected<void, std::string>(std::uint32_t milliseconds)> set;
    std::function<void()> kill;
  };

  // ORs the bits in and posts one wake message unless one is already under way.
  void request(std::uint16_t bits);
  void add_reasons(std::uint16_t bits) { reasons_.fetch_or(bits); }
  std::uint16_t reasons() const { return reasons_.load(); }
  // The dispatch's turn: clears the flag first, so that a setter after the swap posts afresh.
  std::uint16_t take_reasons();

  // True when the flag was clear (the caller now posts); false when a wake is under way.
  bool mark_posted() { return !posted_.exchange(true); }
  void clear_posted() { posted_.store(false, std::memory_order_release); }
  bool posted() const { return posted_.load(); }

  void set_lifecycle_window(Poster poster, DeadlineTimer timer = {});
  void clear_lifecycle_window();
  bool has_lifecycle_window() const;
  // False without a lifecycle window or when the post fails.
  bool post(std::uint32_t message) const;
  // The deadline timer of the lifecycle window; none without one.
  std::optional<DeadlineTimer> deadline_timer() const;

 private:
  std::atomic<std::uint16_t> reasons_{0};
  std::atomic<bool> posted_{false};
  mutable std::mutex mutex_;
  Poster poster_;
  DeadlineTimer timer_;
};

MaterialWake& material_wake();

// The material host's entry points that the island and the shell reach; the program installs
// them at start-up. An absent one leaves the island without that material step.
struct MaterialHooks {
  std::function<void(const framework::AppHandle&)> dispatch;  // a wake message reached the lifecycle window
  std::function<void()> deadline_expired;                       // the deadline timer fired
  std::function<void()> rearm;                                  // the deadline timer follows the deadlines
  std::function<bool()> refresh_solid_colour_fallback;          // true when the reason changed
  std::function<void()> forget_fallback_reason;                 // the next look probes afresh
  std::function<void(std::uint8_t kind)> hide_backdrop;
  // 3: nothing to report; 2: the liquid surface just became visible; 0: the backdrop failed.
  std::function<std::uint8_t(std::uint8_t kind)> refresh_backdrop;
  std::function<void()> reset_after_appearance_change;
  std::function<void()> clear_preview_deadline;
  // Tears the backdrops down, then ends the application with status 0.
  std::function<void(const framework::AppHandle&)> exit_after_teardown;
};
void set_material_hooks(const framework::AppHandle& app, MaterialHooks hooks);
MaterialHooks material_hooks(const framework::AppHandle& app);

// The UI-thread record of the preview window that the pointer hook watches for presses: the
// number of the latest left press on it, whether the button is still down, and where it went
// down (physical pixels).
struct PreviewPressRecord {
  std::optional<std::string> window;
  std::uint64_t presses = 0;
  bool pressed = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
};
PreviewPressRecord preview_press_record(const framework::AppHandle& app);
void set_preview_press_record(const framework::AppHandle& app, PreviewPressRecord record);
// The preview window is gone: no window, no press; the press number stays.
void clear_preview_press_record(const framework::AppHandle& app);
// The pointer hook's left-button events while a preview window is recorded: a press on it
// raises the number and keeps the point; any other press, and every release, ends the press.
void note_preview_mouse(const framework::AppHandle& app, bool left_down, bool on_preview, std::int32_t x,
                        std::int32_t y);

// The preview slot of the material session: whether a deadline is pending for it.
void set_preview_material_deadline(const framework::AppHandle& app, bool pending);
bool preview_material_deadline_pending(const framework::AppHandle& app);
// Re-arms the lifecycle window's timer for the earliest pending material deadline.
void rearm_material_deadline_timer(const framework::AppHandle& app);

// Managed state, registered on first use: the material hooks and the records above. Any thread
// may reach them, so a lock guards them.
class IslandRecords {
 public:
  MaterialHooks hooks() const;
  void set_hooks(MaterialHooks hooks);
  PreviewPressRecord preview_press() const;
  void set_preview_press(PreviewPressRecord record);
  void clear_preview_press();
  void note_preview_mouse(bool left_down, bool on_preview, std::int32_t x, std::int32_t y);
  bool preview_deadline() const;
  void set_preview_deadline(bool pending);

 private:
  mutable std::mutex mutex_;
  PreviewPressRecord preview_press_;
  bool preview_deadline_ = false;
  MaterialHooks hooks_;
};
std::shared_ptr<IslandRecords> island_records(const framework::AppHandle& app);

// Posts the island's teardown to the UI thread, which then ends the application with status
// 0 (once); the framework's error when the post fails.
tl::expected<void, std::string> post_island_exit(const framework::AppHandle& app);

}  // namespace quillet::island
