// The process's chosen facilities.
#include "platform/facilities.hpp"

#include "platform/clipboard.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/locale.hpp"
#include "platform/registry.hpp"
#include "platform/tray.hpp"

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

Clipboard& system_clipboard() { return *installed_facilities().clipboard; }
Registry& system_registry() { return *installed_facilities().registry; }
std::uint32_t system_ansi_code_page() { return installed_facilities().locale->ansi_code_page(); }
std::shared_ptr<GlobalShortcuts> make_global_shortcuts() { return installed_facilities().make_global_shortcuts(); }
std::shared_ptr<Tray> make_tray() { return installed_facilities().make_tray(); }

}  // namespace platform
