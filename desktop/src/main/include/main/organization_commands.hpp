// The organizer's seams into the island: waking the main web view and bringing the island
// forward.
#pragma once

#include "framework/app.hpp"

namespace quillet {

void install_organizer_seams(const framework::AppHandle& app);

}  // namespace quillet
