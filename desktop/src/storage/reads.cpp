// Page reads: the daily index, the daily snapshot, single pages and asset visibility.
#include "storage/reads.hpp"

#include <algorithm>

#include "json/codec.hpp"
#include "storage/columns.hpp"
#include "storage/document.hpp"
#include "storage/failures.hpp"
#include "storage/page_assets.hpp"
#include "storage/settings_row.hpp"

namespace quillet::storage {

namespace {

constexpr std::string_view kDaily = "daily";

// The stored row as a page: the document parsed, the page validated, its assets verified.
tl::expected<Page, std::string> checked_page(OpenStore& store, std::string_view page_id, const sql::Statement& row,
                                             int first_column) {
  auto schema_version = unsigned_column<std::uint32_t>(row, first_column, "schema_version");
  if (!schema_version) return fail(schema_version);
  auto revision = int64_column(row, first_column + 1, "revision");
  if (!revision) return fail(revision);
  auto title = text_column(row, first_column + 2, "title");
  if (!title) return fail(title);
  auto document_json = text_column(row, first_column + 3, "document_json");
  if (!document_json) return fail(document_json);

  auto document = json::parse(*document_json);
  if (!document) return fail(document);
  Page page;
  page.page_id = std::string(page_id);
  page.schema_version = *schema_version;
  // The stored revision is positive by the table's check; a negative one fails validation.
  page.revision = *revision > 0 ? static_cast<std::uint64_t>(*revision) : 0;
  page.title = std::string(*title);
  page.document = std::move(*document);

  auto asset_ids = validate_page_document(page);
  if (!asset_ids) return fail(asset_ids);
  for (const std::string& asset_id : *asset_ids) {
    if (auto verified = verify_page_asset(store, asset_id); !verified) return fail(verified);
  }
  return page;
}

tl::expected<void, std::string> require_asset_in_states(OpenStore& store, std::string_view asset_id,
                                                        std::string_view first_state, std::string_view second_state,
                                                        std::string_view refusal) {
  auto select = store.connection.prepare(
      "SELECT EXISTS (SELECT 1 FROM page_asset_refs AS r JOIN pages AS p ON p.page_id = r.page_id"
      " WHERE r.asset_id = ?1 AND p.state IN (?2, ?3))");
  if (!select) return fail(select);
  if (auto bound = select->bind(1, asset_id); !bound) return bound;
  if (auto bound = select->bind(2, first_state); !bound) return bound;
  if (auto bound = select->bind(3, second_state); !bound) return bound;
  auto row = select->step();
  if (!row) return fail(row);
  if (!*row || select->column_int64(0) == 0) return tl::unexpected(std::string(refusal));
  return {};
}

// The index around its summaries: the settings, their warning and the current-page fallback.
tl::expected<StorageIndex, std::string> index_of(OpenStore& store,
                                                 tl::expected<std::vector<PageSummary>, std::string> pages) {
  if (!pages) return fail(pages);
  StorageIndex index;
  index.pages = std::move(*pages);

  auto settings = load_settings(store);
  if (!settings) return fail(settings);
  index.settings = std::move(settings->settings);
  index.warning = std::move(settings->warning);

  const auto& listed_pages = index.pages;
  const bool listed = std::any_of(listed_pages.begin(), listed_pages.end(),
                                  [&](const PageSummary& page) { return page.page_id == index.settings.current_page; });
  if (!listed) index.settings.current_page = listed_pages.empty() ? std::string() : listed_pages.front().page_id;
  return index;
}

}  // namespace

tl::expected<StorageIndex, std::string> load_page_index(OpenStore& store) {
  return index_of(store, store.page_cache.daily_summaries(store.connection, store.statements));
}

tl::expected<StorageIndex, std::string> load_page_index_uncached(OpenStore& store) {
  return index_of(store, read_daily_summaries(store.connection));
}

tl::expected<Settings, std::string> load_startup_settings(OpenStore& store) {
  auto index = load_page_index(store);
  if (!index) return fail(index);
  return std::move(index->settings);
}

tl::expected<StorageSnapshot, std::string> load_daily_pages(OpenStore& store) {
  StorageSnapshot snapshot;
  {
    auto select = store.connection.prepare(
        "SELECT page_id, schema_version, revision, title, document_json FROM pages WHERE state = ?1"
        " ORDER BY position, page_id");
    if (!select) return fail(select);
    if (auto bound = select->bind(1, kDaily); !bound) return fail(bound);
    for (;;) {
      auto row = select->step();
      if (!row) return fail(row);
      if (!*row) break;
      auto page_id = text_column(*select, 0, "page_id");
      if (!page_id) return fail(page_id);
      auto page = checked_page(store, *page_id, *select, 1);
      if (!page) return fail(page);
      snapshot.pages.push_back(std::move(*page));
    }
  }

  auto settings = load_settings(store);
  if (!settings) return fail(settings);
  snapshot.settings = std::move(settings->settings);
  snapshot.warning = std::move(settings->warning);
  return snapshot;
}

tl::expected<Page, std::string> load_page(OpenStore& store, std::string_view page_id) {
  auto select = store.connection.prepare(
      "SELECT schema_version, revision, title, document_json FROM pages WHERE page_id = ?1");
  if (!select) return fail(select);
  if (auto bound = select->bind(1, page_id); !bound) return fail(bound);
  auto row = select->step();
  if (!row) return fail(row);
  if (!*row) return tl::unexpected(std::string(kNoRowsText));
  return checked_page(store, page_id, *select, 0);
}

tl::expected<Page, std::string> load_page_with_state(OpenStore& store, std::string_view page_id,
                                                     std::string_view expected_state) {
  {
    auto select = store.connection.prepare("SELECT state FROM pages WHERE page_id = ?1");
    if (!select) return fail(select);
    if (auto bound = select->bind(1, page_id); !bound) return fail(bound);
    auto row = select->step();
    if (!row) return fail(row);
    if (!*row) return tl::unexpected(std::string(kNoRowsText));
    auto state = text_column(*select, 0, "state");
    if (!state) return fail(state);
    if (*state != expected_state) return tl::unexpected(std::string(kPageMovedText));
  }
  return load_page(store, page_id);
}

tl::expected<void, std::string> require_asset_in_searchable_page(OpenStore& store, std::string_view asset_id) {
  return require_asset_in_states(store, asset_id, "daily", "archived", kAssetNotSearchableText);
}

tl::expected<void, std::string> require_asset_in_archive_or_trash(OpenStore& store, std::string_view asset_id) {
  return require_asset_in_states(store, asset_id, "archived", "deleted", kAssetNotArchivedText);
}

}  // namespace quillet::storage
