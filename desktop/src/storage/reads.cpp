// Page reads: the daily index, the daily snapshot, single pages and asset visibility.
#include "storage/reads.hpp"

#include <algorithm>

#include "json/codec.hpp"
#include "storage/columns.hpp"
#include "storage/document.hpp"
#include "storage/page_assets.hpp"
#include "storage/schema.hpp"
#include "storage/settings_row.hpp"

namespace quillet::storage {

namespace {

// The stored row as a page: the document parsed, the page validated, its assets verified.
tl::expected<Page, std::string> checked_page(OpenStore& store, std::string_view page_id, const sql::Statement& row,
                                             int first_column) {
  // first_column is where schema_version sits in the caller's select: 1 after a leading page_id, 0
  // without it. It also shifts the index in error messages, so a bad title is reported at index 3
  // in the daily read. The two text views point into the current row, which must not be stepped
  // before they are used. Reading the version as 32 bits refuses 4294967297 instead of wrapping it
  // to 1.
  const auto [schema_version, revision, title, document_json] =
      QUILLET_TRY(read_row<std::uint32_t, std::int64_t, std::string_view, std::string_view>(
          row, {"schema_version", "revision", "title", "document_json"}, first_column));

  Page page;
  page.page_id = std::string(page_id);
  page.schema_version = schema_version;
  // The stored revision is positive by the table's check; a negative one fails validation.
  page.revision = revision > 0 ? static_cast<std::uint64_t>(revision) : 0;
  page.title = std::string(title);
  page.document = QUILLET_TRY(json::parse(document_json));

  // Validation comes first because it yields the asset ids to verify. The set names each asset
  // once, however often the document shows it, and the first asset that fails refuses the page.
  const std::set<std::string> asset_ids = QUILLET_TRY(validate_page_document(page));
  for (const std::string& asset_id : asset_ids) QUILLET_TRY(verify_page_asset(store, asset_id));
  return page;
}

tl::expected<void, std::string> require_asset_in_states(OpenStore& store, std::string_view asset_id,
                                                        std::string_view first_state, std::string_view second_state,
                                                        std::string_view refusal) {
  // One page in either state is enough, whatever other pages use the asset. EXISTS answers a
  // single row holding 0 or 1; a failing statement returns its own error, and only a 0 or an
  // absent row gives the refusal text.
  auto select = QUILLET_TRY(store.connection.prepare(
      "SELECT EXISTS (SELECT 1 FROM page_asset_refs AS r JOIN pages AS p ON p.page_id = r.page_id"
      " WHERE r.asset_id = ?1 AND p.state IN (?2, ?3))"));
  QUILLET_TRY(select.bind(1, asset_id));
  QUILLET_TRY(select.bind(2, first_state));
  QUILLET_TRY(select.bind(3, second_state));
  if (!QUILLET_TRY(select.step()) || select.column_int64(0) == 0) return base::fail(refusal);
  return {};
}

// The index around its summaries: the settings, their warning and the current-page fallback.
tl::expected<StorageIndex, std::string> index_of(OpenStore& store,
                                                 tl::expected<std::vector<PageSummary>, std::string> pages) {
  StorageIndex index;
  // The list arrives still wrapped, so both callers hand over their result unopened, and its error
  // returns here before the settings are read.
  index.pages = QUILLET_TRY(std::move(pages));

  LoadedSettings settings = QUILLET_TRY(load_settings(store));
  index.settings = std::move(settings.settings);
  index.warning = std::move(settings.warning);

  const auto& listed_pages = index.pages;
  const bool listed = std::any_of(listed_pages.begin(), listed_pages.end(),
                                  [&](const PageSummary& page) { return page.page_id == index.settings.current_page; });
  // Changes the answer only, not the stored row. With daily pages d1 and d2 and a stored current
  // page that is archived, the answer is d1; with no daily page it is the empty text.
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

// Reads the whole index to get the settings, so the current page has already been through the
// fallback, and a summary row that cannot be read fails this call too.
tl::expected<Settings, std::string> load_startup_settings(OpenStore& store) {
  return QUILLET_TRY(load_page_index(store)).settings;
}

tl::expected<StorageSnapshot, std::string> load_daily_pages(OpenStore& store) {
  StorageSnapshot snapshot;
  {
    auto select = QUILLET_TRY(store.connection.prepare(
        "SELECT page_id, schema_version, revision, title, document_json FROM pages WHERE state = ?1"
        " ORDER BY position, page_id"));
    QUILLET_TRY(select.bind(1, kDailyState));
    // The page_id view belongs to the current row, so checked_page copies it before the next step.
    // Any page that fails ends the whole read with its error; no partial list is returned.
    while (QUILLET_TRY(select.step())) {
      const std::string_view page_id = QUILLET_TRY(text_column(select, 0, "page_id"));
      snapshot.pages.push_back(QUILLET_TRY(checked_page(store, page_id, select, 1)));
    }
  }

  // Unlike the index, the snapshot hands out the settings as loaded, with no fallback for a
  // current page that is not in the daily list.
  LoadedSettings settings = QUILLET_TRY(load_settings(store));
  snapshot.settings = std::move(settings.settings);
  snapshot.warning = std::move(settings.warning);
  return snapshot;
}

tl::expected<Page, std::string> load_page(OpenStore& store, std::string_view page_id) {
  auto select = QUILLET_TRY(
      store.connection.prepare("SELECT schema_version, revision, title, document_json FROM pages WHERE page_id = ?1"));
  QUILLET_TRY(select.bind(1, page_id));
  if (!QUILLET_TRY(select.step())) return base::fail(kNoRowsText);
  // The statement must still stand on its row here, because checked_page reads the columns from
  // it. The state is not looked at, so archived and deleted pages load as well.
  return checked_page(store, page_id, select, 0);
}

tl::expected<Page, std::string> load_page_with_state(OpenStore& store, std::string_view page_id,
                                                     std::string_view expected_state) {
  {
    // The state is compared before the document is parsed and its assets are verified. A missing
    // page and a page in another state get different texts, so the caller can tell them apart.
    auto select = QUILLET_TRY(store.connection.prepare("SELECT state FROM pages WHERE page_id = ?1"));
    QUILLET_TRY(select.bind(1, page_id));
    if (!QUILLET_TRY(select.step())) return base::fail(kNoRowsText);
    if (QUILLET_TRY(text_column(select, 0, "state")) != expected_state) return base::fail(kPageMovedText);
  }
  return load_page(store, page_id);
}

// Archived pages count for this check and for the next one. An asset used by both a daily and a
// deleted page passes both, since each check needs just one matching page.
tl::expected<void, std::string> require_asset_in_searchable_page(OpenStore& store, std::string_view asset_id) {
  return require_asset_in_states(store, asset_id, "daily", "archived", kAssetNotSearchableText);
}

tl::expected<void, std::string> require_asset_in_archive_or_trash(OpenStore& store, std::string_view asset_id) {
  return require_asset_in_states(store, asset_id, "archived", "deleted", kAssetNotArchivedText);
}

}  // namespace quillet::storage
