// The settings row (id 1 of the table `settings`): reading it with its fallback to the defaults
// and warning, and writing it, checked or (inside an organization transaction) as given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "records/settings.hpp"
#include "storage/sqlite.hpp"
#include "storage/open_store.hpp"

namespace quillet::storage {

inline constexpr std::string_view kSettingsFallbackWarning = "窗口偏好无法读取，暂用默认位置；便笺内容保留";
inline constexpr std::string_view kInvalidSettingsText = "无效的窗口偏好";

struct LoadedSettings {
  Settings settings;
  std::optional<std::string> warning;
};

// The settings the store may hold: `is_valid_settings` and window positions (x, y, sideY and
// the dock's sideY) within ±100,000.
bool is_storable_settings(const Settings& settings);

// No row: the defaults. A row that cannot be read as settings or is not storable: the defaults
// with kSettingsFallbackWarning, the row left as it is. A database failure: its text.
tl::expected<LoadedSettings, std::string> load_settings(sql::Connection& connection);
tl::expected<LoadedSettings, std::string> load_settings(OpenStore& store);

// Refuses with kInvalidSettingsText when not storable; otherwise inserts or replaces row 1.
// Opens no transaction of its own.
tl::expected<void, std::string> save_settings(sql::Connection& connection, const Settings& settings);
tl::expected<void, std::string> save_settings(OpenStore& store, const Settings& settings);

// Inserts or replaces row 1 without the check, inside the caller's transaction (organization
// moving the current page).
tl::expected<void, std::string> save_settings_in_transaction(sql::Connection& connection, const Settings& settings);

}  // namespace quillet::storage
