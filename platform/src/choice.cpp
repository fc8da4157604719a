// The choice of facilities for a program's run.
#include "platform/choice.hpp"

#include "platform/testing/models.hpp"

namespace platform {

const Facilities& choose_facilities() {
  // This build has no system backend: the models answer, as in a headless run.
  install_models();
  return installed_facilities();
}

}  // namespace platform
