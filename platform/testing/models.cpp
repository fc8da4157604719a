// The process's one set of models.
#include "platform/testing/models.hpp"

#include "platform/testing/accessibility_model.hpp"
#include "platform/testing/desktop_model.hpp"
#include "platform/testing/input_model.hpp"
#include "platform/testing/pointer_model.hpp"
#include "platform/testing/system_settings_model.hpp"
#include "platform/testing/gdi_model.hpp"
#include "platform/testing/monitors_model.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/testing/composition_model.hpp"
#include "platform/testing/gpu_model.hpp"
#include "platform/testing/magnifier_model.hpp"
#include "platform/testing/vsync_model.hpp"
#include <memory>

#include "platform/testing/clipboard_model.hpp"
#include "platform/testing/global_shortcuts_model.hpp"
#include "platform/testing/locale_model.hpp"
#include "platform/testing/registry_model.hpp"
#include "platform/testing/tray_model.hpp"

namespace platform {

// Gathers the models into one Facilities table and installs it. The three accessors here each keep
// their model in a function-local static, built on the first call and shared by later ones, so
// state set through an accessor is the state that code using the table sees. model_facilities
// fills the table and install_models passes it on to install_facilities. Global shortcuts and the
// tray are factories instead of addresses, so each call to one makes a separate object.
ClipboardModel& clipboard_model() {
  static ClipboardModel clipboard;
  return clipboard;
}

RegistryModel& registry_model() {
  static RegistryModel registry;
  return registry;
}

LocaleModel& locale_model() {
  static LocaleModel locale;
  return locale;
}

Facilities model_facilities() {
  Facilities facilities;
  facilities.name = "models";

  facilities.desktop = &desktop_model();
  facilities.input = &input_model();
  facilities.pointer = &pointer_model();
  facilities.settings = &system_settings_model();
  facilities.accessibility = &accessibility_model();
  facilities.windows = &window_model();
  facilities.gdi = &gdi_model();
  facilities.monitors = &monitor_model();
  // Composition, graphics, magnifier and display refresh.
  facilities.composition = &composition_model();
  facilities.gpu = &gpu_model();
  facilities.magnifier = &magnifier_model();
  facilities.vsync = &vsync_model();
  // These addresses refer to function-local statics, so they stay valid after this function
  // returns and copies of the table share the same models.
  facilities.clipboard = &clipboard_model();
  facilities.registry = &registry_model();
  facilities.locale = &locale_model();
  // The caller owns what the factory returns. The lambda captures nothing, so it does not depend
  // on this function's locals.
  facilities.make_global_shortcuts = []() -> std::shared_ptr<GlobalShortcuts> {
    return std::make_shared<GlobalShortcutsModel>();
  };
  facilities.make_tray = []() -> std::shared_ptr<Tray> { return std::make_shared<TrayModel>(); };
  return facilities;
}

void install_models() { install_facilities(model_facilities()); }

}  // namespace platform
