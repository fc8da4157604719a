// The intake gate.
#include "image/intake_gate.hpp"

#include <optional>
#include <utility>

#include "base/try.hpp"

namespace quillet::image {

base::Semaphore& image_intake_gate() {
  // Never destroyed: intakes on other threads may still hold or try it at exit.
  static base::Semaphore* const gate = new base::Semaphore(1);
  return *gate;
}

tl::expected<base::Semaphore::Permit, std::string> try_enter_image_intake() {
  std::optional<base::Semaphore::Permit> permit = image_intake_gate().try_acquire();
  if (!permit) return base::fail(kIntakeBusyText);
  return std::move(*permit);
}

}  // namespace quillet::image
