// Starting the island's lifecycle on the first "ready" of the main page: the record bound to
// the main window, its page and the app's events, and the receiver of desktop changes.
#pragma once

#include <functional>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "island/lifecycle.hpp"
#include "island/lifecycle_window.hpp"
#include "island/motion_host.hpp"
#include "records/island.hpp"

namespace quillet::island {

// How the lifecycle hides the search window when it hides the island (the search window sits
// above the island's modules, so the shell hands it in); nothing happens without one.
void set_search_window_hider(const framework::AppHandle& app, std::function<LifecycleResult()> hide);

// The ports of the main window: its page, visibility, motion record and the app's events.
LifecyclePorts main_window_ports(const framework::AppHandle& app, const framework::Window& main, bool product_shell);

// On the UI thread for every motion action while the lifecycle is enabled: the first "ready"
// creates the record; then the lifecycle's verdict (true: consumed).
tl::expected<bool, std::string> start_lifecycle(const framework::AppHandle& app, const framework::Window& main,
                                                const MotionAction& action, bool product_shell);

// The motion host's look at each action in a shell with the lifecycle: starts it on the first
// "ready".
LifecycleVerdict lifecycle_verdict(const framework::AppHandle& app, const framework::Window& main,
                                   const MotionAction& action, bool product_shell);

}  // namespace quillet::island
