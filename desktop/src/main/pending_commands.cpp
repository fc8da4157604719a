// Commands whose subsystems have not landed yet: their arguments are read with their record
// types, their gates and guard apply, and they answer "not built yet: NAME". Each turns into a
// command<> of its body when that lands (the shell's are in shell_command_bodies.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/shared_enums.hpp"
#include "main/appearance_command_bodies.hpp"
#include "main/command_call.hpp"
#include "main/island_command_bodies.hpp"
#include "main/lifecycle_command_bodies.hpp"
#include "main/sample_command_bodies.hpp"
#include "main/shell_command_bodies.hpp"
#include "records/clipboard.hpp"
#include "records/island.hpp"
#include "records/page.hpp"
#include "records/sample.hpp"

namespace quillet::router {
namespace {

using std::int64_t;
using std::optional;
using std::string;
using std::uint32_t;
using std::uint64_t;
using std::vector;
using Strings = vector<string>;

// Ties command names to the functions that answer them and lends the result out as a read-only
// span. The name and the body's address are both template arguments, so an entry is settled when
// the program is built and a misspelt body does not compile. Each command<>() call yields one
// Registration, which pairs an index with a handler, so a reader of the span places an entry by
// its index and not by its position. The entries stand in name order, which makes a duplicate easy
// to spot.
const auto kPending = std::to_array<Registration>({
    command<"appearance_get", &appearance_get_body>(),
    command<"appearance_material_status", &appearance_material_status_body>(),
    command<"appearance_set", &appearance_set_body>(),
    command<"appearance_system_theme", &appearance_system_theme_body>(),
    command<"clipboard_has_files", &clipboard_has_files_body>(),
    command<"close_window", &close_window_body>(),
    command<"configure_island", &configure_island_body>(),
    command<"dispatch", &dispatch_body>(),
    command<"font_families", &font_families_body>(),
    command<"icon_asset", &icon_asset_body>(),
    command<"icon_import", &icon_import_body>(),
    command<"icon_library_delete", &icon_library_delete_body>(),
    command<"icon_library_get", &icon_library_get_body>(),
    command<"icon_library_import", &icon_library_import_body>(),
    command<"icon_library_list", &icon_library_list_body>(),
    command<"icon_library_save", &icon_library_save_body>(),
    command<"island_layout", &island_layout_body>(),
    command<"lifecycle_drag", &lifecycle_drag_body>(),
    command<"lifecycle_idle", &lifecycle_idle_body>(),
    command<"lifecycle_saved", &lifecycle_saved_body>(),
    command<"lifecycle_status", &lifecycle_status_body>(),
    command<"open_lab_window", &open_lab_window_body>(),
    command<"resume_sample", &resume_sample_body>(),
    command<"session_info", &session_info_body>(),
    command<"settings_open", &settings_open_body>(),
    command<"storage_finish_exit", &storage_finish_exit_body>(),
});

}  // namespace

// The span owns nothing: it points into kPending, which has static storage, so callers may keep it
// after this returns. The array is const but not declared constexpr, so a static initialiser in
// another source file should not read it.
std::span<const Registration> pending_registrations() { return kPending; }

}  // namespace quillet::router
