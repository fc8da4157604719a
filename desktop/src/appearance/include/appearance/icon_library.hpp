// The icon library ("我的图标"): entry validation, listing and loading, and the save and delete
// that can change the appearance's icon in the same transaction. Every operation runs with the
// storage locked by its caller, on the notes database's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "records/icon_library.hpp"
#include "storage/open_store.hpp"

namespace quillet::appearance {

inline constexpr std::string_view kEntryGoneText = "图标已不存在";
inline constexpr std::string_view kEntryUnreadableText = "图标配置无法读取";
inline constexpr std::string_view kInvalidEntryText = "图标名称、颜色或调整参数无效";
inline constexpr std::string_view kStaleAppearanceText = "外观已更新，请重试";
inline constexpr std::string_view kStaleEntryText = "此图标已更新，请重新打开调整";
inline constexpr std::string_view kLibraryFullText = "我的图标最多保存 60 枚，请先删除不再使用的图标";
inline constexpr std::string_view kSheetMissingText = "请重新导入素材";
inline constexpr std::string_view kSheetChangedText = "素材已更新，请重新导入";

inline constexpr std::size_t kMaxLibraryEntries = 60;

// "auto", or "#" and six hexadecimal digits of either case.
bool is_valid_icon_color(std::string_view text);
bool is_valid_library_entry(const LibraryEntry& entry);

// Every entry in creation order; the first entry that cannot be loaded fails the whole list.
tl::expected<std::vector<LibraryEntry>, std::string> list_icon_library(storage::OpenStore& store);
tl::expected<LibraryEntry, std::string> load_icon_library_entry(storage::OpenStore& store, std::string_view id);

// The stored `Sheet` text of an imported sheet image; no row is the database's error.
tl::expected<std::string, std::string> query_icon_sheet_json(storage::sql::Connection& connection,
                                                             std::string_view asset_id);
// Same asset, columns and delays.
bool is_same_icon_sheet(const LibraryEntry& stored, const LibraryEntry& given);

// Creates (empty id) or updates an entry. With `select` (the appearance revision the caller
// read) the entry also becomes the appearance's icon in the same transaction. `clock` dates
// the ids of new entries.
tl::expected<LibrarySaveResult, std::string> save_icon_library_entry(storage::OpenStore& store, LibraryEntry entry,
                                                                     std::optional<std::uint64_t> select,
                                                                     const base::Clock& clock = base::system_clock());
// Removes an entry; an appearance that uses it gets the built-in icon back in the same
// transaction. `revision` is the appearance revision the caller read.
tl::expected<LibrarySaveResult, std::string> delete_icon_library_entry(storage::OpenStore& store, std::string_view id,
                                                                       std::uint64_t revision);

}  // namespace quillet::appearance
