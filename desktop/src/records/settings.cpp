// Defaults, validation, readers and writers of the stored settings records.
#include "records/settings.hpp"

#include <cmath>

namespace quillet {

namespace {

// Supplies default settings, checks settings against fixed limits, and converts them to and from
// JSON. Reading and checking are separate steps: the readers here don't call is_valid_settings, so
// a caller that depends on the limits has to call it on the result.
constexpr std::size_t max_monitor_bytes = 256;
constexpr std::size_t max_shortcut_bytes = 128;
constexpr std::size_t max_page_id_chars = 64;

// Accepts 1 to 64 characters from ASCII letters, digits and the hyphen. Size counts bytes, which
// equals characters here because any non-ASCII byte fails the loop.
bool is_page_id(std::string_view id) {
  if (id.empty() || id.size() > max_page_id_chars) return false;
  for (char c : id) {
    const bool ok = c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }  // false for NaN

}  // namespace

Settings default_settings() { return Settings{}; }

WindowMemory default_window_memory() { return WindowMemory{}; }

// Returns false at the first rule broken, without saying which. The limits are inclusive and count
// bytes, so a 256-byte monitor name passes and 257 bytes fail.
bool is_valid_settings(const Settings& s) {
  const auto& m = s.material;
  if (m != "black" && m != "glass" && m != "liquid") return false;
  const auto& w = s.window;
  if (w.edge != "top" && w.edge != "left" && w.edge != "right") return false;
  if (!is_page_id(s.current_page)) return false;
  if (w.monitor.size() > max_monitor_bytes) return false;
  // The dock is optional, and its fields are examined only when it is present.
  if (w.dock && (w.dock->monitor.size() > max_monitor_bytes || !std::isfinite(w.dock->side_y))) return false;
  if (s.reveal_shortcut.size() > max_shortcut_bytes || s.collect_shortcut.size() > max_shortcut_bytes) return false;
  // Positions may be any finite number, negative ones included.
  if (!std::isfinite(w.x) || !std::isfinite(w.y) || !std::isfinite(w.side_y)) return false;
  // No isfinite is needed for the size: NaN fails both comparisons and infinity exceeds 4096. A
  // width of 320 passes and 319.5 doesn't.
  return in_range(w.width, 320, 4096) && in_range(w.height, 280, 4096);
}

tl::expected<Settings, std::string> read_settings_json(std::string_view text) {
  return json::read_text<Settings>(text);
}

tl::expected<Settings, std::string> read_settings_argument(const json::Arguments& args) {
  return args.get<Settings>("settings");
}

tl::expected<Settings, std::string> read_settings_value(const json::Value& value) {
  return json::read_value<Settings>(value);
}

tl::expected<WindowMemory, std::string> read_window_memory_value(const json::Value& value) {
  return json::read_value<WindowMemory>(value);
}

void write_settings(std::string& out, const Settings& settings) { json::write(out, settings); }

void write_window_memory(std::string& out, const WindowMemory& memory) { json::write(out, memory); }

void write_dock_memory(std::string& out, const std::optional<DockMemory>& dock) { json::write(out, dock); }

std::string write_settings_response(const Settings& settings) { return json::to_json(settings); }

}  // namespace quillet
