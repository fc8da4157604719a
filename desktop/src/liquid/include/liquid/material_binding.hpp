// The liquid-glass renderer behind the material host's liquid seam: the island's composition
// backdrop asks the installed factory for a renderer per window and shows its surface brush.
#pragma once

#include <memory>
#include <optional>

#include "framework/app.hpp"
#include "liquid/renderer.hpp"
#include "material/session.hpp"

namespace quillet::liquid {

// The ports of the program: the process's graphics device, monitors and magnifier, the
// "glass-backdrop" thread, and the UI thread's material session for the device and deadlines.
LiquidPorts program_liquid_ports(const std::shared_ptr<material::MaterialHost>& host);

// Managed state: the ports the application's renderers are made with instead of the program's.
struct LiquidBinding {
  LiquidPorts ports;
};

// The ports renderers are made with: the application's binding, else the program's.
LiquidPorts liquid_ports(const framework::AppHandle& app);

// Installs the renderer factory of the island's composition backdrop; with `ports`, they are
// the binding of the application and every renderer is made with them.
void install_liquid_renderer(const framework::AppHandle& app, std::optional<LiquidPorts> ports = std::nullopt);

}  // namespace quillet::liquid
