// The process's one set of models.
#include "platform/testing/models.hpp"

#include "platform/testing/composition_model.hpp"
#include "platform/testing/gpu_model.hpp"
#include "platform/testing/magnifier_model.hpp"
#include "platform/testing/vsync_model.hpp"

namespace platform {

Facilities model_facilities() {
  Facilities facilities;
  facilities.name = "models";

  // Composition, graphics, magnifier and display refresh.
  facilities.composition = &composition_model();
  facilities.gpu = &gpu_model();
  facilities.magnifier = &magnifier_model();
  facilities.vsync = &vsync_model();
  return facilities;
}

void install_models() { install_facilities(model_facilities()); }

}  // namespace platform
