// Reading and writing the settings row.
#include "storage/settings_row.hpp"

#include <cmath>

#include "base/try.hpp"

namespace quillet::storage {

namespace {

// Keeps the settings as one JSON text in the row with id 1. Loading tells three outcomes apart: no
// row or a NULL gives the defaults silently, an unreadable or unstorable value gives the defaults
// with a warning and leaves the row alone, and an SQL failure is returned as an error. The
// save_settings overloads check before they write, while save_settings_in_transaction leaves that
// check to its caller.
constexpr double kMaxPosition = 100'000.0;

// The bound is inclusive on both sides: 100'000 and -100'000 pass, 100'000.25, NaN and the
// infinities do not.
bool is_position(double value) { return std::isfinite(value) && std::fabs(value) <= kMaxPosition; }

LoadedSettings fallback() { return {default_settings(), std::string(kSettingsFallbackWarning)}; }

}  // namespace

bool is_storable_settings(const Settings& settings) {
  if (!is_valid_settings(settings)) return false;
  const WindowMemory& window = settings.window;
  if (!is_position(window.x) || !is_position(window.y) || !is_position(window.side_y)) return false;
  return !window.dock || is_position(window.dock->side_y);
}

tl::expected<LoadedSettings, std::string> load_settings(sql::Connection& connection) {
  auto select = QUILLET_TRY(connection.prepare("SELECT json FROM settings WHERE id = ?1"));
  QUILLET_TRY(select.bind(1, 1));
  // The column may be read only after step() has answered true, so the order of this condition
  // matters.
  if (!QUILLET_TRY(select.step()) || select.column_is_null(0)) return LoadedSettings{default_settings(), std::nullopt};
  // A value stored as a blob is as unreadable as bad JSON: the notes must still open.
  if (select.column_type(0) != sql::ColumnType::text) return fallback();
  auto settings = read_settings_json(select.column_text_view(0));
  if (!settings || !is_storable_settings(*settings)) return fallback();
  return LoadedSettings{std::move(*settings), std::nullopt};
}

tl::expected<LoadedSettings, std::string> load_settings(OpenStore& store) { return load_settings(store.connection); }

// Opens no transaction itself, so the write joins whatever the caller has begun on this
// connection.
tl::expected<void, std::string> save_settings_in_transaction(sql::Connection& connection, const Settings& settings) {
  std::string json;
  write_settings(json, settings);
  auto upsert = QUILLET_TRY(connection.prepare(
      "INSERT INTO settings (id, json) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET json = excluded.json"));
  QUILLET_TRY(upsert.bind(1, 1));
  QUILLET_TRY(upsert.bind(2, json));
  return upsert.run();
}

tl::expected<void, std::string> save_settings(sql::Connection& connection, const Settings& settings) {
  // Refusing before any SQL runs leaves the previous row in place.
  if (!is_storable_settings(settings)) return base::fail(kInvalidSettingsText);
  return save_settings_in_transaction(connection, settings);
}

tl::expected<void, std::string> save_settings(OpenStore& store, const Settings& settings) {
  return save_settings(store.connection, settings);
}

}  // namespace quillet::storage
