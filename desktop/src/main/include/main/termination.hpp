// Ending the program from outside (SIGTERM, SIGINT, SIGHUP) the way closing the main window
// does: the main page saves first. A second request, or a page that has not let the program
// end after kTerminationGrace, ends it at once.
#pragma once

#include <chrono>
#include <memory>

#include "framework/app.hpp"
#include "platform/termination.hpp"

namespace quillet {

inline constexpr std::chrono::milliseconds kTerminationGrace{10'000};

// On the UI thread: the reaction to a termination request, the first or a later one.
void handle_termination_request(const framework::AppHandle& app, bool first);

// Watches the signals until the returned watch is dropped; null when they cannot be watched
// (the system's default handling then stays).
std::unique_ptr<platform::TerminationWatch> watch_termination(const framework::AppHandle& app);

}  // namespace quillet
