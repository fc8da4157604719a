// The entry of the desktop program: prepares the process (environment, data root, logs
// folder, the agent host lock), has the application context built, assembles the application
// (plugins, managed state, hooks) and runs it. It owns every exit status: 0 for a normal end
// (also for "--agent-start" while another copy holds the lock), 1 when running fails, 101 for
// the fatal start-up errors.
#pragma once

#include <string>
#include <vector>

#include "framework/app.hpp"
#include "main/run_mode.hpp"

namespace quillet {

inline constexpr int kExitFatal = 101;
inline constexpr int kExitRunFailed = 1;

inline constexpr std::string_view kAgentHostLockName = "agent-host.lock";
inline constexpr std::string_view kStartupErrorFileName = "startup-error.txt";
inline constexpr std::string_view kStartupFailedPrefix = "Quillet startup failed: ";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// `arguments` without the program name.
int run_desktop_program(std::vector<std::string> arguments);

// The state of the windows' services (clipboard history, island, preview, organizer, search,
// clipboard window, motion), registered in this order after the agent's state.
void manage_window_services(framework::Builder& builder, const RunMode& mode);

// The single-instance callback in the first copy: a later start reveals the island, unless
// the agent client made it (one argument is exactly "--agent-start"). The working directory
// is not used.
void handle_second_instance(const framework::AppHandle& app, const std::vector<std::string>& arguments,
                            const std::string& working_directory);

}  // namespace quillet
