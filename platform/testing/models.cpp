// The process's one set of models.
#include "platform/testing/models.hpp"

#include <memory>

#include "platform/testing/clipboard_model.hpp"
#include "platform/testing/global_shortcuts_model.hpp"
#include "platform/testing/locale_model.hpp"
#include "platform/testing/registry_model.hpp"
#include "platform/testing/tray_model.hpp"

namespace platform {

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
  facilities.clipboard = &clipboard_model();
  facilities.registry = &registry_model();
  facilities.locale = &locale_model();
  facilities.make_global_shortcuts = []() -> std::shared_ptr<GlobalShortcuts> {
    return std::make_shared<GlobalShortcutsModel>();
  };
  facilities.make_tray = []() -> std::shared_ptr<Tray> { return std::make_shared<TrayModel>(); };
  return facilities;
}

void install_models() { install_facilities(model_facilities()); }

}  // namespace platform
