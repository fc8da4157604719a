// Defaults, readers and writers of the system entry's and the updater's records.
#include "records/system.hpp"

namespace quillet {

// Gives the system records their default shortcuts and a plain, typed front to the JSON templates.
// The readers return the record or an error text, and the writers append to the caller's string
// without clearing it, so several can build one document.
std::string default_clipboard_shortcut() { return "Ctrl+Backquote"; }

// Positional: reveal, collect, clipboard. The last comes from the function above, so the two
// defaults cannot drift apart.
Bindings default_system_bindings() { return Bindings{"Ctrl+Alt+F9", "Ctrl+Alt+F10", default_clipboard_shortcut()}; }

tl::expected<Bindings, std::string> read_bindings_json(std::string_view text) { return json::read_text<Bindings>(text); }

tl::expected<Preferences, std::string> read_preferences_json(std::string_view text) {
  return json::read_text<Preferences>(text);
}

void write_bindings(std::string& out, const Bindings& bindings) { json::write(out, bindings); }

void write_preferences(std::string& out, const Preferences& preferences) { json::write(out, preferences); }

void write_system_status(std::string& out, const SystemStatus& status) { json::write(out, status); }

void write_update_state(std::string& out, const UpdateState& state) { json::write(out, state); }

void write_history_state(std::string& out, const HistoryState& state) { json::write(out, state); }

void write_link_prompt_phase(std::string& out, LinkPromptPhase phase) { json::write(out, phase); }

}  // namespace quillet
