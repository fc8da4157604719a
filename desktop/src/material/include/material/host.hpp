// The material host's place in the program: the island's material hooks and the material steps
// of its frame presentation bound to the session and the backdrops.
#pragma once

#include "island/presentation.hpp"

namespace quillet::material {

// Sets the island's hooks and fills the material steps of `presentation` (the caller installs it).
void install_material_host(const framework::AppHandle& app, island::PresentationServices& presentation);

}  // namespace quillet::material
