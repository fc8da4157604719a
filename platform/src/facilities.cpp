// The process's chosen facilities.
#include "platform/facilities.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/composition.hpp"
#include "platform/gpu.hpp"
#include "platform/magnifier.hpp"
#include "platform/vsync.hpp"

namespace platform {
namespace {

// Written once before the program's threads start, read only afterwards.
std::optional<Facilities>& installed() {
  static std::optional<Facilities> facilities;
  return facilities;
}

}  // namespace

void install_facilities(Facilities facilities) { installed() = std::move(facilities); }

const Facilities& installed_facilities() {
  const auto& facilities = installed();
  if (!facilities) {
    std::fputs("quillet: a desktop facility was used before the program chose its facilities\n", stderr);
    std::abort();
  }
  return *facilities;
}

// Composition, graphics, magnifier and display refresh.
Composition& system_composition() { return *installed_facilities().composition; }
Gpu& system_gpu() { return *installed_facilities().gpu; }
Magnifier& system_magnifier() { return *installed_facilities().magnifier; }
Vsync& system_vsync() { return *installed_facilities().vsync; }

}  // namespace platform
