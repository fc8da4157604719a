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

namespace platform {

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
  return facilities;
}

void install_models() { install_facilities(model_facilities()); }

}  // namespace platform
