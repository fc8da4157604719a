// Page reads that hand pages to the windows: the daily index with the settings, every daily
// page with its document, one page (by id, or only while it is in a given collection), and the
// two checks of whether a window may see an image asset. Documents handed out are validated
// again and their image assets verified, so a window never gets a page a save would refuse.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "records/page.hpp"
#include "records/settings.hpp"
#include "storage/open_store.hpp"

namespace quillet::storage {

inline constexpr std::string_view kPageMovedText = "页面归属已改变，请刷新列表";
inline constexpr std::string_view kAssetNotSearchableText = "此图片不在可搜索便笺中";
inline constexpr std::string_view kAssetNotArchivedText = "此图片不在归档或最近删除中";

// Daily pages (position, then id) as summaries, the settings and their warning. The current
// page falls back to the first daily page, or "" without one; only the answer changes. The
// summaries come from the store's page cache (storage/page_cache.hpp).
tl::expected<StorageIndex, std::string> load_page_index(OpenStore& store);
// The same answer read from the database alone, leaving the page cache as it is.
tl::expected<StorageIndex, std::string> load_page_index_uncached(OpenStore& store);

// The settings of `load_page_index`: the start-up validation of the open sequence.
tl::expected<Settings, std::string> load_startup_settings(OpenStore& store);

// Every daily page, each parsed, validated and with its assets verified; one failing page fails
// the whole read. The settings as loaded.
tl::expected<StorageSnapshot, std::string> load_daily_pages(OpenStore& store);

// The page with this id in any collection; no row answers kNoRowsText.
tl::expected<Page, std::string> load_page(OpenStore& store, std::string_view page_id);

// The page, only while its stored state is `expected_state`, else kPageMovedText.
tl::expected<Page, std::string> load_page_with_state(OpenStore& store, std::string_view page_id,
                                                     std::string_view expected_state);

// Whether a daily or archived page references the asset (search window images).
tl::expected<void, std::string> require_asset_in_searchable_page(OpenStore& store, std::string_view asset_id);
// Whether an archived or deleted page references the asset (settings window images).
tl::expected<void, std::string> require_asset_in_archive_or_trash(OpenStore& store, std::string_view asset_id);

}  // namespace quillet::storage
