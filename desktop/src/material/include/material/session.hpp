// The material session of the UI thread: the cached solid-colour fallback reason, the backdrop
// failures of each window with their two timed retries, the refresh deadlines that the one
// deadline timer of the lifecycle window follows, the dispatch of the material wake in the order
// main, search, clipboard, preview, and the theme rule that reads the same system settings.
// Everything here runs on the UI thread except `request_material_refresh`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "framework/app.hpp"
#include "json/shared_enums.hpp"
#include "platform/composition.hpp"
#include "platform/registry.hpp"
#include "platform/system_settings.hpp"
#include "records/island.hpp"

namespace platform {
class Composition;
}

namespace quillet::material {

// Window kinds, the indices of everything material: main 0, search 1, clipboard 2, preview 3.
enum class Kind : std::uint8_t { main = 0, search = 1, clipboard = 2, preview = 3 };
inline constexpr std::array<std::string_view, 4> kKindLabels = {"main", "search", "clipboard", "preview"};

inline constexpr std::string_view kRemoteSessionText = "远程桌面会话暂不支持毛玻璃，已使用纯色背景";
inline constexpr std::string_view kHighContrastText = "Windows 已开启高对比度，已使用纯色背景";
inline constexpr std::string_view kBatterySaverText = "Windows 已开启节电模式，已使用纯色背景";
inline constexpr std::string_view kTransparencyOffText = "Windows 已关闭透明效果，已使用纯色背景";
inline constexpr std::string_view kDeadlineErrorPrefix = "Material deadline: ";
inline constexpr std::string_view kPreviewDirtyEvent = "preview-material-dirty";

// Graphics error codes the session tells apart: the device-loss family and a closed object.
inline constexpr std::uint32_t kDeviceRemoved = 0x887A0005;
inline constexpr std::uint32_t kDeviceHung = 0x887A0006;
inline constexpr std::uint32_t kDeviceReset = 0x887A0007;
inline constexpr std::uint32_t kDriverInternalError = 0x887A0020;
inline constexpr std::uint32_t kAccessLost = 0x887A0026;
inline constexpr std::uint32_t kObjectClosed = 0x80000013;

// A backdrop failure: a platform error code with its text, or a text alone.
struct MaterialError {
  std::optional<std::uint32_t> code;
  std::string text;
};
MaterialError error_text(std::string text);

inline constexpr base::Clock::Duration kFirstRetry = std::chrono::milliseconds(400);
inline constexpr base::Clock::Duration kSecondRetry = std::chrono::milliseconds(1500);

struct MaterialFailureSlot {
  std::optional<std::string> text;  // the final failure, once the retries are spent
  std::optional<base::Clock::SteadyTime> retry_deadline;
  std::uint64_t attempts = 0;
  friend bool operator==(const MaterialFailureSlot&, const MaterialFailureSlot&) = default;
};

enum class DeviceState : std::uint8_t { none, lost, closed };

// Slot indices: the shared device, then the four window kinds.
inline constexpr std::size_t kDeviceSlot = 0;
inline constexpr std::size_t slot_of(Kind kind) { return static_cast<std::size_t>(kind) + 1; }

struct MaterialSession {
  // Unset (outer none) until probed; then the reason, if any.
  std::optional<std::optional<std::string>> fallback_reason;
  std::array<MaterialFailureSlot, 5> slots;
  std::array<std::optional<base::Clock::SteadyTime>, 4> refresh_deadlines;
  std::optional<base::Clock::SteadyTime> armed_deadline;
  std::shared_ptr<void> shared_renderer;
  DeviceState device_state = DeviceState::none;
  Kind closed_kind = Kind::main;  // with DeviceState::closed
};

// What the session reaches outside the UI thread's records. The program keeps the process's
// models; tests put their own.
struct MaterialPorts {
  base::Clock* clock = &base::system_clock();
  platform::Registry* registry = &platform::system_registry();
  platform::SystemSettings* settings = &platform::system_settings();
  platform::Composition* composition = nullptr;  // none: the process's
  std::function<void(std::string_view line)> write_error;  // absent: standard error
  // Drops the preview window's material state (the preview's own record).
  std::function<void()> reset_preview_state;
  // The open sessions of the popups; none while the window is closed.
  std::function<std::optional<std::uint64_t>()> search_session;
  std::function<std::optional<std::uint64_t>()> clipboard_session;
};

class LiquidRenderer;
class MaterialHost;
using LiquidRendererFactory = std::function<tl::expected<std::unique_ptr<LiquidRenderer>, MaterialError>(
    const std::shared_ptr<MaterialHost>& host, const platform::CompositionRef& compositor, Kind kind,
    const IslandGeometry& geometry, double scale, std::int32_t screen_x, std::int32_t screen_y)>;

// Managed state: the ports the session and the backdrops reach, and the liquid renderer's
// factory. Any thread may read them, so a lock guards them.
class MaterialHost {
 public:
  void set_ports(MaterialPorts ports);
  std::shared_ptr<const MaterialPorts> ports() const;
  // None: no renderer exists, and liquid requests are drawn as glass.
  void set_liquid_factory(LiquidRendererFactory factory);
  LiquidRendererFactory liquid_factory() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const MaterialPorts> ports_ = std::make_shared<const MaterialPorts>();
  LiquidRendererFactory liquid_factory_;
};

// The application's material host, registered on first use.
std::shared_ptr<MaterialHost> material_host(const framework::AppHandle& app);

// A copy of this thread's session.
MaterialSession material_session();

// Any thread: asks the UI thread to rebuild the material of `kind`.
void request_material_refresh(Kind kind);

// The probe, cached until forgotten; the refresh probes again and wakes every material when
// the reason changed (the first refresh only stores).
std::optional<std::string> solid_colour_fallback_reason(MaterialHost& host);
bool refresh_solid_colour_fallback(MaterialHost& host);
void forget_solid_colour_fallback();

void record_material_failure(MaterialHost& host, Kind kind, const MaterialError& error);
void record_material_success(Kind kind, bool clear_device);
// A failure text or a pending retry in the device slot or the kind's slot.
bool has_material_failure(Kind kind);
// The device slot's text, else the kind's.
std::optional<std::string> material_failure_text(Kind kind);

// The refresh deadline of a window (the liquid renderer sets it); the timer follows.
void set_refresh_deadline(MaterialHost& host, Kind kind, std::optional<base::Clock::SteadyTime> deadline);
void clear_window_backdrop_state(MaterialHost& host, Kind kind);
void clear_preview_material_deadline(MaterialHost& host);
void stop_preview_material_session(MaterialHost& host);
// The liquid renderer's shared device resources, kept until a reset.
void store_shared_renderer(std::shared_ptr<void> renderer);
std::shared_ptr<void> shared_renderer();

// Arms the lifecycle window's timer for the earliest deadline, or kills it; nothing without
// the lifecycle window.
void rearm_material_deadline_timer(MaterialHost& host);
// The timer fired: the due deadlines become wake bits.
void on_material_deadline_timer(MaterialHost& host);

void reset_material_session(bool environment);
void reset_material_backdrops(MaterialHost& host, bool environment);
void reset_after_appearance_change(MaterialHost& host);

std::uint32_t read_personalize_dword(MaterialHost& host, std::string_view name, std::uint32_t fallback);
// Glass is always dark and liquid always light; black follows the setting, and the desktop's
// AppsUseLightTheme for the system setting.
json::Theme resolve_motion_theme(MaterialHost& host, json::Theme setting, json::MaterialKind material);

// The lifecycle window got a wake message: the dispatch is queued on the UI thread.
void spawn_material_dispatch(const framework::AppHandle& app);
void dispatch_material_wake(const framework::AppHandle& app);

}  // namespace quillet::material
