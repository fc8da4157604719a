// The process's chosen facilities.
#include "platform/facilities.hpp"

#include "platform/accessibility.hpp"
#include "platform/desktop.hpp"
#include "platform/input.hpp"
#include "platform/pointer.hpp"
#include "platform/system_settings.hpp"
#include "platform/clipboard.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/locale.hpp"
#include "platform/registry.hpp"
#include "platform/tray.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/gdi.hpp"
#include "platform/monitors.hpp"
#include "platform/native_window.hpp"
#include "platform/composition.hpp"
#include "platform/gpu.hpp"
#include "platform/magnifier.hpp"
#include "platform/vsync.hpp"

namespace platform {
namespace {

// Written once before the program's threads start, read only afterwards.
std::optional<Facilities>& chosen_facilities() {
  // Built on the first call, so a use during static initialization finds an empty optional and
  // reaches the message below instead of reading an object not yet constructed.
  static std::optional<Facilities> facilities;
  return facilities;
}

}  // namespace

// Puts the whole set in place at once. It has to run before the first call of any accessor or
// maker below, since they all go through installed_facilities.
void install_facilities(Facilities facilities) { chosen_facilities() = std::move(facilities); }

const Facilities& installed_facilities() {
  const auto& facilities = chosen_facilities();
  // A missing set is a mistake in the program's start-up order that no caller could handle, so the
  // process ends here with a message instead of returning an error.
  if (!facilities) {
    std::fputs("quillet: a desktop facility was used before the program chose its facilities\n", stderr);
    std::abort();
  }
  return *facilities;
}

// The accessors check that a set is installed, not that its members are filled, so whoever
// installs it has to provide each facility the program uses. The caller gets a reference and no
// ownership.
Desktop& system_desktop() { return *installed_facilities().desktop; }
Input& system_input() { return *installed_facilities().input; }
Pointer& system_pointer() { return *installed_facilities().pointer; }
SystemSettings& system_settings() { return *installed_facilities().settings; }
Accessibility& system_accessibility() { return *installed_facilities().accessibility; }
WindowSystem& system_windows() { return *installed_facilities().windows; }
Gdi& system_gdi() { return *installed_facilities().gdi; }
Monitors& system_monitors() { return *installed_facilities().monitors; }
// Composition, graphics, magnifier and display refresh.
Composition& system_composition() { return *installed_facilities().composition; }
Gpu& system_gpu() { return *installed_facilities().gpu; }
Magnifier& system_magnifier() { return *installed_facilities().magnifier; }
Vsync& system_vsync() { return *installed_facilities().vsync; }
Clipboard& system_clipboard() { return *installed_facilities().clipboard; }
Registry& system_registry() { return *installed_facilities().registry; }
// Asks the locale facility on each call and keeps no copy of the answer.
std::uint32_t system_ansi_code_page() { return installed_facilities().locale->ansi_code_page(); }
// The two makers hand the caller a shared pointer instead of a reference into the set. Whether two
// calls give two objects is up to the installed set.
std::shared_ptr<GlobalShortcuts> make_global_shortcuts() { return installed_facilities().make_global_shortcuts(); }
std::shared_ptr<Tray> make_tray() { return installed_facilities().make_tray(); }

}  // namespace platform
