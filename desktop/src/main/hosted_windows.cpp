#include "main/hosted_windows.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "island/layout.hpp"
#include "platform/monitors.hpp"
#include "platform/native_window.hpp"
#include "platform/page_windows.hpp"

namespace quillet {
namespace {

constexpr std::string_view kSettingsLabel = "settings";

std::mutex g_settings_mutex;
platform::WindowHandle g_settings_window;  // the last one made, kept while the program runs

std::int32_t clamp_extent(std::uint32_t value) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(value, INT32_MAX));
}

// The page draws its own title bar: the window has no frame of the system's.
void make_frameless(platform::WindowHandle window) {
  auto& windows = platform::system_windows();
  windows.set_style(window, (windows.style(window) & ~platform::kFrameStyleBits) | platform::kPopupStyle);
  windows.set_ex_style(window, windows.ex_style(window) & ~platform::kFrameExStyleBits);
}

// The work area of the monitor nearest the middle of `place`: where a maximized window lies.
platform::PixelRect work_area_holding(const platform::PixelRect& place) {
  const auto middle = [](std::int32_t from, std::int32_t extent) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{from} + extent / 2, INT32_MIN, INT32_MAX));
  };
  const auto nearest = platform::system_monitors().monitor_from_point(
      {middle(place.x, place.width), middle(place.y, place.height)});
  return nearest && *nearest ? (*nearest)->work_area : place;
}

// The settings window's place, size and visibility put on its own window (maximized: its
// monitor's work area).
void follow(const framework::Window& window) {
  const auto state = window.state();
  if (!state) return;
  std::lock_guard lock(g_settings_mutex);
  auto& windows = platform::system_windows();
  if (!g_settings_window || !windows.is_window(g_settings_window)) {
    const auto made = island::native_window_handle(window);
    if (!made) return;
    g_settings_window = *made;
    make_frameless(g_settings_window);
  }
  platform::PixelRect place{state->outer_position.x, state->outer_position.y, clamp_extent(state->inner_size.width),
                            clamp_extent(state->inner_size.height)};
  if (state->maximized) place = work_area_holding(place);
  windows.set_window_pos(g_settings_window, platform::ZPlace::none(), place.x, place.y, place.width, place.height,
                         platform::kNoZOrder | platform::kNoActivate | platform::kFrameChanged);
  // Our frameless window has no task-bar button to come back from: minimized, it is hidden
  // until the page or the program restores it.
  const bool shown = state->visible && !state->minimized;
  if (windows.is_visible(g_settings_window) != shown) windows.show_window(g_settings_window, shown);
}

// A centred window is centred on the primary monitor's work area, as the system would place it.
void centre(const framework::Window& window) {
  const auto state = window.state();
  const auto monitors = platform::system_monitors().monitors();
  if (!state || !monitors || monitors->empty()) return;
  const auto primary = std::find_if(monitors->begin(), monitors->end(), [](const auto& m) { return m.primary; });
  const auto& area = (primary == monitors->end() ? monitors->front() : *primary).work_area;
  const std::int32_t width = clamp_extent(state->inner_size.width);
  const std::int32_t height = clamp_extent(state->inner_size.height);
  (void)window.set_position({area.x + std::max(0, area.width - width) / 2, area.y + std::max(0, area.height - height) / 2});
}

void hide_kept() {
  std::lock_guard lock(g_settings_mutex);
  auto& windows = platform::system_windows();
  if (g_settings_window && windows.is_window(g_settings_window)) windows.show_window(g_settings_window, false);
}

}  // namespace

void host_settings_window(const framework::AppHandle& app) {
  if (!platform::holds_page_windows()) return;
  framework::WindowObserver observer;
  observer.created = [](const framework::Window& window) {
    if (window.label() != kSettingsLabel) return;
    if (window.config().center) centre(window);
    follow(window);
  };
  observer.changed = [](const framework::Window& window, const framework::WindowEvent& event) {
    if (window.label() != kSettingsLabel) return;
    if (std::holds_alternative<framework::window_event::Destroyed>(event)) {
      hide_kept();
    } else if (std::holds_alternative<framework::window_event::Moved>(event) ||
               std::holds_alternative<framework::window_event::Resized>(event) ||
               std::holds_alternative<framework::window_event::ScaleFactorChanged>(event)) {
      follow(window);
    }
  };
  observer.shown_or_hidden = [](const framework::Window& window) {
    if (window.label() == kSettingsLabel) follow(window);
  };
  app.observe_windows(std::move(observer));
}

}  // namespace quillet
