// The process's one set of models.
#include "platform/testing/models.hpp"

namespace platform {

Facilities model_facilities() {
  Facilities facilities;
  facilities.name = "models";
  return facilities;
}

void install_models() { install_facilities(model_facilities()); }

}  // namespace platform
