// The link prompt's start with its ports bound to the program: the clipboard, the main
// window, the island's motion and edge, the event to the pages and the timers of the runtime.
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "links/prompt_session.hpp"

namespace quillet {

// The application's link prompt, registered on first use.
std::shared_ptr<links::LinkPrompt> link_prompt(const framework::AppHandle& app);

// The ports of the prompt for this application and main window.
links::PromptPorts link_prompt_ports(const framework::AppHandle& app, const framework::Window& main);

// On the UI thread at the lifecycle's start: reads the switch and creates the prompt.
void start_link_prompt_service(const framework::AppHandle& app, const framework::Window& main);

}  // namespace quillet
