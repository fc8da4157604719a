// The choice of facilities for a program's run: on a desktop with an X display its hot keys are
// the system's, everything else the models; without one, the models alone.
#include "platform/choice.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/testing/models.hpp"
#ifndef _WIN32
#include "platform/x11_shortcuts.hpp"
#endif

namespace platform {
namespace {

#ifndef _WIN32
// The process's one connection, shared by every holder of hot keys.
std::shared_ptr<X11Keyboard>& chosen_keyboard() {
  static std::shared_ptr<X11Keyboard> keyboard;
  return keyboard;
}
#endif

}  // namespace

const Facilities& choose_facilities() {
  Facilities facilities = model_facilities();
#ifndef _WIN32
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    facilities.name = "models (no display)";
  } else if (auto keyboard = open_x11_keyboard(display); !keyboard) {
    facilities.name = "models (" + keyboard.error() + ")";
  } else {
    chosen_keyboard() = std::move(*keyboard);
    facilities.name = "models, X11 shortcuts";
    facilities.make_global_shortcuts = []() { return make_x11_global_shortcuts(chosen_keyboard()); };
  }
#endif
  install_facilities(std::move(facilities));
  return installed_facilities();
}

}  // namespace platform
