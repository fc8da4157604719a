// Stored settings of the main window and the remembered island placement, with their JSON
// forms. The three records are lenient (unknown keys are skipped) so that settings written by
// a newer build still load; `Settings` and `WindowMemory` fill every absent member with its
// default, `DockMemory` needs all of its members.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/arguments.hpp"
#include "json/record.hpp"
#include "json/shared_enums.hpp"
#include "json/value.hpp"

namespace quillet {

// Where the island was last docked.
struct DockMemory {
  std::string monitor;
  json::Edge edge = json::Edge::top;
  double side_y = 0.0;

  friend bool operator==(const DockMemory&, const DockMemory&) = default;
};

// Remembered placement of the island window.
struct WindowMemory {
  std::string monitor;
  std::string edge = "top";  // any string reads; only the storage's validation restricts it
  bool floating = false;
  double x = 80.0;
  double y = 80.0;
  double width = 440.0;
  double height = 480.0;
  double side_y = 160.0;
  std::optional<DockMemory> dock;

  friend bool operator==(const WindowMemory&, const WindowMemory&) = default;
};

// The main window's stored preferences (the settings row of the notes database).
struct Settings {
  json::Theme theme = json::Theme::system;
  std::string material = "black";
  std::string reveal_shortcut = "Ctrl+Alt+F9";
  std::string collect_shortcut;
  std::string current_page = "0";
  WindowMemory window;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The defaults every reader starts from and the storage falls back to. Never fail.
Settings default_settings();
WindowMemory default_window_memory();

// The storage's limits on a settings record (material, edge, page id, text sizes, finite and
// bounded numbers). Readers accept more than this; the storage refuses the rest.
bool is_valid_settings(const Settings& settings);

inline auto json_form(json::Tag<DockMemory>) {
  return json::record<DockMemory>("DockMemory",
                                  json::member("monitor", &DockMemory::monitor),
                                  json::member("edge", &DockMemory::edge),
                                  json::member("sideY", &DockMemory::side_y))
      .lenient();
}

inline auto json_form(json::Tag<WindowMemory>) {
  return json::record<WindowMemory>("WindowMemory",
                                    json::member("monitor", &WindowMemory::monitor),
                                    json::member("edge", &WindowMemory::edge),
                                    json::member("floating", &WindowMemory::floating),
                                    json::member("x", &WindowMemory::x),
                                    json::member("y", &WindowMemory::y),
                                    json::member("width", &WindowMemory::width),
                                    json::member("height", &WindowMemory::height),
                                    json::member("sideY", &WindowMemory::side_y),
                                    json::member("dock", &WindowMemory::dock))
      .lenient()
      .defaults_from(&default_window_memory);
}

inline auto json_form(json::Tag<Settings>) {
  return json::record<Settings>("Settings",
                                json::member("theme", &Settings::theme),
                                json::member("material", &Settings::material),
                                json::member("revealShortcut", &Settings::reveal_shortcut),
                                json::member("collectShortcut", &Settings::collect_shortcut),
                                json::member("currentPage", &Settings::current_page),
                                json::member("window", &Settings::window))
      .lenient()
      .defaults_from(&default_settings);
}

// The `json` column of the settings row; failures end with " at line L column C".
tl::expected<Settings, std::string> read_settings_json(std::string_view text);
// The `settings` argument of `storage_settings`.
tl::expected<Settings, std::string> read_settings_argument(const json::Arguments& args);
tl::expected<Settings, std::string> read_settings_value(const json::Value& value);
tl::expected<WindowMemory, std::string> read_window_memory_value(const json::Value& value);

// Appending writers (every key, declaration order) and the result body of `settings_info`.
void write_settings(std::string& out, const Settings& settings);
void write_window_memory(std::string& out, const WindowMemory& memory);
void write_dock_memory(std::string& out, const std::optional<DockMemory>& dock);
std::string write_settings_response(const Settings& settings);

}  // namespace quillet
