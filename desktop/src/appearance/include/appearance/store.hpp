// The stored appearance: the row with its fallbacks and warnings, the read of an imported still
// icon, and the save with its revision check and asset reference. Every operation runs with the
// storage locked by its caller, on the notes database's connection.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "records/appearance.hpp"
#include "storage/open_store.hpp"
#include "storage/sqlite.hpp"

namespace quillet::appearance {

inline constexpr std::string_view kAppearanceFallbackWarning = "外观配置无法读取，暂用默认外观；便笺内容保留";
inline constexpr std::string_view kIconFallbackWarning = "自定义图标无法读取，暂用默认图标；可重新导入";
inline constexpr std::string_view kInvalidRevisionText = "外观版本无效";
inline constexpr std::string_view kInvalidAppearanceText = "无效的外观设置或图标；原设置已保留";
inline constexpr std::string_view kStaleSaveText = "外观已在其他窗口更新，请刷新后重试";
inline constexpr std::string_view kInvalidIconIdText = "无效图标标识";
inline constexpr std::string_view kNotImportedIconText = "图标不是已导入的私有素材";
inline constexpr std::string_view kIconTooLargeText = "图标资产超限";
inline constexpr std::string_view kInjectedWriteFailureText = "injected write failure";
inline constexpr std::string_view kFallbackLogName = "appearance-error.txt";
inline constexpr std::string_view kFallbackLogLine =
    "Appearance fallback active; stored preferences and documents retained.\n";

inline constexpr std::size_t kMaxIconBytes = 4'194'304;

// The stored record with the row's revision: the default when there is none, the default with
// kAppearanceFallbackWarning when it does not read or is not valid. A negative revision column
// answers kInvalidRevisionText.
tl::expected<Appearance, std::string> read_appearance_row(storage::OpenStore& store);
// What the windows use: the row, with the built-in icon and kIconFallbackWarning when the icon
// it names cannot be read; any warning also rewrites logs/appearance-error.txt.
tl::expected<Appearance, std::string> load_appearance(storage::OpenStore& store);
// The bytes of an imported still icon: an asset id listed in `icon_assets`, read back and
// checked, at most 4 MiB.
tl::expected<std::string, std::string> read_icon_asset(storage::OpenStore& store, std::string_view id);
// Stores `appearance` (its revision the one the caller read) as revision + 1 without a warning,
// and answers it as stored.
tl::expected<Appearance, std::string> save_appearance(storage::OpenStore& store, Appearance appearance);

// Inserts or replaces the appearance row inside the caller's "BEGIN IMMEDIATE" transaction and
// removes the asset reference; for appearances whose icon refers to no asset through it.
tl::expected<void, std::string> write_appearance_row(storage::sql::Connection& connection,
                                                     const Appearance& appearance);

}  // namespace quillet::appearance
