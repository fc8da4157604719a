// The desktop facilities this process runs on, chosen once at start-up: for each facility an
// implementation of its interface — the system's own backend where this build has one, the
// models of platform/testing otherwise (tests, headless runs, systems without a backend yet).
// Each facility header's accessor (system_clipboard(), system_windows() …) answers from here.
#pragma once

#include <memory>
#include <string>

namespace platform {

// The desktop, input, settings and accessibility; windows, their graphics objects and monitors.
class Desktop;
class Input;
class Pointer;
class SystemSettings;
class Accessibility;
class Gdi;
class Monitors;
class WindowSystem;
// Composition, graphics, magnifier and display refresh.
class Composition;
class Gpu;
class Magnifier;
class Vsync;
class Clipboard;
class GlobalShortcuts;
class Registry;
class SystemLocale;
class Tray;

struct Facilities {
  // What runs behind the interfaces, for the start-up line ("models", "x11", "win32" …).
  std::string name;

  // The desktop around the program and the user's input devices, settings and accessibility.
  Desktop* desktop = nullptr;
  Input* input = nullptr;
  Pointer* pointer = nullptr;
  SystemSettings* settings = nullptr;
  Accessibility* accessibility = nullptr;
  // Windows, their graphics objects and the monitors they sit on.
  WindowSystem* windows = nullptr;
  Gdi* gdi = nullptr;
  Monitors* monitors = nullptr;
  // Composition, graphics, magnifier and display refresh.
  Composition* composition = nullptr;
  Gpu* gpu = nullptr;
  Magnifier* magnifier = nullptr;
  Vsync* vsync = nullptr;
  // Clipboard, registry and locale; hot keys and tray icons belong to their holder (the system
  // entry's, the prototype island's), so each holder makes its own set.
  Clipboard* clipboard = nullptr;
  Registry* registry = nullptr;
  SystemLocale* locale = nullptr;
  std::shared_ptr<GlobalShortcuts> (*make_global_shortcuts)() = nullptr;
  std::shared_ptr<Tray> (*make_tray)() = nullptr;
};

// Makes `facilities` the process's. The implementations it points at live for the process.
// Called once by a program's start; a test binary's start installs the models.
void install_facilities(Facilities facilities);

// The installed facilities; ends the process with a message when none were installed, a fault
// of the program's start rather than anything a user can cause.
const Facilities& installed_facilities();

}  // namespace platform
