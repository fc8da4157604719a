// The three global shortcuts' texts: the bindings file `system-bindings.json` in the data root
// (read once at the start, replaced through `system-bindings.tmp`) and the reading of one
// shortcut text.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "platform/global_shortcuts.hpp"
#include "records/system.hpp"

namespace quillet::system_entry {

using platform::Shortcut;

inline constexpr std::string_view kBindingsFileName = "system-bindings.json";
inline constexpr std::string_view kBindingsTempName = "system-bindings.tmp";

inline constexpr std::string_view kBindingsUnreadableText = "快捷键配置无法读取，原文件保留，暂用默认组合";
inline constexpr std::string_view kShortcutTooLongText = "快捷键过长";
inline constexpr std::string_view kShortcutInvalidText = "快捷键无效，请使用 Ctrl+Alt+F9 等组合";
inline constexpr std::string_view kShortcutNeedsModifierText = "请使用带修饰键的快捷键";

// A binding's shortcut: none for an empty text.
using OptionalShortcut = std::optional<Shortcut>;
using ShortcutTriple = std::array<OptionalShortcut, 3>;  // reveal, collect, clipboard

std::string write_bindings_json(const Bindings& bindings);
tl::expected<Bindings, std::string> parse_bindings_json(std::string_view text);

// The file's bindings; none when there is no file; the unreadable entry's text when it cannot
// be read (not UTF-8 included) or is not a valid `Bindings`. The file is never touched.
using LoadedBindings = std::variant<std::monostate, Bindings, std::string>;
LoadedBindings read_bindings_file(const std::filesystem::path& data_root);
// Applies read_bindings_file to the locked state's bindings and errors.
void load_bindings_file(const std::filesystem::path& data_root, Bindings& bindings, std::vector<std::string>& errors);

// Replaces the file atomically through its fixed temporary name; failures as "… (os error N)",
// the old file then unchanged.
tl::expected<void, std::string> save_bindings_file(const std::filesystem::path& data_root, std::string_view bytes);

tl::expected<OptionalShortcut, std::string> parse_shortcut(std::string_view text);

// Each shortcut not in `registered` becomes none.
ShortcutTriple keep_registered_shortcuts(ShortcutTriple shortcuts, const std::vector<Shortcut>& registered);

// Removes every entry that mentions "快捷键" or "Ctrl".
void drop_shortcut_errors(std::vector<std::string>& errors);

// The display texts of the shortcuts, in their order.
std::vector<std::string> collect_status_entries(const std::vector<Shortcut>& registered);

}  // namespace quillet::system_entry
