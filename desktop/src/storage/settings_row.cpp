// Reading and writing the settings row.
#include "storage/settings_row.hpp"

#include <cmath>

namespace quillet::storage {

namespace {

constexpr double kMaxPosition = 100'000.0;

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
  auto select = connection.prepare("SELECT json FROM settings WHERE id = ?1");
  if (!select) return tl::make_unexpected(select.error());
  if (auto bound = select->bind(1, 1); !bound) return tl::make_unexpected(bound.error());
  auto row = select->step();
  if (!row) return tl::make_unexpected(row.error());
  if (!*row || select->column_is_null(0)) return LoadedSettings{default_settings(), std::nullopt};
  // A value stored as a blob is as unreadable as bad JSON: the notes must still open.
  if (select->column_type(0) != sql::ColumnType::text) return fallback();
  auto settings = read_settings_json(select->column_text_view(0));
  if (!settings || !is_storable_settings(*settings)) return fallback();
  return LoadedSettings{std::move(*settings), std::nullopt};
}

tl::expected<LoadedSettings, std::string> load_settings(OpenStore& store) { return load_settings(store.connection); }

tl::expected<void, std::string> save_settings_in_transaction(sql::Connection& connection, const Settings& settings) {
  std::string json;
  write_settings(json, settings);
  auto upsert = connection.prepare(
      "INSERT INTO settings (id, json) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET json = excluded.json");
  if (!upsert) return tl::make_unexpected(upsert.error());
  if (auto bound = upsert->bind(1, 1); !bound) return bound;
  if (auto bound = upsert->bind(2, json); !bound) return bound;
  return upsert->run();
}

tl::expected<void, std::string> save_settings(sql::Connection& connection, const Settings& settings) {
  if (!is_storable_settings(settings)) return tl::make_unexpected(std::string(kInvalidSettingsText));
  return save_settings_in_transaction(connection, settings);
}

tl::expected<void, std::string> save_settings(OpenStore& store, const Settings& settings) {
  return save_settings(store.connection, settings);
}

}  // namespace quillet::storage
