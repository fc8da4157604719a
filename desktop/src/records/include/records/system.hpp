// The system entry's and the updater's JSON forms: the shortcut bindings of
// `system-bindings.json`, the update preferences of `updates.json` (both read from text and
// written), and the written-only status records sent to the pages: `SystemStatus`,
// `UpdateState`, `HistoryState` and `LinkPromptPhase`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/record.hpp"

namespace quillet {

// The three global shortcuts; an empty text means no shortcut.
struct Bindings {
  std::string reveal;
  std::string collect;
  std::string clipboard;
};

// "Ctrl+Backquote": what a bindings file without `clipboard` means.
std::string default_clipboard_shortcut();
// Reveal "Ctrl+Alt+F9", collect "Ctrl+Alt+F10", clipboard "Ctrl+Backquote".
Bindings default_system_bindings();

// Strict; `clipboard` may be left out (or off the end of the array form).
inline auto json_form(json::Tag<Bindings>) {
  return json::record<Bindings>("Bindings", json::member("reveal", &Bindings::reveal),
                                json::member("collect", &Bindings::collect),
                                json::member("clipboard", &Bindings::clipboard).or_default(&default_clipboard_shortcut));
}

// The update preferences. Lenient; both members are required when read.
struct Preferences {
  bool automatic = true;
  std::uint64_t last_check = 0;  // Unix time in seconds of the last check; 0 for none
};

inline auto json_form(json::Tag<Preferences>) {
  return json::record<Preferences>("Preferences", json::member("automatic", &Preferences::automatic),
                                   json::member("lastCheck", &Preferences::last_check))
      .lenient();
}

// Result of `system_status`, `system_autostart` and `system_configure`.
struct SystemStatus {
  Bindings bindings;
  std::vector<std::string> active;  // registered shortcuts, e.g. "control+alt+F9"
  std::vector<std::string> errors;
  bool autostart = false;
  bool autostart_allowed = false;
  std::uint64_t collections = 0;
  std::string startup = "manual";  // or "autostart"
};

inline auto json_form(json::Tag<SystemStatus>) {
  return json::record<SystemStatus>(
      "SystemStatus", json::member("bindings", &SystemStatus::bindings), json::member("active", &SystemStatus::active),
      json::member("errors", &SystemStatus::errors), json::member("autostart", &SystemStatus::autostart),
      json::member("autostartAllowed", &SystemStatus::autostart_allowed),
      json::member("collections", &SystemStatus::collections), json::member("startup", &SystemStatus::startup));
}

// Payload of "update-state" and result of the update commands.
struct UpdateState {
  std::string phase = "idle";  // idle, checking, available, downloading, ready, preparing, installing, current, error
  std::optional<std::string> version;
  std::string notes;
  std::uint64_t bytes = 0;
  std::uint64_t downloaded = 0;
  std::string error;  // empty when none
  bool automatic = true;
};

inline auto json_form(json::Tag<UpdateState>) {
  return json::record<UpdateState>(
      "UpdateState", json::member("phase", &UpdateState::phase), json::member("version", &UpdateState::version),
      json::member("notes", &UpdateState::notes), json::member("bytes", &UpdateState::bytes),
      json::member("downloaded", &UpdateState::downloaded), json::member("error", &UpdateState::error),
      json::member("automatic", &UpdateState::automatic));
}

// Payload of "clipboard-history-state": the capture counters since start.
struct HistoryState {
  std::uint64_t recorded = 0;
  std::uint64_t skipped = 0;
  std::uint64_t cancelled = 0;
  std::optional<std::string> error;  // the latest capture error
};

inline auto json_form(json::Tag<HistoryState>) {
  return json::record<HistoryState>("HistoryState", json::member("recorded", &HistoryState::recorded),
                                    json::member("skipped", &HistoryState::skipped),
                                    json::member("cancelled", &HistoryState::cancelled),
                                    json::member("error", &HistoryState::error));
}

// The `phase` of the link prompt's state.
enum class LinkPromptPhase { none, top_prompt, side_icon, side_card };

constexpr auto json_form(json::Tag<LinkPromptPhase>) {
  return json::unit_enum<LinkPromptPhase>("LinkPromptPhase", "none", "topPrompt", "sideIcon", "sideCard");
}

// The text of `system-bindings.json` and `updates.json`; failures end with " at line L column C".
tl::expected<Bindings, std::string> read_bindings_json(std::string_view text);
tl::expected<Preferences, std::string> read_preferences_json(std::string_view text);

// Appending writers; `Bindings` always writes all three members.
void write_bindings(std::string& out, const Bindings& bindings);
void write_preferences(std::string& out, const Preferences& preferences);
void write_system_status(std::string& out, const SystemStatus& status);
void write_update_state(std::string& out, const UpdateState& state);
void write_history_state(std::string& out, const HistoryState& state);
void write_link_prompt_phase(std::string& out, LinkPromptPhase phase);

}  // namespace quillet
