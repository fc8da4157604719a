// The liquid-glass renderer behind the material host's liquid seam: the island's composition
// backdrop asks the installed factory for a renderer per window and shows its surface brush.
#pragma once

#include "liquid/renderer.hpp"

namespace quillet::liquid {

// The ports of the program: the process's graphics device, monitors and magnifier, the
// "glass-backdrop" thread, and the UI thread's material session for the device and deadlines.
LiquidPorts program_liquid_ports();

// The ports renderers are made with: those set, else the program's.
LiquidPorts liquid_ports();
void set_liquid_ports(std::optional<LiquidPorts> ports);

// Installs the renderer factory of the island's composition backdrop.
void install_liquid_renderer();

}  // namespace quillet::liquid
