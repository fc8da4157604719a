// The system entry's commands and the seams through which the entry reaches the island and the
// settings window.
#pragma once

#include "framework/app.hpp"

namespace quillet {

// Gives the system entry's Service the island's reveal and state and the settings opener.
void install_system_entry_seams(const framework::AppHandle& app);

}  // namespace quillet
