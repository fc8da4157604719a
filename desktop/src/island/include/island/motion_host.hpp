// What the motion operations reach outside the record: the clock, the display refresh, the
// pointer, monitors and registry models, how a pump thread is started, and the steps other
// parts of the island own (frame presentation, the material session, the lifecycle's look at
// each action, the link prompt). The shell registers one when the lifecycle runs; without one
// the process's models serve and no step is set. Tests register one to step and observe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "framework/app.hpp"
#include "island/motion_state.hpp"
#include "platform/desktop.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/monitors.hpp"
#include "platform/pointer.hpp"
#include "platform/registry.hpp"
#include "platform/vsync.hpp"
#include "records/island.hpp"

namespace quillet::island {

// Presents the record on `window` (caller on the UI thread, holding the Motion lock);
// `announce` reports the layout even when the material status did not change.
using MotionPresenter =
    std::function<tl::expected<void, std::string>(const framework::Window& window, MotionState& state, bool announce)>;

// What the lifecycle says of an action before it is applied.
struct ActionConsumed {};
using LifecycleVerdict = tl::expected<std::variant<std::monostate, ActionConsumed>, std::string>;

struct MotionHost {
  base::Clock* clock = &base::system_clock();
  platform::Vsync* vsync = &platform::system_vsync();
  platform::Pointer* pointer = &platform::system_pointer();
  platform::Monitors* monitors = &platform::system_monitors();
  platform::Registry* registry = &platform::system_registry();
  platform::Desktop* desktop = &platform::system_desktop();
  // Where the prototype shells register their Ctrl+Alt+F9.
  std::shared_ptr<platform::GlobalShortcuts> hot_keys = platform::make_global_shortcuts();
  // Runs `body` on a new thread; the OS error when no thread can be made.
  std::function<tl::expected<void, std::string>(std::function<void()> body)> start_thread;
  MotionPresenter present;
  std::function<void()> reset_material_session;
  std::function<void()> present_pending_link_prompt;
  // Run when the lifecycle starts, before the clipboard capture: creates the link prompt.
  std::function<void(const framework::Window& main)> start_link_prompt_service;
  // Steps of the search and clipboard windows that desktop changes reach; absent: nothing to do.
  std::function<void(std::uint64_t expanded_token)> note_search_outside_click;
  std::function<void(std::uint64_t session)> clipboard_outside_click;
  std::function<void()> hide_current_clipboard_window;
  std::function<void()> clipboard_update;
  std::function<tl::expected<void, std::string>()> start_clipboard_service;
  // Sees every action first; absent: nothing is consumed.
  std::function<LifecycleVerdict(const framework::AppHandle&, const framework::Window&, const MotionAction&)>
      start_lifecycle;
};

// A detached thread running `body`; the OS error text when none can be made.
tl::expected<void, std::string> start_detached_thread(std::function<void()> body);

// The host's reset of the material session, else the material host's reset after an
// appearance change.
void reset_material_after_appearance(const framework::AppHandle& app, const MotionHost& host);

// The registered host, else one over the process's models with no step set.
std::shared_ptr<const MotionHost> motion_host(const framework::AppHandle& app);

// The host's presenter, else the island's frame presentation.
tl::expected<void, std::string> present_motion(const framework::AppHandle& app, const framework::Window& window,
                                               MotionState& state, bool announce);

}  // namespace quillet::island
