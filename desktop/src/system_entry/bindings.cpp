// The bindings file and the shortcut texts.
#include "system_entry/bindings.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "base/try.hpp"

namespace quillet::system_entry {
namespace {

// Reads and writes the bindings file under the data root, and checks shortcuts typed as text.
// Loading has three outcomes: nothing to read, an error text, or parsed bindings;
// load_bindings_file applies them to the caller's bindings and error list. The remaining helpers
// work on shortcuts already parsed or registered and touch no file.
constexpr std::size_t kMaxShortcutBytes = 128;

}  // namespace

std::string write_bindings_json(const Bindings& bindings) {
  std::string out;
  write_bindings(out, bindings);
  return out;
}

tl::expected<Bindings, std::string> parse_bindings_json(std::string_view text) { return read_bindings_json(text); }

LoadedBindings read_bindings_file(const std::filesystem::path& data_root) {
  const auto path = data_root / kBindingsFileName;
  std::error_code error;
  // No metadata (no file, or no access to it): the defaults, and nothing to report.
  const auto status = std::filesystem::status(path, error);
  if (error || status.type() == std::filesystem::file_type::not_found) return std::monostate{};
  const auto bytes = platform::read_file(path);
  // A failed read, invalid UTF-8 and a failed parse all end in the same message, so the caller
  // can't tell them apart.
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::string(kBindingsUnreadableText);
  auto parsed = parse_bindings_json(*bytes);
  if (!parsed) return std::string(kBindingsUnreadableText);
  return std::move(*parsed);
}

// The caller's bindings are replaced only after a complete parse; on an error they keep their
// values and one message is appended. With no file, neither argument changes.
void load_bindings_file(const std::filesystem::path& data_root, Bindings& bindings, std::vector<std::string>& errors) {
  auto loaded = read_bindings_file(data_root);
  if (auto* read = std::get_if<Bindings>(&loaded)) {
    bindings = std::move(*read);
  } else if (auto* text = std::get_if<std::string>(&loaded)) {
    errors.push_back(std::move(*text));
  }
}

// The bytes are written as given, without parsing, so the caller must pass what read_bindings_file
// can read back, such as the output of write_bindings_json.
tl::expected<void, std::string> save_bindings_file(const std::filesystem::path& data_root, std::string_view bytes) {
  platform::AtomicWriteOptions options;
  options.temp_name = std::string(kBindingsTempName);
  return platform::write_file_atomic(data_root / kBindingsFileName, bytes, options);
}

// Empty text is a success that means no shortcut. The length limit counts bytes, not characters,
// and applies before parsing. A key without a modifier parses but is refused.
tl::expected<OptionalShortcut, std::string> parse_shortcut(std::string_view text) {
  if (text.empty()) return OptionalShortcut();
  if (text.size() > kMaxShortcutBytes) return base::fail(kShortcutTooLongText);
  auto parsed = platform::parse_shortcut_text(text);
  if (!parsed) return base::fail(kShortcutInvalidText);
  if (parsed->modifiers == 0) return base::fail(kShortcutNeedsModifierText);
  return OptionalShortcut(std::move(*parsed));
}

// Works on its own copy. A shortcut missing from registered is emptied in place, so the others
// keep their positions.
ShortcutTriple keep_registered_shortcuts(ShortcutTriple shortcuts, const std::vector<Shortcut>& registered) {
  for (auto& shortcut : shortcuts) {
    if (shortcut && std::find(registered.begin(), registered.end(), *shortcut) == registered.end()) shortcut.reset();
  }
  return shortcuts;
}

// Errors are recognized by their wording alone: any entry containing either text is removed, so a
// reworded shortcut message must keep one of them to be dropped here.
void drop_shortcut_errors(std::vector<std::string>& errors) {
  std::erase_if(errors, [](const std::string& e) {
    return e.find("快捷键") != std::string::npos || e.find("Ctrl") != std::string::npos;
  });
}

std::vector<std::string> collect_status_entries(const std::vector<Shortcut>& registered) {
  std::vector<std::string> out;
  for (const auto& shortcut : registered) out.push_back(platform::shortcut_display_text(shortcut));
  return out;
}

}  // namespace quillet::system_entry
