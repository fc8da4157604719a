// The process's chosen facilities.
#include "platform/facilities.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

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

}  // namespace platform
